// The scan program for Linux sites, installed in the drop folder as "VAZUVURID.EXE". The
// scan document window runs it with the scan file and its settings on the command line;
// it scans through SANE and adds the new pages to the scan file.

#include "platform/imaging/multipagetiff.h"
#include "platform/os/dropfolder.h"
#include "platform/os/programinfo.h"
#include "platform/ui/prompts.h"
#include "platform/ui/windowsystem.h"
#include "tools/vazuvurid/scanjob.h"
#include "tools/vazuvurid/scanrequest.h"
#include "tools/vazuvurid/scanwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// The scan file as named, or an existing file of that name in another case.
QString existingSpelling(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) {
        return path;
    }
    const QStringList entries = info.dir().entryList(QDir::Files | QDir::Hidden);
    for (const QString& entry : entries) {
        if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0) {
            return info.dir().filePath(entry);
        }
    }
    return path;
}

// Ended from outside (the window closed, the user's Ctrl+C, the session ending): no work
// file is left beside the scan file, which stays as it was.
extern "C" void endedBySignal(int signal) {
    wk::imaging::removeTiffWorkFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void removeWorkFilesWhenEnded() {
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        std::signal(s, endedBySignal);
    }
}

bool haveDisplay() {
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    const QByteArray usage =
        (wk::vazuvurid::usageText() +
         QStringLiteral(
             "  SCANFILE may be given as c:\\corbeck\\NAME; it is then the drop folder's NAME.\n"
             "  Scans through SANE with the first scanner found (SANE's own configuration\n"
             "  decides which). With several flatbed pages and a desktop, it asks before each\n"
             "  further page. The drop folder holds this program as VAZUVURID.EXE.\n"))
            .toLocal8Bit();
    if (const auto answered =
            wk::os::answerHelpOrVersion(argc, argv, "vazuvurid", usage.constData())) {
        return *answered;
    }
    removeWorkFilesWhenEnded();
    QTextStream messages(stderr);
    QStringList arguments;
    bool noWindow = false;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--no-window")) {
            noWindow = true;
        } else {
            arguments.append(argument);
        }
    }
    wk::vazuvurid::ScanRequest request;
    try {
        request = wk::vazuvurid::parseScanArguments(arguments);
    } catch (const wk::vazuvurid::UsageError& e) {
        messages << "vazuvurid: " << e.what() << '\n' << wk::vazuvurid::usageText();
        return wk::vazuvurid::kUsage;
    }
    request.scanFile = existingSpelling(wk::os::localFromWindowsPath(request.scanFile));

    // On a desktop the program shows its progress in a small window with Cancel. Several
    // pages from the flatbed: the user lays each one on the glass in turn, so the program
    // asks before each further page. Without a desktop it takes one page.
    const bool desktop = haveDisplay() && !noWindow;
    std::optional<QApplication> app;
    if (desktop) {
        // Its window comes in front of the practice system's, which is an X11 program.
        wk::ui::useX11InWaylandSession();
        app.emplace(argc, argv);
    }
    // Several flatbed pages: on a desktop the scan window asks for each further page.
    const bool severalFlatbedPages = !request.fromFeeder() && request.pages > 1;
    if (severalFlatbedPages && !desktop) {
        messages << "vazuvurid: no desktop to ask for the next page; scanning one page\n";
    }
    if (!desktop) {
        return wk::vazuvurid::runScanJob(request, messages, {});
    }
    bool givenUp = false;
    // A scan that fails is said in a message box of this program's own, not only here.
    const std::shared_ptr<wk::ui::Prompts> tell = wk::ui::messageBoxes();
    const int code = wk::vazuvurid::runScanWithWindow(
        request, messages, severalFlatbedPages, wk::vazuvurid::kCancelGrace, &givenUp, tell.get());
    if (givenUp) {
        // The scanning thread is stuck in the scanner's driver: nothing may be torn down
        // under it. The pages are written; the program ends here.
        messages.flush();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
