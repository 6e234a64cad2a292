// Watchkeep: drives the workstation's devices for the practice system, which talks to it
// through request and result files in the drop folder.

#include "capture/Handwriting.h"
#include "capture/VideoCapture.h"
#include "core/BDE32.h"
#include "core/Watchkeep1.h"
#include "core/application.h"
#include "core/requestwindows.h"
#include "dictation/dictateletter.h"
#include "platform/os/crashlog.h"
#include "platform/os/dropfolder.h"
#include "platform/os/sessionend.h"
#include "platform/os/singleinstance.h"
#include "scanning/ScanPhoto.h"
#include "scanning/newscan.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <memory>

namespace {

QIcon programIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 0, 128));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(1, 1, 30, 30, 6, 6);
    p.setPen(Qt::white);
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(20);
    p.setFont(font);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("W"));
    return QIcon(pixmap);
}

// The windows of the subsystems, plugged into the dispatcher.
wk::RequestWindows requestWindows() {
    wk::RequestWindows windows;
    windows.scanDocument = makeNewScanForm;
    windows.scanPhoto = makeScanPhotoForm;
    windows.handwriting = wk::capture::CreateHandwritingForm;
    windows.videoCapture = makeVideoCaptureForm;
    return windows;
}

}  // namespace

int main(int argc, char** argv) {
    wk::WatchkeepApplication app(argc, argv);
    wk::os::installCrashLog(wk::os::dropPath(QStringLiteral("Watchkeep.Log")));
    QApplication::setApplicationName(QStringLiteral("Watchkeep"));
    QApplication::setOrganizationName(QStringLiteral("TavroOstrel"));
    QApplication::setWindowIcon(programIcon());
    // The program lives in the notification area: closing its last visible window must
    // not end it. Only the main window's allowed close does.
    QApplication::setQuitOnLastWindowClosed(false);

    wk::os::SingleInstanceGuard guard;
    if (!guard.acquire()) {
        return 0;
    }

    TBDE32 engine;
    if (!engine.Registered()) {
        return 0;
    }

    TWatchkeepForm form(requestWindows());
    // The dictation window lives for the whole run, created after the main window. It is
    // released before the main window and the application: its recorders' sound streams
    // must be gone before Qt's sound system is torn down.
    std::unique_ptr<TDictateLetterForm> dictation(
        CreateDictateLetterForm(wk::dictation::systemRecorders()));
    form.Dispatcher().windows().dictation = [window = dictation.get()]() -> QDialog* {
        return window;
    };
    wk::os::SessionEndWatcher session;
    QObject::connect(&session, &wk::os::SessionEndWatcher::sessionEnding, &form,
                     [&form, window = dictation.get()] {
                         // Nothing dictated is lost: the recordings are saved first.
                         window->SessionEnded();
                         form.EndSession();
                     });

    form.show();
    // The log is on and the drop folder there: what an earlier run left is put back.
    wk::dictation::RecoverLeftRecordings();
    QApplication::exec();
    dictation.reset();
    guard.release();
    return 0;
}
