#include "core/dispatcher.h"

#include "core/booking.h"
#include "core/log.h"
#include "core/transcription.h"
#include "core/waits.h"
#include "platform/os/dropfolder.h"
#include "platform/text/ansitext.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <functional>
#include <stdexcept>
#include <utility>

namespace wk {
namespace {

class WindowUnavailable : public std::runtime_error {
public:
    explicit WindowUnavailable(const char* which)
        : std::runtime_error(std::string(which) + " window is not available") {}
};

template <typename Factory, typename... Args>
std::unique_ptr<QDialog> create(const Factory& factory, const char* which, Args&&... args) {
    if (!factory) {
        throw WindowUnavailable(which);
    }
    std::unique_ptr<QDialog> window = factory(std::forward<Args>(args)...);
    if (!window) {
        throw WindowUnavailable(which);
    }
    return window;
}

// How long a request may stay open for writing before it is served anyway: a writer
// that never closes its file must not hold up the practice.
constexpr std::int64_t kWritingGraceMs = 10000;

}  // namespace

RequestDispatcher::RequestDispatcher(RequestWindows windows, std::function<void()> minimise)
    : windows_(std::move(windows)),
      minimise_(std::move(minimise)),
      clock_([] { return QDeadlineTimer::current(Qt::PreciseTimer).deadline(); }) {}

// A request the practice system is still writing would be read half-written: it waits
// for a later tick, unless it has been open for writing too long.
bool RequestDispatcher::StillBeingWritten(const QString& request) {
    if (!os::fileOpenForWriting(os::dropPath(request))) {
        writingSince_.remove(request);
        return false;
    }
    const std::int64_t now = clock_();
    const auto since = writingSince_.constFind(request);
    if (since == writingSince_.constEnd()) {
        writingSince_.insert(request, now);
        return true;
    }
    if (now - *since < kWritingGraceMs) {
        return true;
    }
    writingSince_.remove(request);
    Log(QStringLiteral("Watchkeep - ") + request +
        QStringLiteral(" still open for writing after 10 seconds - served anyway"));
    return false;
}

void RequestDispatcher::Tick() {
    if (inTick_) {
        return;
    }
    inTick_ = true;
    // The requests in the order they are served; every one present is served in this tick.
    const std::pair<const char*, std::function<void()>> checks[] = {
        {"transcribeme.msg", [this] { ServeTranscription(minimise_); }},
        {"scanme.msg", [this] { ServeScan(); }},
        {"captureme.msg", [this] { ServeCapture(); }},
        {"tabletme.msg", [this] { ServeTablet(); }},
        {"scanphotome.msg", [this] { ServeScanPhoto(); }},
        {"dictateme.msg", [this] { ServeDictation(); }},
        {"quellby1.msg", [] { ServeBookingCreate(); }},
        {"quellby2.msg", [] { ServeBookingView(); }},
    };
    QString serving;
    try {
        for (const auto& [request, serve] : checks) {
            checkStillRunning();
            const QString name = QString::fromLatin1(request);
            if (!os::dropFileExists(name)) {
                writingSince_.remove(name);
                continue;
            }
            if (StillBeingWritten(name)) {
                break;  // the rest waits for the next tick
            }
            serving = name;
            serve();
        }
    } catch (const text::LineTooLongError& e) {
        // A request that can never be read would be tried again at every tick: it is
        // taken and refused, and the rest waits for the next tick.
        Log(QStringLiteral("Watchkeep - ERROR - ") + serving + QStringLiteral(" refused - ") +
            QString::fromStdString(e.what()));
        os::dropFileDelete(serving);
    } catch (...) {
        // A failure ends the tick's work silently; the rest waits for the next tick.
    }
    inTick_ = false;
}

void RequestDispatcher::ServeScan() {
    Log(QStringLiteral("SCANNING - scanme.msg detected"));
    WaitWithMessages(1000);
    checkStillRunning();
    {
        std::unique_ptr<QDialog> window = create(windows_.scanDocument, "scan document");
        Log(QStringLiteral("SCANNING - scanme.msg NewScanForm created"));
        window->exec();
    }
    checkStillRunning();
    minimise_();
    Log(QStringLiteral("SCANNING - Scan Complete - OK"));
}

void RequestDispatcher::ServeCapture() {
    Log(QStringLiteral("CAPTURE - captureme.msg detected"));
    WaitWithMessages(500);
    checkStillRunning();
    for (const char* stale : {"captureme.jpg", "captureme.ok", "captureme.tok"}) {
        os::dropFileDelete(QString::fromLatin1(stale));
    }
    {
        std::unique_ptr<QDialog> window = create(windows_.videoCapture, "video capture");
        Log(QStringLiteral("SCANNING - captureme.msg VideoCapture form created"));
        window->exec();
    }
    checkStillRunning();
    minimise_();
    Log(QStringLiteral("SCANNING - Capture Complete - OK"));
}

void RequestDispatcher::ServeTablet() {
    Log(QStringLiteral("TABLET - tabletme.msg detected"));
    os::dropFileDelete(QStringLiteral("tabletme.ok"));
    // A read failure ends the tick with the request left for the next one.
    const QStringList lines = text::readLines(os::dropPath(QStringLiteral("tabletme.msg")), 1);
    tabletRequestLine_ = text::lineAt(lines, 1);
    Log(QStringLiteral("TABLET - data read from tabletme.msg : ") + tabletRequestLine_);
    WaitWithMessages(500);
    checkStillRunning();
    {
        const QString notePath = QString::fromUtf16(os::kWindowsDropFolder) + tabletRequestLine_;
        std::unique_ptr<QDialog> window =
            create(windows_.handwriting, "handwriting", notePath, notePath);
        window->exec();
    }
    checkStillRunning();
    minimise_();
    Log(QStringLiteral("TABLE - Handwriting input complete - OK"));
}

void RequestDispatcher::ServeScanPhoto() {
    Log(QStringLiteral("SCANPHOTO - scanphotome.msg detected"));
    WaitWithMessages(500);
    checkStillRunning();
    {
        std::unique_ptr<QDialog> window = create(windows_.scanPhoto, "scan photo");
        window->exec();
    }
    checkStillRunning();
    minimise_();
}

void RequestDispatcher::ServeDictation() {
    Log(QStringLiteral("DICTATION - dictateme.msg detected"));
    WaitWithMessages(500);
    checkStillRunning();
    QDialog* window = windows_.dictation ? windows_.dictation() : nullptr;
    if (!window) {
        throw WindowUnavailable("dictation");
    }
    window->exec();
    checkStillRunning();
    WaitWithMessages(150);
    Log(QStringLiteral("DICTATION - completed -ok"));
    try {
        minimise_();
        Log(QStringLiteral("Watchkeep minised"));
    } catch (...) {
    }
}

}  // namespace wk
