/*
 * Looks at the first argument only and answers through plain stdio, so no application object has
 * to exist yet.
 */
#include "platform/os/programinfo.h"

#include <cstdio>
#include <cstring>

namespace wk::os {

QString programVersion() {
    return QStringLiteral(WATCHKEEP_VERSION);
}

std::optional<int> answerHelpOrVersion(int argc, char** argv, const char* name, const char* usage) {
    if (argc < 2) {
        return std::nullopt;
    }
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        std::fputs(usage, stdout);
    } else if (std::strcmp(first, "--version") == 0) {
        std::printf("%s %s\n", name, WATCHKEEP_VERSION);
    } else {
        return std::nullopt;
    }
    // Flushing here brings a failed write, such as output redirected to a full disk, into the exit
    // code.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace wk::os
