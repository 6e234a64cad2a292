// The capture control over software test cameras and, on this machine, the system's own
// (usually no) cameras: connection, preview size, the dialogs' availability, format
// changes, device loss, and the JPEG the frame capture leaves behind.

#include "platform/camera/capturecontrol.h"
#include "platform/camera/capturedialogs.h"
#include "platform/camera/jpegfile.h"
#include "platform/camera/testcamera.h"
#include "tests/support/jpegmarkers.h"
#include "tests/support/testsupport.h"

#include <QCameraDevice>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QMediaDevices>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoWidget>
#include <QtTest>

using wk::camera::CaptureControl;
using wk::camera::CaptureError;
using wk::camera::DeviceSetting;
using wk::camera::SettingGroup;
using wk::camera::TestCamera;
using wk::camera::VideoFormat;

// Plays both the devices and the user around a CaptureControl, then checks its state, its size,
// its messages and the files it writes. Before each test, init() sets up fresh cameras_ and
// prompts_. A test with its own devices calls useCameras() before building a control, because the
// control is handed the source when it is constructed. Connecting opens a test camera, whose
// pointer comes back through a callback into opened_, so the test can watch its frames or make it
// fail. Dialog tests arm onNextDialog() first and then call the Show method, which blocks until
// the dialog closes.
Q_DECLARE_METATYPE(QList<VideoFormat>)

namespace {

// The defaults, 30 frames a second of YUYV, let a test name only what matters to it. The rate
// comes before the pixel name here, though the struct takes them the other way round.
VideoFormat fmt(int w, int h, double fps = 30, const char* pixels = "YUYV") {
    return {QSize(w, h), QString::fromLatin1(pixels), fps};
}

// Runs 'act' on the first modal dialog that opens, once it is shown.
template <typename Dialog>
void onNextDialog(std::function<void(Dialog*)> act) {
    // Must be armed before the call that opens the dialog: that call blocks, and the timer fires
    // from the dialog's own event loop. The timer has no parent and is freed only once it finds a
    // dialog of this type, so one has to follow.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        // While no modal widget is open, or one of another type is, the cast gives null and
        // polling goes on.
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            // Stopped before 'act' runs, so events processed inside 'act' cannot trigger it a
            // second time. The deletion is deferred because this lambda, with its copy of 'act',
            // belongs to the timer's connection and is still running.
            poll->stop();
            poll->deleteLater();
            act(dialog);
        }
    });
    poll->start(10);
}

}  // namespace

class TestCaptureControl : public QObject {
    Q_OBJECT

private:
    // Not owned. It is the camera opened last, and it dangles once the control has let its source
    // go; a test that looks at the device after that needs a QPointer.
    TestCamera* opened_ = nullptr;
    // One folder for the whole run, so a file written by one test or data row is still there for
    // the next.
    QTemporaryDir dir_;
    // What the controls of a test are made with: the system's cameras unless the test
    // gives its own, and scripted answers to their messages.
    std::shared_ptr<wk::camera::CameraSource> cameras_;
    // Kept here as well as in the control, so a test can look afterwards at which messages were
    // shown.
    std::shared_ptr<wk::test::PromptScript> prompts_;

    // Replaces the source made by init(), so it has no effect on a control that already exists. An
    // empty list stands for a machine without cameras.
    void useCameras(const QList<TestCamera::Options>& cameras) {
        opened_ = nullptr;
        // The list is captured by value, since callers pass a temporary that may be gone when the
        // source calls this function.
        cameras_ = std::make_shared<wk::camera::CameraSource>([cameras, this] {
            return wk::camera::testDevices(cameras, [this](TestCamera* c) { opened_ = c; });
        });
    }

private slots:
    // Qt Test runs this before every test function and every data row, so neither camera lists nor
    // recorded messages carry over.
    void init() {
        cameras_ = std::make_shared<wk::camera::CameraSource>(wk::camera::systemDevices);
        prompts_ = std::make_shared<wk::test::PromptScript>();
    }

    void systemCamerasAreListedAsQtSeesThem() {
        CaptureControl control(cameras_, prompts_);
        const auto cameras = QMediaDevices::videoInputs();
        QCOMPARE(control.NumDevices(), cameras.size());
        // Without any camera this loop checks nothing, and the Connect call below becomes
        // Connect(0), which must still throw.
        for (int i = 0; i < cameras.size(); ++i) {
            QCOMPARE(control.DeviceName(i), cameras.at(i).description());
        }
        // One past the list is never a device.
        QVERIFY_THROWS_EXCEPTION(CaptureError, control.Connect(control.NumDevices()));
        QCOMPARE(control.DeviceIndex(), -1);
    }

    void frameCaptureWithoutDeviceFailsAndWritesNothing() {
        // Set explicitly, because the system source from init() could find a real camera.
        useCameras({});
        CaptureControl control(cameras_, prompts_);
        QCOMPARE(control.NumDevices(), 0);
        control.setFrameFile(dir_.filePath(QStringLiteral("none.jpg")));
        QVERIFY_THROWS_EXCEPTION(CaptureError, control.CaptureFrame());
        QVERIFY(!QFile::exists(control.FrameFile()));
        QVERIFY(!control.HasDlgVideoFormat());
        QVERIFY(!control.HasDlgVideoSource());
        QVERIFY(!control.HasDlgVideoDisplay());
    }

    void connectTakesTheVideoSizeAndPreviewFollows() {
        TestCamera::Options cam;
        cam.formats = {fmt(640, 480), fmt(320, 240)};
        useCameras({cam});
        QWidget panel;
        panel.resize(1000, 800);
        // Owned by the panel, which deletes it on leaving the test.
        auto* control = new CaptureControl(cameras_, prompts_, &panel);
        panel.show();
        control->Connect(0);
        QCOMPARE(control->DeviceIndex(), 0);
        QCOMPARE(control->size(), QSize(640, 480));
        control->setPreview(true);
        control->setAutoStretch(CaptureControl::StretchPreview);
        // 800 by 600 has the same 4:3 shape as the 640 by 480 video, so the picture fills the
        // whole box with no side shortened.
        control->setPreviewHeight(600);
        control->setPreviewWidth(800);
        QCOMPARE(control->size(), QSize(800, 600));
        QCOMPARE(control->videoWidget()->geometry(), QRect(0, 0, 800, 600));
        QVERIFY(control->videoWidget()->isVisible());
        // Frames arrive through the event loop, so the check is retried while events are
        // processed. Asking for more than one shows that the stream continues after the first
        // picture.
        QTRY_VERIFY(opened_->framesDelivered() > 1);
        control->Disconnect();
        QCOMPARE(control->DeviceIndex(), -1);
        QVERIFY(!control->videoWidget()->isVisible());
    }

    void deviceThatCannotStartLeavesControlDisconnected() {
        TestCamera::Options cam;
        cam.failToStart = true;
        useCameras({cam});
        CaptureControl control(cameras_, prompts_);
        QVERIFY_THROWS_EXCEPTION(CaptureError, control.Connect(0));
        QCOMPARE(control.DeviceIndex(), -1);
        // The index alone is not enough: the source that failed to start must be gone too.
        QVERIFY(!control.source());
    }

    // The format dialog needs at least two formats to choose from, the other two at least one
    // setting of their group. Ids 1 and 2 alone give no source dialog, and id 4 alone gives no
    // display dialog.
    void dialogsAreOfferedExactlyWhenTheyHaveSomething_data() {
        QTest::addColumn<QList<VideoFormat>>("formats");
        QTest::addColumn<QList<int>>("settingIds");  // of TestCamera::defaultSettings()
        QTest::addColumn<bool>("format");
        QTest::addColumn<bool>("source");
        QTest::addColumn<bool>("display");
        const QList<VideoFormat> two = {fmt(640, 480), fmt(320, 240)};
        QTest::newRow("everything") << two << QList<int>{1, 2, 3, 4} << true << true << true;
        QTest::newRow("one format")
            << QList<VideoFormat>{fmt(640, 480)} << QList<int>{1, 3} << false << true << true;
        QTest::newRow("no source settings") << two << QList<int>{1, 2} << true << false << true;
        QTest::newRow("no picture settings") << two << QList<int>{4} << true << true << false;
        QTest::newRow("nothing") << QList<VideoFormat>{fmt(640, 480)} << QList<int>{} << false
                                 << false << false;
    }

    void dialogsAreOfferedExactlyWhenTheyHaveSomething() {
        QFETCH(QList<VideoFormat>, formats);
        QFETCH(QList<int>, settingIds);
        TestCamera::Options cam;
        cam.formats = formats;
        // Emptied first, so that the camera has just the settings named in the row, or none for an
        // empty id list.
        cam.settings.clear();
        for (const DeviceSetting& s : TestCamera::defaultSettings()) {
            if (settingIds.contains(int(s.id))) {
                cam.settings.append(s);
            }
        }
        useCameras({cam});
        CaptureControl control(cameras_, prompts_);
        control.Connect(0);
        QTEST(control.HasDlgVideoFormat(), "format");
        QTEST(control.HasDlgVideoSource(), "source");
        QTEST(control.HasDlgVideoDisplay(), "display");
    }

    void frameCaptureWritesJpegOfTheVideoSize_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("marker");
        QTest::newRow("baseline 640x480") << QSize(640, 480) << false << 0xC0;
        QTest::newRow("baseline 320x240") << QSize(320, 240) << false << 0xC0;
        QTest::newRow("progressive") << QSize(640, 480) << true << 0xC2;
    }

    void frameCaptureWritesJpegOfTheVideoSize() {
        QFETCH(QSize, size);
        QFETCH(bool, progressive);
        TestCamera::Options cam;
        cam.formats = {fmt(640, 480), fmt(320, 240)};
        useCameras({cam});
        CaptureControl control(cameras_, prompts_);
        control.Connect(0);
        // In the 640x480 rows this asks for the size the connection should already have; that has
        // to count as success too.
        QVERIFY(control.setVideoFormat({size, QStringLiteral("YUYV"), 30}));
        const QString path = dir_.filePath(QStringLiteral("frame.jpg"));
        // The rows share one path. Without this, a capture that wrote nothing could pass on the
        // picture of the row before.
        QFile::remove(path);
        control.setFrameFile(path);
        control.setSaveJPGLumFactor(0);
        control.setSaveJPGProgressive(progressive);
        control.CaptureFrame();
        const QByteArray bytes = wk::test::fileBytes(path);
        QTEST(wk::test::jpegFrameMarker(bytes), "marker");
        QImage written;
        QVERIFY(written.loadFromData(bytes, "JPEG"));
        QCOMPARE(written.size(), size);
        // The bars of the test picture survive: the left edge is near white.
        QVERIFY(qGray(written.pixel(2, 2)) > 200);
    }

    void failedFrameCaptureLeavesTheOldFileAndNoLeftovers() {
        TestCamera::Options cam;
        cam.failStills = true;
        useCameras({cam});
        // A folder of its own, so that the listing at the end shows only what this capture left
        // behind.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("captureme.jpg"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old picture");
        // Closed before the capture, so the old text is on disk and no open handle gets in the way
        // of replacing the file.
        old.close();
        CaptureControl control(cameras_, prompts_);
        control.Connect(0);
        control.setFrameFile(path);
        QVERIFY_THROWS_EXCEPTION(CaptureError, control.CaptureFrame());
        QCOMPARE(wk::test::fileBytes(path), QByteArray("old picture"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"captureme.jpg"});
    }

    void frameFileThatCannotBeWrittenFails() {
        useCameras({TestCamera::Options{}});
        CaptureControl control(cameras_, prompts_);
        control.Connect(0);
        // The camera itself works here, so the error has to come from writing the file. The
        // missing folder is not created on the way.
        control.setFrameFile(dir_.filePath(QStringLiteral("missing-folder/captureme.jpg")));
        QVERIFY_THROWS_EXCEPTION(CaptureError, control.CaptureFrame());
        QVERIFY(!QFile::exists(control.FrameFile()));
    }

    void refusedFormatKeepsThePreviousOne() {
        TestCamera::Options cam;
        cam.formats = {fmt(640, 480), fmt(1280, 720)};
        // The refused size is the one startFormat() would pick from this list, so the test also
        // relies on Connect ending at 640 by 480.
        cam.refusedSizes = {QSize(1280, 720)};
        useCameras({cam});
        CaptureControl control(cameras_, prompts_);
        control.Connect(0);
        QVERIFY(!control.setVideoFormat(fmt(1280, 720)));
        QCOMPARE(control.source()->format(), fmt(640, 480));
        QVERIFY(!control.setVideoFormat(fmt(99, 99)));  // not offered at all
    }

    void chosenFormatRefitsPreviewAndIsRememberedForTheRun() {
        TestCamera::Options cam;
        // The choice outlives the control, so this camera has a name that no other test uses.
        cam.name = QStringLiteral("Remembering Camera");
        // At 5 frames a second the larger format is passed over on connecting, which makes a
        // remembered choice distinguishable from the default one.
        cam.formats = {fmt(640, 480), fmt(1280, 720, 5)};
        useCameras({cam});
        {
            CaptureControl control(cameras_, prompts_);
            control.Connect(0);
            control.setAutoStretch(CaptureControl::StretchPreview);
            control.setPreviewHeight(480);
            control.setPreviewWidth(640);
            QCOMPARE(control.source()->format(), fmt(640, 480));
            QVERIFY(control.setVideoFormat(fmt(1280, 720, 5)));
            // 16:9 inside the 640x480 box the picture had.
            QCOMPARE(control.size(), QSize(640, 360));
        }
        // The first control is already destroyed at this point, so the format cannot come from its
        // state.
        CaptureControl next(cameras_, prompts_);
        next.Connect(0);
        QCOMPARE(next.source()->format(), fmt(1280, 720, 5));
    }

    void formatDialogAppliesTheChoiceAndReportsRefusal() {
        TestCamera::Options cam;
        cam.name = QStringLiteral("Dialog Camera");
        cam.formats = {fmt(640, 480), fmt(320, 240), fmt(1280, 720)};
        cam.refusedSizes = {QSize(1280, 720)};
        useCameras({cam});
        CaptureControl control(cameras_, prompts_);
        control.Connect(0);
        wk::test::PromptScript& prompts = *prompts_;

        onNextDialog<wk::camera::VideoFormatDialog>([](wk::camera::VideoFormatDialog* d) {
            QCOMPARE(d->formatList()->count(), 3);
            // Rows follow the order of the camera's formats: row 1 is 320 by 240, and row 2,
            // chosen further down, is the refused 1280 by 720.
            d->formatList()->setCurrentRow(1);
            d->accept();
        });
        control.ShowVideoFormatDlg();
        QCOMPARE(control.source()->format(), fmt(320, 240));
        QVERIFY(prompts.prompts().isEmpty());

        onNextDialog<wk::camera::VideoFormatDialog>([](wk::camera::VideoFormatDialog* d) {
            d->formatList()->setCurrentRow(2);
            d->accept();
        });
        control.ShowVideoFormatDlg();
        QCOMPARE(control.source()->format(), fmt(320, 240));
        // The accepted choice above added no message, so this one belongs to the refusal.
        QCOMPARE(prompts.prompts().size(), 1);
        QVERIFY(prompts.prompts().first().text.contains(QStringLiteral("1280 x 720")));
    }

    void settingsDialogAppliesLiveAndCancelPutsBack() {
        useCameras({TestCamera::Options{}});
        CaptureControl control(cameras_, prompts_);
        control.Connect(0);
        auto brightness = [&] {
            for (const DeviceSetting& s : control.source()->settings()) {
                if (s.id == 1) {
                    return s.value;
                }
            }
            // Matches neither 200 nor 128, so a missing setting fails the checks below.
            return -1;
        };
        onNextDialog<wk::camera::DeviceSettingsDialog>([&](wk::camera::DeviceSettingsDialog* d) {
            QVERIFY(!d->editorFor(3));  // a source setting is not on the display dialog
            qobject_cast<QSlider*>(d->editorFor(1))->setValue(200);
            // Read from the source while the dialog is still open, which shows the change is
            // applied before any accept.
            QCOMPARE(brightness(), 200);
            d->reject();
        });
        control.ShowVideoDisplayDlg();
        QCOMPARE(brightness(), 128);

        onNextDialog<wk::camera::DeviceSettingsDialog>([&](wk::camera::DeviceSettingsDialog* d) {
            QVERIFY(!d->editorFor(1));
            qobject_cast<QCheckBox*>(d->editorFor(3))->setChecked(false);
            d->accept();
        });
        control.ShowVideoSourceDlg();
        // The box edited id 3, found at index 2 of the camera's list; unchecked is stored as 0.
        QCOMPARE(control.source()->settings().at(2).value, 0);
    }

    void lostDeviceDisconnectsAndIsReported() {
        useCameras({TestCamera::Options{}});
        CaptureControl control(cameras_, prompts_);
        control.Connect(0);
        control.setPreview(true);
        QSignalSpy lost(&control, &CaptureControl::deviceLost);
        // No event loop runs between this call and the checks, so the report and the disconnection
        // must be finished when it returns.
        opened_->loseDevice(QStringLiteral("unplugged"));
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost.first().first().toString(), QStringLiteral("unplugged"));
        QCOMPARE(control.DeviceIndex(), -1);
        QVERIFY(!control.Preview());
        control.setFrameFile(dir_.filePath(QStringLiteral("lost.jpg")));
        QVERIFY_THROWS_EXCEPTION(CaptureError, control.CaptureFrame());
        // Connecting again works.
        control.Connect(0);
        QCOMPARE(control.DeviceIndex(), 0);
    }

    void deviceLostDuringAStillIsLetGoOnlyAfterIt() {
        TestCamera::Options cam;
        // The still takes 100 ms and the device goes during that wait, while CaptureFrame() is
        // still on the stack and using the source.
        cam.stillWaitMs = 100;
        cam.loseDuringStill = true;
        useCameras({cam});
        CaptureControl control(cameras_, prompts_);
        control.Connect(0);
        control.setPreview(true);
        QSignalSpy lost(&control, &CaptureControl::deviceLost);
        // Turns null when the camera is deleted, whereas opened_ would dangle and is overwritten
        // by the next connection.
        QPointer<TestCamera> device = opened_;
        bool capturing = false;
        bool deletedDuringStill = false;
        // Records whether the deletion fell inside the capture; once true, the flag stays true.
        connect(device.data(), &QObject::destroyed, this,
                [&] { deletedDuringStill = deletedDuringStill || capturing; });
        const QString path = dir_.filePath(QStringLiteral("lost-during-still.jpg"));
        control.setFrameFile(path);
        // As in the window, the capture runs from an event of the running loop.
        QString error;
        QEventLoop loop;
        // Qt carries out a deferred delete according to how deeply event loops are nested, so
        // calling CaptureFrame() directly from the test could behave differently from a call made
        // inside a running loop.
        QTimer::singleShot(0, &loop, [&] {
            capturing = true;
            // An exception must not pass through Qt's event loop. Catching it here also makes sure
            // that loop.quit() is reached.
            try {
                control.CaptureFrame();
            } catch (const CaptureError& e) {
                error = QString::fromUtf8(e.what());
            }
            capturing = false;
            loop.quit();
        });
        loop.exec();
        QVERIFY(!deletedDuringStill);
        QCOMPARE(error, QStringLiteral("the device was lost"));
        QCOMPARE(lost.size(), 1);
        // The signal carries the device's own reason, while the exception has the control's text,
        // so the two differ.
        QCOMPARE(lost.first().first().toString(),
                 QStringLiteral("the device was removed during a still"));
        QCOMPARE(control.DeviceIndex(), -1);
        QVERIFY(!control.source());
        QVERIFY(!QFile::exists(path));
        // The source does go once the capture is over, and the control connects again.
        QTRY_VERIFY(device.isNull());
        control.Connect(0);
        QCOMPARE(control.DeviceIndex(), 0);
    }

    void nextConnectionIsLaidOutAtItsOwnProportions_data() {
        QTest::addColumn<bool>("disconnectFirst");
        QTest::newRow("after Disconnect") << true;
        QTest::newRow("straight to the other device") << false;
    }

    void nextConnectionIsLaidOutAtItsOwnProportions() {
        QFETCH(bool, disconnectFirst);
        TestCamera::Options standard;
        standard.name = QStringLiteral("Standard Camera");
        standard.formats = {fmt(640, 480)};
        TestCamera::Options wide;
        wide.name = QStringLiteral("Wide Camera");
        wide.formats = {fmt(1280, 720)};
        useCameras({standard, wide});
        QWidget panel;
        panel.resize(1400, 1000);
        auto* control = new CaptureControl(cameras_, prompts_, &panel);
        panel.show();
        // As the window does: connect, then show the picture at a size fitted to the panel.
        control->Connect(0);
        control->setPreview(true);
        control->setAutoStretch(CaptureControl::StretchPreview);
        control->setPreviewHeight(750);
        control->setPreviewWidth(1000);
        QCOMPARE(control->size(), QSize(1000, 750));
        if (disconnectFirst) {
            control->Disconnect();
        }
        control->Connect(1);
        // Had the 1000 by 750 box been kept, the picture would be 1000 wide and about 562 high. A
        // new connection starts from its own video size, even with the preview already on.
        QCOMPARE(control->size(), QSize(1280, 720));
    }

    // Formats beyond 1920 by 1080 and slow ones are passed over while a better one exists; then
    // size decides, and after it the rate.
    void startFormatPrefersLargestFluentUpTo1080p_data() {
        QTest::addColumn<QList<VideoFormat>>("formats");
        QTest::addColumn<VideoFormat>("expected");
        QTest::newRow("vivid-like")
            << QList<VideoFormat>{fmt(320, 180), fmt(640, 480), fmt(1920, 1080), fmt(3840, 2160)}
            << fmt(1920, 1080);
        QTest::newRow("slow large")
            << QList<VideoFormat>{fmt(640, 480, 30), fmt(1280, 720, 5)} << fmt(640, 480, 30);
        // With nothing inside the limit the smaller picture wins: 3840 by 2160 is about 8.3
        // million pixels, 4000 by 3000 is 12 million.
        QTest::newRow("only huge")
            << QList<VideoFormat>{fmt(4000, 3000), fmt(3840, 2160)} << fmt(3840, 2160);
        QTest::newRow("faster of same size")
            << QList<VideoFormat>{fmt(640, 480, 15), fmt(640, 480, 30)} << fmt(640, 480, 30);
        // An empty list yields a default-constructed format, not an error.
        QTest::newRow("none") << QList<VideoFormat>{} << VideoFormat{};
    }

    void startFormatPrefersLargestFluentUpTo1080p() {
        QFETCH(QList<VideoFormat>, formats);
        // A static function of the list alone, so no control or camera is needed.
        QTEST(CaptureControl::startFormat(formats), "expected");
    }
};

Q_DECLARE_METATYPE(VideoFormat)

QTEST_MAIN(TestCaptureControl)
#include "tst_capturecontrol.moc"
