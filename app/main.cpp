// Watchkeep: drives the workstation's devices for the practice system, which talks to it
// through request and result files in the drop folder.

#include "capture/Handwriting.h"
#include "capture/VideoCapture.h"
#include "capture/noteprint.h"
#include "core/BDE32.h"
#include "core/Watchkeep1.h"
#include "core/application.h"
#include "core/diagnostics.h"
#include "core/requestjournal.h"
#include "core/requestwindows.h"
#include "core/services.h"
#include "devices/devicemonitor.h"
#include "dictation/dictateletter.h"
#include "platform/hid/hidcontroller.h"
#include "platform/os/crashlog.h"
#include "platform/os/dropfolder.h"
#include "platform/os/programinfo.h"
#include "platform/os/sessionend.h"
#include "platform/os/singleinstance.h"
#include "platform/ui/windowsystem.h"
#include "scanning/ScanPhoto.h"
#include "scanning/newscan.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace {

constexpr char kUsage[] =
    "Usage: watchkeep [--check | --help | --version]\n"
    "Drives the workstation's scanners, camera, pen tablet, dictation devices and foot pedals\n"
    "for the practice system Ostrel, which talks to it through request and result files in\n"
    "the drop folder: $WATCHKEEP_DROP_FOLDER when set, otherwise the corbeck folder of the\n"
    "Wine C: drive (${WINEPREFIX:-~/.wine}/drive_c/corbeck). Without options it starts and\n"
    "stays in the notification area; a second start in the same session ends at once.\n"
    "Every step is logged in the drop folder (Watchkeep_YYYY_MM_DD.log); failures that\n"
    "escape are recorded in Watchkeep.Log there.\n"
    "\n"
    "  --check     checks the workstation: one line per item (drop folder, Wine, site\n"
    "              programs, tables and templates, scanners, sound, cameras, dictation\n"
    "              devices and foot switches, joystick, booking component, a running\n"
    "              Watchkeep), each OK, WARNING or FAILED with what to do; exit code 0 when\n"
    "              nothing failed, 1 otherwise. Works whether Watchkeep runs or not.\n"
    "  --help      shows this text\n"
    "  --version   shows the version\n";

// The workstation check runs without a window and without touching the drop folder.
int checkWorkstation(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    return wk::diagnostics::reportWorkstation(out);
}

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

// What the windows use of the workstation: the system's parts, with the subsystems' own
// devices added.
wk::Services workstationServices() {
    wk::Services services = wk::systemServices();
    services.recorders = wk::dictation::systemRecorders();
    services.cameras = std::make_shared<wk::camera::CameraSource>(wk::camera::systemDevices);
    services.printers = wk::capture::defaultPrinter;
    return services;
}

// The windows of the subsystems, plugged into the dispatcher. Each one's request is kept
// aside while it is served; one taken down by the end of the session is served again at
// the next start.
wk::RequestWindows requestWindows(const wk::Services& services,
                                  const std::function<bool()>& sessionEnding) {
    wk::RequestWindows windows;
    windows.scanDocument = wk::keptWhileServed(
        "scanme.msg", [services] { return makeNewScanForm(services); }, sessionEnding);
    windows.scanPhoto = wk::keptWhileServed(
        "scanphotome.msg", [services] { return makeScanPhotoForm(services); }, sessionEnding);
    windows.handwriting = wk::keptWhileServed(
        "tabletme.msg",
        [services](const QString& loadPath, const QString& savePath) {
            return wk::capture::makeHandwritingForm(services, loadPath, savePath);
        },
        sessionEnding);
    windows.videoCapture = wk::keptWhileServed(
        "captureme.msg", [services] { return makeVideoCaptureForm(services); }, sessionEnding);
    return windows;
}

// The program's whole run, up to and including the application object's end.
int run(int argc, char** argv) {
    if (const auto answered = wk::os::answerHelpOrVersion(argc, argv, "watchkeep", kUsage)) {
        return *answered;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
        return checkWorkstation(argc, argv);
    }
    // X11 always, through Xwayland in a Wayland session: the practice system is an X11
    // program there, and only X11 lets a window come in front of it.
    const QString windowSystemNote = wk::ui::useX11InWaylandSession();
    if (!windowSystemNote.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(windowSystemNote));
    }
    // The session's end is read from a signalfd on the user-interface thread: held back
    // in every thread, before the first one (Qt's, a library's) is started.
    wk::os::holdSessionEndSignals();
    wk::WatchkeepApplication app(argc, argv);
    // What is left once Qt has taken its own options (-platform, -display...) is a mistake:
    // say so rather than start the agent.
    if (argc >= 2) {
        std::fprintf(stderr, "watchkeep: unknown argument %s\n%s", argv[1], kUsage);
        return 2;
    }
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

    const wk::Services services = workstationServices();
    TBDE32 engine(*services.prompts);
    if (!engine.Registered()) {
        return 0;
    }

    // Set when the session's end is signalled, before the main window closes under any
    // window that is serving a request.
    auto sessionEnded = std::make_shared<bool>(false);
    TWatchkeepForm form(services,
                        requestWindows(services, [sessionEnded] { return *sessionEnded; }));
    // The dictation window lives for the whole run, created after the main window. It is
    // released before the main window and the application: its recorders' sound streams
    // must be gone before Qt's sound system is torn down.
    std::unique_ptr<TDictateLetterForm> dictation = makeDictateLetterForm(services);
    form.Dispatcher().windows().dictation = [window = dictation.get()]() -> QDialog* {
        return window;
    };
    wk::os::SessionEndWatcher session;
    QObject::connect(&session, &wk::os::SessionEndWatcher::sessionEnding, &form,
                     [&form, window = dictation.get(), sessionEnded] {
                         if (!std::exchange(*sessionEnded, true)) {
                             wk::noteRequestsInServiceAtSessionEnd();
                         }
                         // Nothing dictated is lost: the recordings are saved first.
                         window->SessionEnded();
                         form.EndSession();
                     });

    // The dictation devices, the foot switch and the joystick pedals, attached to both
    // windows; the first device notification comes through the event loop.
    auto devices = std::make_unique<wk::devices::DeviceMonitor>(form, *dictation,
                                                                wk::hid::createHidController());

    form.show();
    // The log is on and the drop folder there: what an earlier run left is put back.
    wk::dictation::RecoverLeftRecordings();
    // Requests whose window an earlier run ended under come back, to be served again.
    wk::putBackInterruptedRequests();
    QApplication::exec();
    devices.reset();
    dictation.reset();
    guard.release();
    return 0;
}

}  // namespace

// The process ends once the run is over (log lines written, windows and sound streams
// gone, the application object destroyed) without the C library's exit handlers. One of
// them tears down Qt Multimedia's PulseAudio client (Qt 6.4), which disconnects from the
// sound server while its own thread may be answering the server's last change notice;
// libpulse then aborts in that thread now and then (seen under pipewire-pulse), and a
// clean end would leave a crash record and a core.
int main(int argc, char** argv) {
    const int result = run(argc, argv);
    std::fflush(nullptr);
    std::_Exit(result);
}
