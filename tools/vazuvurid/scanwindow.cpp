/*
 * Runs a scan on a thread of its own while a small window shows its progress, and turns the result
 * into an exit code and a notice for the user. The two threads share a ScanControl, which carries
 * progress to the window and the cancel back, and a PageSink, which collects the pages. The scan
 * file is opened before the window or the thread exists, so a bad file ends the run early.
 * Questions between flatbed pages cross to the window's thread and block the scanning thread until
 * they are answered.
 */
#include "tools/vazuvurid/scanwindow.h"

#include "platform/imaging/multipagetiff.h"
#include "platform/os/eventwait.h"
#include "platform/scanner/offthread.h"
#include "platform/scanner/scancontrol.h"
#include "platform/ui/progresspanel.h"
#include "platform/ui/prompts.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace wk::vazuvurid {

ScanWindow::ScanWindow(std::shared_ptr<scanner::ScanControl> control, int pagesWanted,
                       QWidget* parent)
    : QDialog(parent), control_(std::move(control)), pagesWanted_(pagesWanted) {
    setWindowTitle(QStringLiteral("Scanning"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    progress = new ui::ProgressPanel(this);
    progress->setMinimumWidth(320);
    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->hide();
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(progress);
    layout->addLayout(buttons);
    connect(okButton, &QPushButton::clicked, this, [this] { answer(true); });
    connect(cancelButton, &QPushButton::clicked, this, &ScanWindow::reject);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &ScanWindow::refresh);
    timer_->start(100);
    // Called once by hand so that the window has its text at once and not only after the first
    // timer tick.
    refresh();
}

void ScanWindow::refresh() {
    if (asking_) {
        return;  // the question stays until it is answered
    }
    if (control_->cancelled()) {
        progress->setText(QStringLiteral("Stopping the scan..."));
        return;
    }
    const scanner::ScanControl::Progress now = control_->progress();
    const int page = qMax(1, now.page);
    // The total is left out once the page passes it: with 3 pages wanted, page 3 reads "3 of 3"
    // and a further one just "page 4". A page number below 1 has already been raised to 1.
    progress->setText(pagesWanted_ > 0 && page <= pagesWanted_
                          ? QStringLiteral("Scanning page %1 of %2").arg(page).arg(pagesWanted_)
                          : QStringLiteral("Scanning page %1").arg(page));
    progress->setProgress(now.read, now.expected);
}

// QDialog::reject is deliberately not called: the window stays up while the scan stops. During a
// question only the question is answered and the control is not cancelled, so the run does not
// count as cancelled here.
void ScanWindow::reject() {
    if (asking_) {
        // Between pages nothing is being scanned: the scan ends with the pages it has.
        answer(false);
        return;
    }
    control_->cancel();
    cancelButton->setEnabled(false);
    refresh();
}

// Must run on the window's thread. It waits in a nested event loop that answer() ends; a question
// already open or a cancelled scan gives false without asking.
bool ScanWindow::askForPage(int page, int total) {
    if (asking_ || control_->cancelled()) {
        return false;
    }
    const QString question = QStringLiteral(
                                 "Place page %1 of %2 on the scanner glass, then press OK.\n"
                                 "Cancel ends the scan here.")
                                 .arg(page)
                                 .arg(total);
    progress->setText(question);
    // The window grows to the whole question.
    const int wanted = progress->fontMetrics().boundingRect(QRect(), 0, question).width() + 8;
    progress->setMinimumWidth(qMax(progress->minimumWidth(), wanted));
    progress->setProgress(0, 1);
    okButton->show();
    okButton->setDefault(true);
    okButton->setFocus();
    // The user has to act: the window comes forward and asks for attention.
    showNormal();
    raise();
    activateWindow();
    QApplication::alert(this);
    QEventLoop loop;
    asking_ = &loop;
    // Preset to false, so a loop that ends without a call of answer() counts as Cancel.
    answer_ = false;
    loop.exec();
    // The loop lives in this call's frame, so the pointer must not outlast it; answer() has
    // cleared it already unless the loop ended some other way.
    asking_ = nullptr;
    okButton->setDefault(false);
    okButton->hide();
    cancelButton->setFocus();
    refresh();
    return answer_;
}

void ScanWindow::answer(bool scanNext) {
    // Taken at once: a second click before the question's loop has ended changes nothing.
    if (QEventLoop* loop = asking_) {
        asking_ = nullptr;
        answer_ = scanNext;
        loop->quit();
    }
}

QString failureNotice(int exitCode, const QString& reason) {
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(": ") + reason;
    switch (exitCode) {
        case kNoScanner:
            // The comparison needs the job's exact wording. If that message changes, the user gets
            // the general text with the reason inserted instead.
            if (reason.isEmpty() || reason == QLatin1String("no scanner was found")) {
                return QStringLiteral(
                    "No scanner was found. Check that the scanner is connected and switched on, "
                    "then try again.");
            }
            return QStringLiteral(
                       "The scanner could not be used%1.\n\nCheck that the scanner is "
                       "connected and switched on, then try again.")
                .arg(why);
        case kScanFailed:
            return QStringLiteral("The scan failed%1.\n\nThe pages scanned before are kept.")
                .arg(why);
        case kNothingToScan:
            return QStringLiteral(
                "The document feeder is empty. Put the pages in the feeder, "
                "then scan again.");
        case kWriteFailed:
        case kChainLoops:
            return QStringLiteral("The scanned pages could not be written to the scan file%1.")
                .arg(why);
        default:
            return {};
    }
}

namespace {

// The program's last message, without its "vazuvurid: " prefix.
QString lastMessage(const QString& messages) {
    // Empty parts are skipped because the text ends in a line break, which would otherwise make
    // the last line empty.
    const QStringList lines = messages.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString last = lines.isEmpty() ? QString() : lines.last();
    const QLatin1String prefix("vazuvurid: ");
    if (last.startsWith(prefix)) {
        last.remove(0, prefix.size());
    }
    return last;
}

int runScanInWindow(const ScanRequest& request, QTextStream& messages, bool askBetweenPages,
                    std::chrono::milliseconds grace, bool* givenUp, QString* reason) {
    *givenUp = false;
    int failure = kScanned;
    QString opening;
    QTextStream openingMessages(&opening);
    const std::shared_ptr<PageSink> sink = openPageSink(request, openingMessages, &failure);
    // QTextStream buffers, so the text must be flushed before opening is read, both for messages
    // and for the reason.
    openingMessages.flush();
    messages << opening;
    if (!sink) {
        *reason = lastMessage(opening);
        return failure;
    }
    auto control = std::make_shared<scanner::ScanControl>();
    ScanWindow window(control, request.pages);
    window.show();

    // The scanning thread asks for the next flatbed page through the window's thread.
    NextPagePrompt askOnWindow;
    if (askBetweenPages) {
        // Runs on the scanning thread. The blocking call returns only after the window's thread
        // has run the inner lambda, which is why it may refer to locals here; called on the
        // window's own thread it would deadlock.
        askOnWindow = [&window](int page, int total) {
            bool answer = false;
            QMetaObject::invokeMethod(
                &window, [&] { answer = window.askForPage(page, total); },
                Qt::BlockingQueuedConnection);
            return answer;
        };
    }
    // Everything the scanning thread touches is its own: it may outlive this call.
    struct Outcome {
        int code = kScanned;
        QString messages;
    };
    // Held jointly with the job, which copies the pointer, so a scanning thread left behind still
    // writes to live memory.
    auto outcome = std::make_shared<Outcome>();
    auto job = [request, askOnWindow, control, sink, outcome] {
        // The stream's destructor flushes into outcome->messages when the job ends, before the
        // text is read below.
        QTextStream own(&outcome->messages);
        outcome->code = runScanJob(request, own, askOnWindow, control, sink);
    };
    try {
        scanner::runOffThread(
            job, [&] { return control->cancelled(); }, grace);
    } catch (const scanner::WorkAbandoned&) {
        *givenUp = true;
        // The outcome is not read on this path, as the scanning thread may still be writing to it.
        // The cast drops fractions: a grace of 2500 ms is reported as 2 s.
        messages << "vazuvurid: the scanner did not stop within "
                 << std::chrono::duration_cast<std::chrono::seconds>(grace).count()
                 << " s of the cancel; the scan was given up\n";
        window.progress->setText(
            QStringLiteral("The scanner does not respond. The scan was given up; the pages "
                           "scanned so far are kept."));
        os::pumpEventsFor(1500);
        return keepPages(*sink, messages);
    }
    messages << outcome->messages;  // the scanning thread has ended
    *reason = lastMessage(outcome->messages);
    return outcome->code;
}

}  // namespace

int runScanWithWindow(const ScanRequest& request, QTextStream& messages, bool askBetweenPages,
                      std::chrono::milliseconds grace, bool* givenUp, ui::Prompts* tell) {
    QString reason;
    // The scan window is gone once this returns, so the notice cannot end up beneath a window that
    // stays on top. A scan given up has already been explained in that window and gets no second
    // notice.
    const int code = runScanInWindow(request, messages, askBetweenPages, grace, givenUp, &reason);
    if (tell && !*givenUp) {
        if (const QString notice = failureNotice(code, reason); !notice.isEmpty()) {
            tell->ask(nullptr, {ui::PromptKind::Warning, QStringLiteral("Scan Pages"), notice,
                                ui::Buttons::Ok});
        }
    }
    return code;
}

}  // namespace wk::vazuvurid
