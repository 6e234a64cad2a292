// ostrel-side: plays the practice system's side of the drop folder. It drops a request of
// a given kind with given lines (Windows-1252, CR LF, as the practice system writes them),
// waits for the result file, and prints the result's lines. Support staff use it to check
// a workstation; the end-to-end tests use it to drive the real program.

#include "platform/os/dropfolder.h"
#include "platform/os/programinfo.h"
#include "platform/text/ansitext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>
#include <cstdio>

namespace {

// Hands 'code' straight back, so main() can report and leave in one statement. Messages go to
// stderr, which leaves stdout holding nothing but the result's lines.
int fail(const QString& message, int code) {
    std::fprintf(stderr, "ostrel-side: %s\n", qPrintable(message));
    return code;
}

// Writes a file whole: the practice system's request must never be seen half-written.
void writeWhole(const QString& name, const QStringList& lines) {
    // The lines go to a temporary file first and get the real name by a rename. The temporary file
    // lies in the drop folder itself, so the rename need not cross file systems and turn into a
    // copy. Its name is fixed, so each call must finish before the next one starts.
    const QString target = wk::os::dropPath(name);
    const QString temp = wk::os::dropFolderRoot() + QStringLiteral("/.ostrel-side.tmp");
    wk::text::writeLines(temp, lines);
    // QFile::rename() refuses to replace an existing file, so an older one has to go first. The
    // outcome of remove() is not checked: a missing file is the normal case, and one that cannot
    // be removed makes the rename fail.
    QFile::remove(target);
    if (!QFile::rename(temp, target)) {
        throw wk::text::TextFileError("cannot rename to " + target.toStdString());
    }
}

QStringList readUtf8Lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw wk::text::TextFileError("cannot read " + path.toStdString());
    }
    // Text ending in a line feed splits into one empty part too many: "a\nb\n" gives "a", "b" and
    // "". Only that last part is dropped, so blank lines inside the text stay and an empty file
    // gives no lines at all.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    // The file is opened without text mode, so the CR of a CR LF ending is still there and is cut
    // here, one per line.
    for (QString& l : lines) {
        if (l.endsWith(QLatin1Char('\r'))) {
            l.chop(1);
        }
    }
    return lines;
}

}  // namespace

// Checks all simple arguments before it touches the folder, then works in a fixed order: extra
// files, removal of the old result, the request, the wait, the printing. The request must come
// after the first two, because the other side may act as soon as it appears.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-side"));
    QCommandLineParser parser;
    QCoreApplication::setApplicationVersion(wk::os::programVersion());
    parser.setApplicationDescription(QStringLiteral(
        "Drops a request into Watchkeep's drop folder, as the practice system does, and waits\n"
        "for its result. KIND is the request's stem; LINES are the request's lines, in order\n"
        "(written in Windows-1252 with CR LF). Missing lines read as empty.\n"
        "\n"
        "Request kinds and their lines:\n"
        "  scanme        1 patient's name; 2 (optional) caption for the name, or NOTES.\n"
        "                Optional lists: --file users.txt=PATH, --file scantype.txt=PATH.\n"
        "                Result scanme.ok; data SCANNED.ZIP and SCANNED.TIF.\n"
        "  scanphotome   1 patient's name; each further line: one choice of the pick list.\n"
        "                Result scanphotome.ok; data scanned.jpg.\n"
        "  captureme     1 name shown; each further line: one category of the list.\n"
        "                Result captureme.ok; data captureme.jpg.\n"
        "  tabletme      1 file name of the note image (JPEG), relative to the drop folder.\n"
        "                Result tabletme.ok; data the image named by line 1.\n"
        "  dictateme     1 patient; 2 author (specialist); 3 notes recording (WAV) name;\n"
        "                4 body recording (WAV) name; 5 compressed body (WMA) name;\n"
        "                6 (optional) transcription bureau, NONE for none; 7 (optional)\n"
        "                method, Secretary when missing. Result dictateme.ok.\n"
        "  transcribeme  1 text passed to transcribeletter.exe. Needs body.wma and notes.wav\n"
        "                in the drop folder. Result transcribeme.ok.\n"
        "  quellby1      up to 57 lines, the arguments of the booking component's\n"
        "                CreateBooking, in order. No result file: not waited for.\n"
        "  quellby2      up to 34 lines, the arguments of ViewPatientBookings. No result file.\n"
        "\n"
        "Exit codes: 0 result read (or not waited for), 2 no result in time, 1 other errors."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("folder"),
                      QStringLiteral("Drop folder (default: $WATCHKEEP_DROP_FOLDER, else Wine's "
                                     "C:\\corbeck)."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("timeout"),
                      QStringLiteral("Seconds to wait for the result (default 60)."),
                      QStringLiteral("seconds"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("no-wait"), QStringLiteral("Drop the request and return.")});
    parser.addOption({QStringLiteral("collect"),
                      QStringLiteral("Delete the result after reading it, as the practice "
                                     "system does.")});
    parser.addOption({QStringLiteral("file"),
                      QStringLiteral("Also drop NAME with the lines of the UTF-8 text file PATH "
                                     "(for example users.txt=/tmp/users). Repeatable."),
                      QStringLiteral("NAME=PATH")});
    parser.addPositionalArgument(QStringLiteral("KIND"), QStringLiteral("The request kind."));
    parser.addPositionalArgument(QStringLiteral("LINES"), QStringLiteral("The request's lines."),
                                 QStringLiteral("[LINES...]"));
    // Does not return for --help, --version or an unknown option: process() ends the program
    // itself.
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        return fail(QStringLiteral("no request kind given (see --help)"), 1);
    }
    // The option works by setting the environment variable for this process, so it has to come
    // before the first call that asks for the drop folder.
    if (parser.isSet(QStringLiteral("folder"))) {
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(parser.value(QStringLiteral("folder"))));
    }
    const QString kind = positional.first();
    // The kind becomes the file names KIND.msg and KIND.ok, so it must be a plain name: not empty,
    // no path separators, no leading dot.
    if (kind.isEmpty() || kind.contains(QLatin1Char('/')) || kind.contains(QLatin1Char('\\')) ||
        kind.startsWith(QLatin1Char('.'))) {
        return fail(QStringLiteral("not a request kind: ") + kind, 1);
    }
    // toInt() gives 0 for text that is no number, and 0 is a valid timeout here, so only the flag
    // tells "abc" from "0".
    bool timeoutOk = false;
    const int timeout = parser.value(QStringLiteral("timeout")).toInt(&timeoutOk);
    if (!timeoutOk || timeout < 0) {
        return fail(QStringLiteral("--timeout takes a number of seconds"), 1);
    }

    const QString result = kind + QStringLiteral(".ok");
    try {
        for (const QString& option : parser.values(QStringLiteral("file"))) {
            const qsizetype eq = option.indexOf(QLatin1Char('='));
            // Covers both a missing "=" (-1) and an empty name (0). Only the first "=" divides, so
            // PATH may hold more of them.
            if (eq <= 0) {
                return fail(QStringLiteral("--file takes NAME=PATH: ") + option, 1);
            }
            // For "users.txt=/tmp/users" the "=" is at index 9: the name is the first 9 characters
            // and the path starts at 10.
            writeWhole(option.left(eq), readUtf8Lines(option.mid(eq + 1)));
        }
        // A result left from an earlier request would be mistaken for this one's.
        wk::os::dropFileDelete(result);
        // With no lines after the kind, mid(1) is an empty list and the request is still dropped.
        writeWhole(kind + QStringLiteral(".msg"), positional.mid(1));
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()), 1);
    }

    // Nothing is ever written back for these two kinds, so waiting would always end in the
    // timeout.
    const bool noResult = kind == QLatin1String("quellby1") || kind == QLatin1String("quellby2");
    if (parser.isSet(QStringLiteral("no-wait")) || noResult) {
        return 0;
    }

    // Widened before multiplying: as an int, a timeout above 2147483 seconds would overflow when
    // turned into milliseconds.
    const QDeadlineTimer deadline(qint64(timeout) * 1000);
    // The file is looked for before the clock is, so a timeout of 0 still gets one look, and a
    // result that arrives during the last sleep is accepted.
    while (!wk::os::dropFileExists(result)) {
        if (deadline.hasExpired()) {
            return fail(QStringLiteral("no %1 after %2 s").arg(result).arg(timeout), 2);
        }
        QThread::msleep(50);
    }
    try {
        QTextStream out(stdout);
        for (const QString& line : wk::text::readLines(wk::os::dropPath(result))) {
            out << line << '\n';
        }
        // The lines are passed on before the result may be deleted. If reading throws, the
        // deletion is not reached and the result stays in the folder.
        out.flush();
        if (parser.isSet(QStringLiteral("collect"))) {
            wk::os::dropFileDelete(result);
        }
    } catch (const std::exception& e) {
        // A result that is there but cannot be read gives 1; 2 is kept for a result that did not
        // come in time.
        return fail(QString::fromLocal8Bit(e.what()), 1);
    }
    return 0;
}
