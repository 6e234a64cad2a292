#include "core/transcription.h"

#include "core/waits.h"
#include "platform/os/commandline.h"
#include "platform/os/dropfolder.h"
#include "platform/os/programrunner.h"
#include "platform/text/ansitext.h"

#include <sys/stat.h>
#include <QFile>
#include <QTime>

namespace wk {
namespace {

const QString kArea = QStringLiteral("TRANSCRIPTION - ");

// Runs one program of the chain. The chain goes on whatever happens, as the practice
// system expects its "OK"; a program that could not start or failed is logged.
void runStep(const Services& services, const QString& name, const QString& commandLine,
             const QString& workingFolder) {
    os::ProgramOutcome outcome;
    const std::uint32_t error =
        runAndWaitShell(services, commandLine, kShowNormal, workingFolder, &outcome);
    if (error != 0) {
        services.log(kArea + QStringLiteral("ERROR - ") + name +
                     QStringLiteral(" could not be started - ") +
                     os::startErrorText(static_cast<int>(error)));
        logErrorOutput(services, kArea, name, outcome);
    } else if (!outcome.succeeded()) {
        services.log(kArea + QStringLiteral("ERROR - ") + name +
                     QStringLiteral(" failed - exit code ") + QString::number(outcome.exitCode));
        logErrorOutput(services, kArea, name, outcome);
    }
}

// Which folder the drop folder's path names: the same path names another folder once
// the folder was deleted and made again.
struct FolderIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

FolderIdentity dropFolderIdentity() {
    FolderIdentity identity;
    struct stat st {};
    if (::stat(QFile::encodeName(os::dropFolderRoot()).constData(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        identity = {true, st.st_dev, st.st_ino};
    }
    return identity;
}

QString folderDeletedDuring(const QString& takenAt) {
    return kArea +
           QStringLiteral(
               "WARNING - the drop folder was deleted while the "
               "transcription of the request taken at ") +
           takenAt + QStringLiteral(" ran; its earlier lines went with the folder's log");
}

void writeResult() {
    text::writeLines(os::dropPath(QStringLiteral("transcribeme.ok")), {QStringLiteral("OK")});
}

}  // namespace

bool settleOwedTranscription(const Services& services, const QString& takenAt) {
    if (!dropFolderIdentity().exists) {
        return false;
    }
    const QString deleted = folderDeletedDuring(takenAt);
    if (os::dropFileExists(QStringLiteral("transcribeme.msg"))) {
        services.log(deleted +
                     QStringLiteral(" - a new request waits, so no result is written for it"));
        return true;
    }
    try {
        writeResult();
    } catch (const text::TextFileError& e) {
        services.log(deleted + QStringLiteral(" - ERROR - could not create transcribeme.ok - ") +
                     QString::fromStdString(e.what()));
        return true;
    }
    services.log(deleted + QStringLiteral(" - transcribeme.ok written now"));
    return true;
}

QString switchSetupCommandLine() {
    return os::windowsDropPath(QStringLiteral("SWITCH.EXE")) + QStringLiteral(" -outfolder ") +
           os::windowsDropPath({}) + QStringLiteral(" -exit");
}

QString switchConvertCommandLine() {
    return os::windowsDropPath(QStringLiteral("SWITCH.EXE")) + QStringLiteral(" -convert \"") +
           os::windowsDropPath(QStringLiteral("body.wma")) +
           QStringLiteral("\" -format .wav -overwrite ALWAYS -exit");
}

QString wma2wavCommandLine() {
    return os::windowsDropPath(QStringLiteral("WMA2WAV.EXE")) + QStringLiteral(" \"") +
           os::windowsDropPath(QStringLiteral("body.wma")) + QStringLiteral("\" \"") +
           os::windowsDropPath(QStringLiteral("body.wav")) + QLatin1Char('"');
}

QString transcribeCommandLine(const QString& line1) {
    // Line 1 is quoted by the Windows rules, so it reaches the program as one argument
    // whatever quotes or blanks it holds; plain text gives exactly "L".
    return os::windowsDropPath(QStringLiteral("transcribeletter.exe")) + QStringLiteral(" \"") +
           os::windowsDropPath(QStringLiteral("body.wav")) + QStringLiteral("\" \"") +
           os::windowsDropPath(QStringLiteral("notes.wav")) + QStringLiteral("\" ") +
           os::quoteWindowsArgument(line1);
}

QString windowsTranscribeCommandLine(const QString& line1) {
    return os::windowsDropPath(QStringLiteral("transcribeletter.exe")) + QStringLiteral(" \"") +
           os::windowsDropPath(QStringLiteral("body.wav")) + QStringLiteral("\" \"") +
           os::windowsDropPath(QStringLiteral("notes.wav")) + QStringLiteral("\" \"") + line1 +
           QLatin1Char('"');
}

void serveTranscription(const Services& services, const std::function<void()>& minimise) {
    services.log(kArea + QStringLiteral("transcribeme.msg detected"));
    services.clock->pause(300);
    services.lifetime->checkStillRunning();

    // Unreadable (still being written, say): the tick ends and the request stays.
    const QStringList lines = text::readLines(os::dropPath(QStringLiteral("transcribeme.msg")), 1);
    const QString line1 = text::lineAt(lines, 1);
    services.log(kArea + QStringLiteral("data read from transcribeme.msg"));
    services.log(kArea + QStringLiteral("closed transcribeme.msg"));

    services.clock->pause(150);
    services.lifetime->checkStillRunning();
    os::dropRequestDelete(QStringLiteral("transcribeme.msg"));
    services.log(kArea + QStringLiteral("deleted transcribeme.msg"));
    // The folder may be deleted while the programs run (and made again): its log goes
    // with it, so what happened is said again in the folder that is there at the end.
    const FolderIdentity folder = dropFolderIdentity();
    const QString takenAt = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));

    if (os::dropFileExists(QStringLiteral("switch.exe"))) {
        runStep(services, QStringLiteral("SWITCH.EXE"), switchSetupCommandLine(), QString());
        runStep(services, QStringLiteral("SWITCH.EXE"), switchConvertCommandLine(), QString());
    } else {
        services.log(kArea + QStringLiteral("WMA2WAV.exe run"));
        runStep(services, QStringLiteral("WMA2WAV.exe"), wma2wavCommandLine(),
                os::windowsDropPath({}));
        services.log(kArea + QStringLiteral("WMA2WAV.exe completed - body.wav created"));
    }

    services.log(kArea + QStringLiteral("TranscribeLetter.exe run"));
    // A Windows program reads its raw command line and gets it exactly as designed; a Linux
    // program gets line 1 as one argument.
    const bool windowsProgram =
        os::isWindowsExecutable(os::dropPath(QStringLiteral("transcribeletter.exe")));
    runStep(services, QStringLiteral("TranscribeLetter.exe"),
            windowsProgram ? windowsTranscribeCommandLine(line1) : transcribeCommandLine(line1),
            os::windowsDropPath({}));
    services.log(kArea + QStringLiteral("TranscribeLetter.exe completed"));

    const FolderIdentity folderNow = dropFolderIdentity();
    if (!folderNow.exists) {
        throw TranscriptionResultOwed(takenAt);
    }
    if (!(folderNow == folder)) {
        services.log(folderDeletedDuring(takenAt));
    }

    // The one line "OK", written whole by the shared line writer; a failure ends the tick.
    try {
        writeResult();
    } catch (const text::TextFileError& e) {
        services.log(kArea + QStringLiteral("ERROR - could not create transcribeme.ok - ") +
                     QString::fromStdString(e.what()));
        throw;
    }
    services.log(kArea + QStringLiteral("transcribeme.ok created"));
    services.log(kArea + QStringLiteral("transcribeme.ok closed"));

    services.clock->pause(150);
    services.lifetime->checkStillRunning();
    minimise();
}

}  // namespace wk
