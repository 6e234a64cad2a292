// Save in the video capture window: the time from the press of Save to "captureme.ok",
// with a software test camera at several picture sizes. The result commit has four fixed
// pauses of 150 ms; the goal is under 1 s beyond them.
// Run: QT_QPA_PLATFORM=offscreen ./bench_videocapture_save [rounds]
// BENCH_FRAME_MS sets the camera's frame interval (33 ms, 30 frames a second, by default):
// the live preview shares the user-interface thread with Save.

#include "capture/VideoCapture.h"
#include "controls/TavroButtons.h"
#include "platform/camera/capturecontrol.h"
#include "platform/camera/testcamera.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <algorithm>
#include <cstdio>

using wk::camera::TestCamera;

namespace {

constexpr double kFixedPausesMs = 4 * 150;

// One Save; the time from the press to the result, in milliseconds (negative on failure).
double oneSave(const QSize& size) {
    wk::test::DropFolder drop;
    // Real time: the pauses of the result's commit are part of what a user waits.
    wk::test::TestServices services;
    wk::test::PromptScript& prompts = services.prompts();
    TestCamera::Options camera;
    camera.name = QStringLiteral("Bench Camera %1x%2").arg(size.width()).arg(size.height());
    camera.formats = {{size, QStringLiteral("XRGB8888"), 30}};
    camera.frameIntervalMs = qEnvironmentVariableIntValue("BENCH_FRAME_MS") > 0
                                 ? qEnvironmentVariableIntValue("BENCH_FRAME_MS")
                                 : 33;
    services.services().cameras = std::make_shared<wk::camera::CameraSource>(
        [camera] { return wk::camera::testDevices({camera}); });
    drop.writeRequest(QStringLiteral("captureme.msg"), {"Patient", "Skin"});

    TVideoCaptureForm form(services);
    form.show();
    while (form.CmdConnect->text() != QLatin1String("Disconnect") || !prompts.prompts().isEmpty()) {
        if (!prompts.prompts().isEmpty()) {
            return -1;
        }
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QElapsedTimer clock;
    clock.start();
    form.BitBtn1->click();
    const double ms = clock.nsecsElapsed() / 1e6;
    return drop.exists(QStringLiteral("captureme.ok")) ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::printf("Save to captureme.ok, %d rounds each; fixed pauses %.0f ms\n", rounds,
                kFixedPausesMs);
    std::printf("%-12s %10s %10s %10s %16s\n", "picture", "min ms", "median ms", "max ms",
                "median - pauses");
    bool ok = true;
    for (const QSize size : {QSize(640, 480), QSize(1280, 720), QSize(1920, 1080)}) {
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            const double t = oneSave(size);
            if (t < 0) {
                std::printf("save failed at %dx%d\n", size.width(), size.height());
                return 1;
            }
            times.push_back(t);
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        const double beyond = median - kFixedPausesMs;
        ok = ok && beyond < 1000;
        std::printf("%4dx%-7d %10.1f %10.1f %10.1f %16.1f\n", size.width(), size.height(),
                    times.front(), median, times.back(), beyond);
    }
    std::printf("goal (under 1000 ms beyond the pauses): %s\n", ok ? "met" : "NOT met");
    return 0;
}
