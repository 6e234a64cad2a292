#pragma once

// The small window the scan program shows while it scans, as a scanner driver's own
// window does: which page is being scanned, how far that page has come, and Cancel,
// which stops the scan and keeps the pages already scanned. Between flatbed pages the
// window itself asks for the next page (OK scans it, Cancel ends the scan there), so the
// question is never hidden under the window and Cancel always answers.

#include "tools/vazuvurid/scanjob.h"
#include "tools/vazuvurid/scanrequest.h"

#include <QDialog>
#include <chrono>
#include <memory>

class QEventLoop;
class QPushButton;
class QTextStream;
class QTimer;

namespace wk::ui {
class ProgressPanel;
class Prompts;
}  // namespace wk::ui

namespace wk::vazuvurid {

class ScanWindow : public QDialog {
    Q_OBJECT
public:
    // pagesWanted: the pages asked for (0: every sheet in the feeder).
    ScanWindow(std::shared_ptr<scanner::ScanControl> control, int pagesWanted,
               QWidget* parent = nullptr);

    ui::ProgressPanel* progress;
    QPushButton* okButton;  // shown only while the window asks for the next page
    QPushButton* cancelButton;

    // Shows the control's progress now (a timer does it while the window shows).
    void refresh();
    void reject() override;  // Cancel, Escape and the close button stop the scan

    // Asks the user, in the window, to lay page 'page' of 'total' on the glass; waits for
    // the answer with events processed. True: OK (scan it); false: Cancel, Escape or the
    // close button (the scan ends with the pages it has).
    bool askForPage(int page, int total);
    bool asking() const { return asking_ != nullptr; }

private:
    void answer(bool scanNext);

    std::shared_ptr<scanner::ScanControl> control_;
    int pagesWanted_;
    QTimer* timer_;
    QEventLoop* asking_ = nullptr;
    bool answer_ = false;
};

// How long a cancelled scan may take to stop before it is given up.
constexpr std::chrono::seconds kCancelGrace{10};

// Runs the scan on a thread of its own while the window shows, and returns its exit code.
// askBetweenPages: before each flatbed page after the first, the window asks for it.
// When the scanner does not stop within 'grace' of a cancel, the scan is given up: the
// pages scanned so far are kept, *givenUp is set, and the scanning thread is left stuck in
// its driver call (the caller then ends the program at once). A scan that fails (no
// scanner, a jam, an empty feeder, a scan file that cannot be written) is also said to the
// user through 'tell', when given, before the program ends.
int runScanWithWindow(const ScanRequest& request, QTextStream& messages, bool askBetweenPages,
                      std::chrono::milliseconds grace, bool* givenUp, ui::Prompts* tell = nullptr);

// What the user is told of a run that ended with 'exitCode'; 'reason' is the program's own
// last message ("no scanner was found"). Empty for a scan that worked or was cancelled.
QString failureNotice(int exitCode, const QString& reason);

}  // namespace wk::vazuvurid
