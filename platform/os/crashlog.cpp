/*
 * Appends a record to the crash log when an exception escapes or a fatal signal arrives.
 * installCrashLog must run first: it stores the path, as text for the exception route and as bytes
 * for the signal route, and sets the handlers. The exception route builds its text with Qt and
 * writes it through appendRecord; the signal route keeps to fixed buffers and raw writes, since
 * the heap may be unusable by then. Both handlers end the process by a signal's default action.
 */
#include "platform/os/crashlog.h"

#include "platform/os/dropfolder.h"
#include "platform/text/printable.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace wk::os {
namespace detail {
int throwFrames(void*** frames);
void linkThrowTrace();
}  // namespace detail

namespace {

// Empty until installCrashLog runs; until then appendRecord drops its records.
QString gPath;
// The signal handler can only use what was prepared before: the path as bytes.
char gSignalPath[4096];
// A stack overflow leaves no room on the normal stack for a handler, so the signal handler runs on
// this one.
char gAltStack[64 * 1024];

QString demangle(const char* name) {
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? QString::fromUtf8(out.get()) : QString::fromUtf8(name);
}

// "binary(mangled+0x1c) [0x...]" becomes "binary(demangled+0x1c) [0x...]".
QString readableFrame(const char* symbol) {
    const QString text = QString::fromUtf8(symbol);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype plus = text.indexOf(QLatin1Char('+'), open);
    // A frame without a symbol name, such as "binary(+0x1c)", has nothing to demangle and is kept
    // as it is.
    if (open < 0 || plus < 0 || plus == open + 1) {
        return text;
    }
    const QByteArray mangled = text.mid(open + 1, plus - open - 1).toUtf8();
    return text.left(open + 1) + demangle(mangled.constData()) + text.mid(plus);
}

QString formatFrames(void** frames, int count) {
    QString out;
    char** symbols = backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        out += QStringLiteral("  #%1 %2\n")
                   .arg(i)
                   .arg(symbols ? readableFrame(symbols[i]) : QStringLiteral("?"));
    }
    // The strings share one block with the array, so a single free releases them all; a null
    // result is fine here too.
    std::free(symbols);
    return out;
}

void appendRecord(const QString& text) {
    if (gPath.isEmpty()) {
        return;
    }
    // Not through a link planted under the crash log's name, nor waiting on a FIFO there.
    const int fd = openRegularFile(gPath, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) {
        return;
    }
    QFile file;
    // AutoCloseHandle passes the descriptor to the QFile, whose close then closes it. If this open
    // fails, the descriptor is still ours to close.
    if (file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        file.write(text.toUtf8());
        file.close();
    } else {
        ::close(fd);
    }
}

void writeAll(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        // Short writes are continued, but an error ends the attempt, so a full disc cannot keep
        // the signal handler looping.
        if (n <= 0) {
            return;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void onFatalSignal(int sig) {
    const int fd = ::open(
        gSignalPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd >= 0) {
        writeAll(fd, "\n==== Watchkeep ended by fatal signal ");
        char num[16];
        int n = 0;
        int v = sig;
        char rev[16];
        // Converted by hand, because printf-style formatting is not allowed in a signal handler.
        // The digits come out lowest first (15 would give 5, then 1) and are turned round below.
        do {
            rev[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0 && n < 15);
        for (int i = 0; i < n; ++i) {
            num[i] = rev[n - 1 - i];
        }
        num[n] = '\0';
        writeAll(fd, num);
        writeAll(fd, " (");
        writeAll(fd, sigdescr_np(sig) ? sigdescr_np(sig) : "?");
        writeAll(fd, ")\nCall stack:\n");
        void* frames[64];
        const int count = backtrace(frames, 64);
        // Writes straight to the descriptor; backtrace_symbols would call malloc, which can
        // deadlock if the signal came in the middle of an allocation.
        backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // The signal is blocked while its handler runs, so the raised one takes effect on return and
    // ends the process with the original signal, which the parent process then sees.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void onTerminate() {
    QString text = QStringLiteral("\n==== %1 unhandled failure ended Watchkeep\n")
                       .arg(QDateTime::currentDateTime().toString(Qt::ISODate));
    // Terminate can also be called with no exception active, for instance when a joinable
    // std::thread is destroyed; only then is the plain record written. Otherwise the exception is
    // rethrown, because recordCurrentException has to run inside a catch block.
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (...) {
            recordCurrentException(QStringLiteral("program"));
        }
    } else {
        appendRecord(text);
    }
    // Without this, abort would enter onFatalSignal and add a second record for the same failure.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

}  // namespace

void installCrashLog(const QString& crashLogPath) {
    detail::linkThrowTrace();
    gPath = crashLogPath;
    const QByteArray bytes = QFile::encodeName(crashLogPath);
    // The last byte is never written and stays zero from static initialisation, so the path is
    // always terminated.
    std::strncpy(gSignalPath, bytes.constData(), sizeof gSignalPath - 1);

    // backtrace() loads its unwinder on first use; do that now, not inside a handler.
    void* warm[2];
    backtrace(warm, 2);

    stack_t alt{};
    alt.ss_sp = gAltStack;
    alt.ss_size = sizeof gAltStack;
    sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    // SA_ONSTACK selects the alternate stack, which sigaltstack registers for the calling thread
    // only. SA_RESETHAND restores the default action on entry, so the same signal cannot enter the
    // handler twice.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        sigaction(sig, &action, nullptr);
    }
    std::set_terminate(onTerminate);
}

QString crashLogPath() {
    return gPath;
}

QString lastThrowStack() {
    void** frames = nullptr;
    const int count = detail::throwFrames(&frames);
    return formatFrames(frames, count);
}

// Call it only from within a catch block: with no exception active, the bare throw below would end
// the program. The exception is still active afterwards, so the caller can go on handling it.
void recordCurrentException(const QString& where) {
    QString type = QStringLiteral("unknown");
    QString message;
    // Gives the type even for exceptions not derived from std::exception, whose message stays
    // empty.
    if (const std::type_info* info = abi::__cxa_current_exception_type()) {
        type = demangle(info->name());
    }
    try {
        throw;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
    }
    // The message may carry outside text (a request's line, a file name): each value keeps
    // to its one line of the record.
    QString text =
        QStringLiteral("\n==== %1 exception escaped %2\n")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODate), text::printableForLog(where));
    // Both values go in through one arg call, so a "%2" inside the first is not taken for a
    // placeholder.
    text += QStringLiteral("Type: %1\nMessage: %2\nCall stack (where it was thrown):\n")
                .arg(text::printableForLog(type), text::printableForLog(message));
    text += lastThrowStack();
    appendRecord(text);
}

}  // namespace wk::os
