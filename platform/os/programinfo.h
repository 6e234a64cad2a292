#pragma once

// The version shared by Watchkeep and every program built with it, and the two questions
// every one of them answers before doing anything else: --help and --version. Answering
// them starts nothing: no application object, no window, no drop folder.

#include <QString>
#include <optional>

namespace wk::os {

// The version of this build, as the build files set it ("0.1").
QString programVersion();

// When the first argument is --help (or -h), prints USAGE to standard output; when it is
// --version, prints "NAME VERSION". Returns the exit code (0) when it answered, nothing
// otherwise. USAGE is printed as given and should end with a newline.
std::optional<int> answerHelpOrVersion(int argc, char** argv, const char* name, const char* usage);

}  // namespace wk::os
