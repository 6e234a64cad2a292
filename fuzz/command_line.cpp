// The Windows command-line splitter: any text splits without failing, and an argument
// quoted by quoteWindowsArgument comes back from the splitter exactly as it was, so text
// from a request can never become a second argument of an outside program.

#include "fuzz/fuzzsupport.h"
#include "platform/os/commandline.h"
#include "platform/text/ansitext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = wk::fuzz::bytesOf(data, size);
    const QString text = wk::text::fromAnsi(bytes);

    // Splitting never takes more than it was given: the arguments hold no more characters
    // than the line.
    const QStringList split = wk::os::splitWindowsCommandLine(text);
    qsizetype characters = 0;
    for (const QString& argument : split) {
        characters += argument.size();
    }
    WK_FUZZ_CHECK(characters <= text.size());

    // The input's NUL-separated parts as arguments of a program: they round-trip.
    QStringList arguments;
    for (const QByteArray& part : bytes.split('\0')) {
        arguments.append(wk::text::fromAnsi(part));
    }
    QString commandLine = QStringLiteral("c:\\corbeck\\transcribeletter.exe");
    for (const QString& argument : arguments) {
        commandLine += QLatin1Char(' ') + wk::os::quoteWindowsArgument(argument);
    }
    const QStringList back = wk::os::splitWindowsCommandLine(commandLine);
    WK_FUZZ_CHECK(back.size() == arguments.size() + 1);
    WK_FUZZ_CHECK(back.mid(1) == arguments);
    return 0;
}
