// The capture control and the capture window against real V4L2 cameras: two vivid devices
// in the test guest, seen through Qt Multimedia and GStreamer. Skips where no camera is.

#include "capture/VideoCapture.h"
#include "controls/TavroButtons.h"
#include "core/dates.h"
#include "core/log.h"
#include "platform/camera/capturecontrol.h"
#include "platform/camera/qtcamerasource.h"
#include "platform/camera/v4l2controls.h"
#include "platform/camera/videosource.h"
#include "platform/text/ansitext.h"
#include "tests/support/jpegmarkers.h"
#include "tests/support/testsupport.h"

#include <QCameraDevice>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using wk::camera::CaptureControl;
using wk::camera::DeviceSetting;
using wk::camera::SettingGroup;
using wk::camera::VideoFormat;

namespace {

// A modest format of the wanted size (emulated machines are slow with big pictures).
VideoFormat formatOfSize(const QList<VideoFormat>& formats, QSize size) {
    // A best that still has an empty resolution means nothing matched, so callers test
    // resolution.isEmpty() before they use the result.
    VideoFormat best;
    for (const VideoFormat& f : formats) {
        // The first format of the wanted size is taken, and after that only a YUYV one replaces
        // it. For a list of MJPG, YUYV, NV12 in one size, the YUYV entry is returned; without a
        // YUYV entry the first match stays.
        if (f.resolution == size &&
            (best.resolution.isEmpty() || f.pixelFormat == QLatin1String("YUYV"))) {
            best = f;
        }
    }
    return best;
}

}  // namespace

class TestCameraVm : public QObject {
    Q_OBJECT

private:
    // The controls are made on the system's cameras, their messages answered by a script.
    std::shared_ptr<wk::test::PromptScript> prompts_ = std::make_shared<wk::test::PromptScript>();

    // Each call makes a new CameraSource. A test that wants two users of the same one has to keep
    // the pointer, as the window test does through its services.
    static std::shared_ptr<wk::camera::CameraSource> systemCameras() {
        return std::make_shared<wk::camera::CameraSource>(wk::camera::systemDevices);
    }

private slots:
    void initTestCase() {
        // Device nodes are neither regular files nor folders, so QDir lists them only with the
        // System filter.
        if (!QDir(QStringLiteral("/dev"))
                 .entryList({QStringLiteral("video*")}, QDir::System)
                 .size()) {
            // In the guest the cameras must be there; elsewhere this test has nothing to do.
            if (qEnvironmentVariableIsSet("WATCHKEEP_IN_GUEST")) {
                QFAIL("no V4L2 devices in the guest: the vivid module did not load");
            }
            // A skip or a failure in initTestCase keeps Qt Test from running the test functions at
            // all, so none of them checks for devices again.
            QSKIP("no V4L2 devices here: this test runs in the device guest");
        }
    }

    void listsTheCamerasWithTheirFormats() {
        CaptureControl control(systemCameras(), prompts_);
        // settingsReachTheirOwnCamera connects to devices 0 and 1, so both have to be there.
        QCOMPARE(control.NumDevices(), 2);
        QVERIFY(!control.DeviceName(0).isEmpty());
        control.Connect(0);
        const QList<VideoFormat> formats = control.source()->formats();
        for (const VideoFormat& f : formats) {
            qInfo("format: %s", qPrintable(f.text()));
        }
        QVERIFY(formats.size() > 1);
        QVERIFY(!formatOfSize(formats, QSize(640, 480)).resolution.isEmpty());
        QVERIFY(!formatOfSize(formats, QSize(320, 240)).resolution.isEmpty() ||
                !formatOfSize(formats, QSize(320, 180)).resolution.isEmpty());
        QVERIFY(control.HasDlgVideoFormat());
        control.Disconnect();
    }

    // Each camera's settings are those of its own V4L2 node: a change made through one
    // camera shows on that node and not on the other camera's.
    void settingsReachTheirOwnCamera() {
        // Both cameras stay connected through the whole test, so the second one's value can be
        // read before and after the first one is changed.
        CaptureControl first(systemCameras(), prompts_);
        CaptureControl second(systemCameras(), prompts_);
        first.Connect(0);
        second.Connect(1);
        auto* a = qobject_cast<wk::camera::QtCameraSource*>(first.source());
        auto* b = qobject_cast<wk::camera::QtCameraSource*>(second.source());
        QVERIFY(a && b);
        qInfo("device 0 streams from %s, device 1 from %s", qPrintable(a->node()),
              qPrintable(b->node()));
        QVERIFY(!a->node().isEmpty());
        QVERIFY(a->node() != b->node());
        QVERIFY(first.HasDlgVideoDisplay());
        QVERIFY(first.HasDlgVideoSource());
        // Asks the source for its settings anew on each call, so a value read after setSetting is
        // not taken from an earlier list. Gives -1 when no setting has that name.
        const auto value = [](wk::camera::VideoSource* s, const QString& name) {
            for (const DeviceSetting& d : s->settings()) {
                if (d.name == name) {
                    return d.value;
                }
            }
            return -1;
        };
        // 0 stands for "no Brightness setting found" and is ruled out after the loop, before the
        // id is used to write.
        quint32 id = 0;
        for (const DeviceSetting& d : a->settings()) {
            if (d.name == QLatin1String("Brightness")) {
                QCOMPARE(d.group, SettingGroup::Display);
                id = d.id;
            }
        }
        QVERIFY(id != 0);
        const int before = value(b, QStringLiteral("Brightness"));
        QVERIFY(a->setSetting(id, 200));
        QCOMPARE(value(a, QStringLiteral("Brightness")), 200);
        QCOMPARE(value(b, QStringLiteral("Brightness")), before);
        // A V4L2 control keeps its value in the driver after the program lets go of the device, so
        // the camera is not left at 200.
        QVERIFY(a->setSetting(id, 128));
    }

    void stillIsARealJpegOfTheChosenSize_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("640x480") << QSize(640, 480);
        QTest::newRow("320x180") << QSize(320, 180);
    }

    void stillIsARealJpegOfTheChosenSize() {
        QFETCH(QSize, size);
        QTemporaryDir dir;
        CaptureControl probe(systemCameras(), prompts_);
        const QString name = probe.DeviceName(0);
        {
            // The control lives only in this block: it is destroyed before the file is read, and
            // the folder is checked as it leaves it.
            CaptureControl first(systemCameras(), prompts_);
            first.Connect(0);
            const VideoFormat wanted = formatOfSize(first.source()->formats(), size);
            if (wanted.resolution.isEmpty()) {
                // Skips this data row only; the other size still runs.
                QSKIP("the device offers no such size");
            }
            // Switching while running, as the Video Format dialog does.
            QElapsedTimer t;
            t.start();
            QVERIFY(first.setVideoFormat(wanted));
            qInfo("format switch to %s took %lld ms", qPrintable(wanted.text()),
                  (long long)t.elapsed());
            QCOMPARE(first.source()->format().resolution, size);
            first.setFrameFile(dir.filePath(QStringLiteral("still.jpg")));
            first.setSaveJPGLumFactor(0);
            // Goes with the 0xC0 check below: a progressive JPEG would carry the frame marker 0xC2
            // instead.
            first.setSaveJPGProgressive(false);
            t.restart();
            // The file is read below without running the event loop again, so the still has to be
            // written by the time this returns.
            first.CaptureFrame();
            qInfo("frame capture took %lld ms", (long long)t.elapsed());
        }
        const QByteArray bytes = wk::test::fileBytes(dir.filePath(QStringLiteral("still.jpg")));
        QCOMPARE(wk::test::jpegFrameMarker(bytes), 0xC0);
        QImage still;
        QVERIFY(still.loadFromData(bytes, "JPEG"));
        QCOMPARE(still.size(), size);
        // vivid's test pattern is colour bars, not a blank picture.
        QSet<QRgb> colours;
        // Samples 16 points along the middle row: every 40th pixel at width 640, every 20th at
        // 320. The mask drops the alpha and the low four bits of each channel, so small JPEG
        // differences such as 0xE8 and 0xEB count as one colour. At least four different ones must
        // remain.
        for (int x = 0; x < still.width(); x += still.width() / 16) {
            colours.insert(still.pixel(x, still.height() / 2) & 0xF0F0F0);
        }
        QVERIFY2(colours.size() > 3, "the still is not the camera's picture");
        // The still must be the only file left, with no temporary one beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"still.jpg"});
    }

    void windowConnectsAutomaticallyAndSaves() {
        // Made before the window, so that the drop folder already points here when the window is
        // built, and destroyed after it.
        wk::test::DropFolder drop;
        wk::test::TestServices services;
        // TestServices brings no camera of its own, so this has to be set before the form is made
        // from the services.
        services.services().cameras = systemCameras();
        wk::test::PromptScript& prompts = services.prompts();
        wk::ActivityLog::instance().setEnabled(true);
        {
            // Modest pictures under emulation: start the first camera at 640 x 480.
            CaptureControl probe(services.services().cameras, prompts_);
            // The probe only looks up the name and formats. It is gone at the end of the block,
            // before the window connects to the same camera.
            probe.Connect(0);
            // Stored under the device's name in the CameraSource that the window also gets; the
            // 640 x 480 check on the saved picture depends on it.
            services.services().cameras->rememberFormat(
                probe.DeviceName(0), formatOfSize(probe.source()->formats(), QSize(640, 480)));
        }
        drop.writeRequest("captureme.msg", {"Smith John", "Skin"});
        TVideoCaptureForm form(services);
        form.show();
        // Nothing clicks the button: the window connects while the event loop runs here, and the
        // changed caption shows that it has.
        QTRY_COMPARE_WITH_TIMEOUT(form.CmdConnect->text(), QStringLiteral("Disconnect"), 60000);
        // An unexpected message box would be answered with Ok and go unnoticed, so the recorded
        // prompts are checked here and again after saving.
        QVERIFY(prompts.prompts().isEmpty());
        QVERIFY(form.CmdFormat->isEnabled());
        QVERIFY(form.CmdDisplay->isEnabled());
        QVERIFY(!form.CmdCompress->isEnabled());
        form.Edit2->setText(QStringLiteral("left hand"));
        form.CategoryCombo->setCurrentIndex(0);
        // click() runs the handler before it returns, and the files are read straight after it, so
        // the save has to finish inside the handler.
        form.BitBtn1->click();
        QVERIFY(prompts.prompts().isEmpty());
        // The answer file holds today's date, the text typed into Edit2 and the chosen category,
        // which came from the request's second line.
        QCOMPARE(wk::text::splitLines(drop.readBytes("captureme.ok")),
                 (QStringList{wk::ShortDateText(QDate::currentDate()), "left hand", "Skin"}));
        QImage still;
        QVERIFY(still.loadFromData(drop.readBytes("captureme.jpg"), "JPEG"));
        QCOMPARE(still.size(), QSize(640, 480));
        wk::ActivityLog::instance().setEnabled(false);
    }
};

QTEST_MAIN(TestCameraVm)
#include "tst_camera_vm.moc"
