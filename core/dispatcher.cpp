#include "core/dispatcher.h"

#include "core/booking.h"
#include "core/transcription.h"
#include "core/waits.h"
#include "platform/os/dropfolder.h"
#include "platform/text/ansitext.h"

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

// How long a request may stay open for writing before the wait is logged.
constexpr std::int64_t kLongWriteMs = 10000;

}  // namespace

RequestDispatcher::RequestDispatcher(Services services, RequestWindows windows,
                                     std::function<void()> minimise)
    : services_(std::move(services)),
      windows_(std::move(windows)),
      minimise_(std::move(minimise)) {}

// A request the practice system is still writing would be read half-written: it waits
// for a later tick, however long the writer keeps it open. A wait beyond ten seconds is
// logged once, so that a writer that never closes its file can be found.
bool RequestDispatcher::stillBeingWritten(const QString& request) {
    if (!os::fileOpenForWriting(os::dropPath(request))) {
        writingSince_.remove(request);
        return false;
    }
    const std::int64_t now = services_.clock->nowMs();
    const auto since = writingSince_.find(request);
    if (since == writingSince_.end()) {
        writingSince_.insert(request, WriteWait{now, false});
    } else if (!since->logged && now - since->since >= kLongWriteMs) {
        since->logged = true;
        services_.log(QStringLiteral("Watchkeep - ") + request +
                      QStringLiteral(" still being written - waiting"));
    }
    return true;
}

void RequestDispatcher::tick() {
    if (inTick_) {
        return;
    }
    inTick_ = true;
    // The requests in the order they are served; every one present is served in this tick.
    const std::pair<const char*, std::function<void()>> checks[] = {
        {"transcribeme.msg", [this] { serveTranscription(services_, minimise_); }},
        {"scanme.msg", [this] { serveScan(); }},
        {"captureme.msg", [this] { serveCapture(); }},
        {"tabletme.msg", [this] { serveTablet(); }},
        {"scanphotome.msg", [this] { serveScanPhoto(); }},
        {"dictateme.msg", [this] { serveDictation(); }},
        {"quellby1.msg", [] { serveBookingCreate(); }},
        {"quellby2.msg", [] { serveBookingView(); }},
    };
    QString serving;
    os::RequestEntry servingEntry;
    foundNoRequest_ = false;
    bool foundNone = true;
    try {
        if (owedTranscription_ && settleOwedTranscription(services_, *owedTranscription_)) {
            owedTranscription_.reset();
        }
        for (const auto& [request, serve] : checks) {
            services_.lifetime->checkStillRunning();
            const QString name = QString::fromLatin1(request);
            const os::RequestEntry entry = os::inspectRequest(name);
            if (entry.kind == os::RequestEntry::Kind::Absent) {
                writingSince_.remove(name);
                leftAlone_.remove(name);
                continue;
            }
            foundNone = false;
            if (const auto alone = leftAlone_.constFind(name); alone != leftAlone_.constEnd()) {
                if (*alone == entry) {
                    continue;  // already dealt with; a new request of that name is served
                }
                leftAlone_.erase(alone);
            }
            if (entry.kind == os::RequestEntry::Kind::Refused) {
                refuse(name, entry);
                continue;  // the requests after it are served as usual
            }
            if (stillBeingWritten(name)) {
                continue;  // it waits for a later tick; the requests after it do not
            }
            serving = name;
            servingEntry = entry;
            os::takeRequestDeleteFailure(name);  // one from before does not count
            try {
                serve();
            } catch (...) {
                keepFromServingAgain(name, entry);
                throw;
            }
            keepFromServingAgain(name, entry);
        }
        foundNoRequest_ = foundNone && !owedTranscription_;
    } catch (const TranscriptionResultOwed& owed) {
        // The drop folder went while the programs ran; the result waits for its return.
        owedTranscription_ = owed.takenAt();
    } catch (const text::TextTooLargeError& e) {
        // A request that can never be read would be tried again at every tick: it is
        // taken and refused, and the rest waits for the next tick.
        services_.log(QStringLiteral("Watchkeep - ERROR - ") + serving +
                      QStringLiteral(" refused - ") + QString::fromStdString(e.what()));
        os::dropRequestDelete(serving);
        keepFromServingAgain(serving, servingEntry);
    } catch (...) {
        // A failure ends the tick's work silently; the rest waits for the next tick.
    }
    inTick_ = false;
}

// A request that is not a regular file of the folder (a pipe would hold its reader, a
// link may lead anywhere) is never opened: it is refused once, with the reason, and moved
// aside under another name, so that the name is free for the next request and support
// staff can still see what it was. Renaming, unlike deleting, never destroys anything (a
// folder may hold files) and never follows a link. One that cannot be moved is left alone
// for as long as it stays the same.
void RequestDispatcher::refuse(const QString& request, const os::RequestEntry& entry) {
    QString error;
    const QString aside = os::setRequestAside(request, &error);
    const QString refused = QStringLiteral("Watchkeep - ERROR - ") + request +
                            QStringLiteral(" refused - ") + entry.reason;
    if (!aside.isEmpty()) {
        services_.log(refused + QStringLiteral(" - set aside as ") + aside);
        return;
    }
    services_.log(refused + QStringLiteral(" - could not be set aside (") + error +
                  QStringLiteral(") - left alone"));
    leftAlone_.insert(request, entry);
}

// A request that was read but could not be deleted (a folder turned read-only, say)
// would be served again at every tick: it is logged once and left alone for as long as
// it stays as it was (by its name, size and time), and served again only once changed.
void RequestDispatcher::keepFromServingAgain(const QString& request,
                                             const os::RequestEntry& entry) {
    if (!os::takeRequestDeleteFailure(request)) {
        return;
    }
    services_.log(QStringLiteral("Watchkeep - ERROR - ") + request +
                  QStringLiteral(" could not be deleted after it was read - not served again"));
    leftAlone_.insert(request, entry);
}

void RequestDispatcher::serveScan() {
    services_.log(QStringLiteral("SCANNING - scanme.msg detected"));
    services_.clock->pause(1000);
    services_.lifetime->checkStillRunning();
    {
        std::unique_ptr<QDialog> window = create(windows_.scanDocument, "scan document");
        services_.log(QStringLiteral("SCANNING - scanme.msg NewScanForm created"));
        window->exec();
    }
    services_.lifetime->checkStillRunning();
    minimise_();
    services_.log(QStringLiteral("SCANNING - Scan Complete - OK"));
}

void RequestDispatcher::serveCapture() {
    services_.log(QStringLiteral("CAPTURE - captureme.msg detected"));
    services_.clock->pause(500);
    services_.lifetime->checkStillRunning();
    for (const char* stale : {"captureme.jpg", "captureme.ok", "captureme.tok"}) {
        os::dropFileDelete(QString::fromLatin1(stale));
    }
    {
        std::unique_ptr<QDialog> window = create(windows_.videoCapture, "video capture");
        services_.log(QStringLiteral("SCANNING - captureme.msg VideoCapture form created"));
        window->exec();
    }
    services_.lifetime->checkStillRunning();
    minimise_();
    services_.log(QStringLiteral("SCANNING - Capture Complete - OK"));
}

void RequestDispatcher::serveTablet() {
    services_.log(QStringLiteral("TABLET - tabletme.msg detected"));
    os::dropFileDelete(QStringLiteral("tabletme.ok"));
    // A read failure ends the tick with the request left for the next one.
    const QStringList lines = text::readLines(os::dropPath(QStringLiteral("tabletme.msg")), 1);
    tabletRequestLine_ = text::lineAt(lines, 1);
    services_.log(QStringLiteral("TABLET - data read from tabletme.msg : ") + tabletRequestLine_);
    services_.clock->pause(500);
    services_.lifetime->checkStillRunning();
    {
        const QString notePath = os::windowsDropPath(tabletRequestLine_);
        std::unique_ptr<QDialog> window =
            create(windows_.handwriting, "handwriting", notePath, notePath);
        window->exec();
    }
    services_.lifetime->checkStillRunning();
    minimise_();
    services_.log(QStringLiteral("TABLE - Handwriting input complete - OK"));
}

void RequestDispatcher::serveScanPhoto() {
    services_.log(QStringLiteral("SCANPHOTO - scanphotome.msg detected"));
    services_.clock->pause(500);
    services_.lifetime->checkStillRunning();
    {
        std::unique_ptr<QDialog> window = create(windows_.scanPhoto, "scan photo");
        window->exec();
    }
    services_.lifetime->checkStillRunning();
    minimise_();
}

void RequestDispatcher::serveDictation() {
    services_.log(QStringLiteral("DICTATION - dictateme.msg detected"));
    services_.clock->pause(500);
    services_.lifetime->checkStillRunning();
    QDialog* window = windows_.dictation ? windows_.dictation() : nullptr;
    if (!window) {
        throw WindowUnavailable("dictation");
    }
    window->exec();
    services_.lifetime->checkStillRunning();
    services_.clock->pause(150);
    services_.log(QStringLiteral("DICTATION - completed -ok"));
    minimise_();
    services_.log(QStringLiteral("Watchkeep minised"));
}

const QStringList& RequestDispatcher::requestNames() {
    static const QStringList names = {
        QStringLiteral("transcribeme.msg"), QStringLiteral("scanme.msg"),
        QStringLiteral("captureme.msg"),    QStringLiteral("tabletme.msg"),
        QStringLiteral("scanphotome.msg"),  QStringLiteral("dictateme.msg"),
        QStringLiteral("quellby1.msg"),     QStringLiteral("quellby2.msg")};
    return names;
}

}  // namespace wk
