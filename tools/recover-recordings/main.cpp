// wk-recover-recordings: for support staff after a crash or a power cut. Every recording
// being edited is kept in a store folder on disk; a store left behind by a program that did
// not end normally still holds the dictation as it stood. This lists such stores and puts
// one back together as a WAV file in its recording's own format.

#include "platform/audio/leftrecordings.h"
#include "platform/audio/soundengine.h"
#include "platform/os/programinfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "wk-recover-recordings: %s\n", qPrintable(message));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wk-recover-recordings"));
    QCoreApplication::setApplicationVersion(wk::os::programVersion());
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists the recordings a crashed Watchkeep left behind, and saves one as a WAV file.\n"
        "  list                 the stores left behind, with their file and length\n"
        "  save STORE OUT.wav   puts STORE's recording back together into OUT.wav\n"
        "                       (never over an existing file); the store is then removed\n"
        "Run it only while Watchkeep is not running: a running program's stores are in use.\n"
        "Watchkeep itself puts a recording back into its file at start while that file still\n"
        "holds the empty template; the stores it keeps are the ones listed here."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("folder"),
                      QStringLiteral("Where the stores are (default: the program's own)."),
                      QStringLiteral("dir"), wk::audio::SoundEngine::defaultWorkFolder()});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("list or save"));
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    const QString folder = parser.value(QStringLiteral("folder"));
    QTextStream out(stdout);
    if (args.value(0) == QLatin1String("list") && args.size() == 1) {
        for (const QString& store : wk::audio::leftBehindStores(folder)) {
            try {
                auto engine = wk::audio::SoundEngine::recover(store);
                out << store << '\t' << engine->sourcePath() << '\t' << engine->lengthMs()
                    << " ms\n";
                out.flush();
                // Listing must not consume the store.
                engine->keepStoreFolder();
            } catch (const std::exception& e) {
                out << store << "\tcannot be read: " << e.what() << '\n';
            }
        }
        return 0;
    }
    if (args.value(0) == QLatin1String("save") && args.size() == 3) {
        const QString target = args[2];
        if (QFileInfo::exists(target)) {
            return fail(QStringLiteral("%1 exists already; choose another name").arg(target));
        }
        try {
            auto engine = wk::audio::SoundEngine::recover(args[1]);
            engine->save(target);
            out << target << ": " << engine->lengthMs() << " ms of " << engine->sourcePath()
                << '\n';
        } catch (const std::exception& e) {
            return fail(QString::fromLocal8Bit(e.what()));
        }
        return 0;
    }
    parser.showHelp(1);
}
