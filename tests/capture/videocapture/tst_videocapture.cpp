// The video still-capture window on a temporary drop folder, with software test cameras
// (or none): the request shown, the device list, the automatic connection and the preview
// size, Save with its picture and result, Cancel, device failures, and keys. The request
// and result handling on its own is tst_videocapturejob's.

#include "capture/VideoCapture.h"
#include "controls/TavroButtons.h"
#include "core/dates.h"
#include "core/log.h"
#include "platform/camera/capturecontrol.h"
#include "platform/camera/testcamera.h"
#include "platform/text/ansitext.h"
#include "tests/support/jpegmarkers.h"
#include "tests/support/testsupport.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using wk::camera::CaptureControl;
using wk::camera::TestCamera;
using wk::test::DropFolder;
using wk::test::PromptScript;
using wk::test::TestServices;

namespace {

// Fields other than the name keep the test camera's defaults. A test that needs a fault sets a
// flag such as failStills or failToStart on the returned copy before handing it to useCameras().
TestCamera::Options camera(const QString& name) {
    TestCamera::Options o;
    o.name = name;
    return o;
}

// Compares the result as decoded lines, with the line ending after the last one adding no empty
// entry: the bytes "date, text, Wound", each ended by CR LF, give three lines. Tests that care
// about the bytes themselves read the file directly.
QStringList resultLines(const DropFolder& drop, const QString& name) {
    return wk::text::splitLines(drop.readBytes(name));
}

}  // namespace

// Each test declares the drop folder first, then the services, then the window, so destruction
// runs the other way and the window goes while the folder and services still exist. The camera
// list has to be in place before the window is built, and so does the request file where a test
// has one. QtTest runs all the test functions on one object, which is why the one field here must
// be reset between them.
class TestVideoCapture : public QObject {
    Q_OBJECT

private:
    // Not owned. Filled in by the callback handed to testDevices(), so that a test can act on the
    // camera the window itself opened.
    TestCamera* lastOpened_ = nullptr;

    // Replaces the camera source in the services. The lambda keeps its own copy of the list
    // because it is called later, when the window looks for devices, and the caller's temporary
    // list is gone by then. An empty list stands for a computer without cameras.
    void useCameras(TestServices& services, const QList<TestCamera::Options>& cameras) {
        // Clears the pointer left by an earlier test, so a test that expects an opened camera
        // cannot pass on an old one.
        lastOpened_ = nullptr;
        services.services().cameras = std::make_shared<wk::camera::CameraSource>([cameras, this] {
            return wk::camera::testDevices(cameras, [this](TestCamera* c) { lastOpened_ = c; });
        });
    }

    // Shows the window and waits for its automatic connection to have run.
    static void showAndSettle(TVideoCaptureForm& form) {
        form.show();
        // QVERIFY and QTRY_VERIFY return from the function they stand in, which is this helper. A
        // failure here marks the test as failed, but the calling test still runs on.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The timer having stopped means that the automatic connection has been started, not that
        // it worked. Tests with a working camera therefore also wait for the button to read
        // "Disconnect".
        QTRY_VERIFY(!form.Timer1->isActive());
        QTRY_VERIFY(form.CmdConnect->isEnabled());
    }

private slots:
    // QtTest calls this before each test function and before each data row, so the log lines a
    // test reads from its drop folder are written while the log is on.
    void init() { wk::ActivityLog::instance().setEnabled(true); }
    void cleanup() { wk::ActivityLog::instance().setEnabled(false); }

    void showTakesTheRequest_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("categories");
        QTest::newRow("name and categories") << QByteArray("Smith John\r\nSkin\r\nWound\r\n")
                                             << "Smith John" << QStringList{"Skin", "Wound"};
        // The other ways a request may be written: tst_videocapturejob.
        QTest::newRow("empty file") << QByteArray() << "" << QStringList{};
    }

    void showTakesTheRequest() {
        QFETCH(QByteArray, request);
        DropFolder drop;
        TestServices services;
        // With no camera the window puts up its "no devices" prompt, which goes to the scripted
        // prompts and so does not hold up the test.
        useCameras(services, {});
        // Written before the window exists, so the request is there whenever the window comes to
        // read it.
        drop.writeBytes("captureme.msg", request);
        TVideoCaptureForm form(services);
        showAndSettle(form);
        // QTEST compares with the data column of that name in the current row, so the expected
        // name needs no QFETCH.
        QTEST(form.Edit1->text(), "name");
        QStringList items;
        for (int i = 0; i < form.CategoryCombo->count(); ++i) {
            items << form.CategoryCombo->itemText(i);
        }
        QTEST(items, "categories");
        // The categories are listed but none is chosen beforehand. A preselected first entry would
        // end up in the result without the user having picked it.
        QCOMPARE(form.CategoryCombo->currentText(), QString());
        // Showing the window takes the request: the file is deleted once read, so the same request
        // is not shown a second time.
        QVERIFY(!drop.exists("captureme.msg"));
        QCOMPARE(form.MaskEdit1->text(), wk::ShortDateText(QDate::currentDate()));
        QCOMPARE(form.PageControl1->currentIndex(), 1);  // "Preferences" first
        QCOMPARE(form.windowTitle(), QStringLiteral("Capture Image From Video Source"));
    }

    // Guards against a limit on the list's length. The file has 10001 lines, of which the first is
    // the name, so 10000 entries must remain, and the entry at index 9999 shows that neither order
    // nor end was lost.
    void tenThousandCategoriesAreAllListed() {
        DropFolder drop;
        TestServices services;
        useCameras(services, {});
        QStringList lines{"Patient"};
        for (int i = 0; i < 10000; ++i) {
            lines << QStringLiteral("Category %1").arg(i);
        }
        drop.writeRequest("captureme.msg", lines);
        TVideoCaptureForm form(services);
        showAndSettle(form);
        QCOMPARE(form.CategoryCombo->count(), 10000);
        QCOMPARE(form.CategoryCombo->itemText(9999), QStringLiteral("Category 9999"));
    }

    // A window opened with no request file comes up with empty fields, the same outcome as for an
    // empty file.
    void missingRequestStillShowsTheWindow() {
        DropFolder drop;
        TestServices services;
        useCameras(services, {});
        TVideoCaptureForm form(services);
        showAndSettle(form);
        QCOMPARE(form.Edit1->text(), QString());
        QCOMPARE(form.CategoryCombo->count(), 0);
    }

    // The prompts are counted step by step: one from the automatic connection, a second from
    // pressing Connect, a third from pressing Save. A prompt shown twice or left out breaks the
    // count at the step that caused it.
    void withoutDevicesConnectAndSaveAreRefusedClearly() {
        DropFolder drop;
        TestServices services;
        useCameras(services, {});
        PromptScript& prompts = services.prompts();
        drop.writeRequest("captureme.msg", {"Smith", "Skin"});
        TVideoCaptureForm form(services);
        showAndSettle(form);
        // The one entry is a message in the place of a device, so a count of 1 does not mean that
        // a device exists. The text has to be checked with it.
        QCOMPARE(form.Combo1->count(), 1);
        QCOMPARE(form.Combo1->itemText(0), QStringLiteral("No Capture Devices"));
        QCOMPARE(prompts.prompts().size(), 1);
        QCOMPARE(prompts.prompts().at(0).text,
                 QStringLiteral("No MCI capture devices are installed on this system"));
        // The caption with the ampersand is the one the window starts with. After a connection has
        // ended the button reads "Connect" without it, so the two captions tell "never connected"
        // from "disconnected".
        QCOMPARE(form.CmdConnect->text(), QStringLiteral("&Connect"));
        // The picture's place says why it stays empty, over the whole area.
        QVERIFY(form.PreviewNotice->isVisible());
        QVERIFY(form.PreviewNotice->text().startsWith(QStringLiteral("No camera was found")));
        QCOMPARE(form.PreviewNotice->geometry(), form.Panel1->rect());
        QVERIFY(!form.Capture1->isVisible());
        // Growing the window changes the panel's size, so a notice placed just once at the start
        // would now be too small. The comparison is retried because the new layout may arrive with
        // later events.
        form.resize(form.width() + 40, form.height() + 30);
        QTRY_COMPARE(form.PreviewNotice->geometry(), form.Panel1->rect());

        form.CmdConnect->click();
        QCOMPARE(prompts.prompts().size(), 2);

        // Save without a device is refused with a warning, leaves the window open and disables
        // Save.
        form.BitBtn1->click();
        QCOMPARE(prompts.prompts().size(), 3);
        QCOMPARE(prompts.prompts().at(2).kind, wk::ui::PromptKind::Warning);
        QVERIFY(prompts.prompts().at(2).text.contains(QStringLiteral("no capture device")));
        QVERIFY(form.isVisible());
        QVERIFY(!form.BitBtn1->isEnabled());
        // None of the three files may appear: a picture, a half-made result or a finished one
        // would each suggest a capture that never took place.
        for (const char* f : {"captureme.jpg", "captureme.tok", "captureme.ok"}) {
            QVERIFY2(!drop.exists(f), f);
        }
        QVERIFY(drop.logMessages().contains(
            QStringLiteral("CAPTURE - ERROR - The picture could not be saved - no capture device "
                           "is connected")));
    }

    void connectsToTheFirstDeviceAndFitsThePreview() {
        DropFolder drop;
        TestServices services;
        useCameras(services, {camera("First Camera"), camera("Second Camera")});
        PromptScript& prompts = services.prompts();
        TVideoCaptureForm form(services);
        // Sized before it is shown, so the automatic connection already finds the large panel when
        // it fits the preview.
        form.resize(1200, 900);
        showAndSettle(form);
        QCOMPARE(form.Combo1->count(), 2);
        QCOMPARE(form.Combo1->itemText(1), QStringLiteral("Second Camera"));
        QTRY_COMPARE(form.CmdConnect->text(), QStringLiteral("Disconnect"));
        // A connection that works is silent. Prompts are for refusals and failures.
        QVERIFY(prompts.prompts().isEmpty());
        QVERIFY(!form.PreviewNotice->isVisible());
        QCOMPARE(form.Capture1->DeviceIndex(), 0);
        QVERIFY(form.CmdFormat->isEnabled());
        QVERIFY(form.CmdSource->isEnabled());
        QVERIFY(form.CmdDisplay->isEnabled());
        // Compression stays unavailable even with a connected device, unlike the three other
        // settings buttons.
        QVERIFY(!form.CmdCompress->isEnabled());
        // The picture keeps 4:3 and fits the panel.
        const QSize panel = form.Panel1->size();
        const QSize preview(form.Capture1->PreviewWidth(), form.Capture1->PreviewHeight());
        // The expected size comes from the same function the window is expected to use, with 640
        // by 480 as the video size. The arithmetic itself is tested in tst_videocapturejob.
        QCOMPARE(preview, wk::capture::fitPreview(panel.width(), panel.height(), 640, 480));
        // The scale is a whole percentage, so rounding up can push the picture slightly over the
        // edge. Half a percent of 640 is 3.2 pixels and of 480 is 2.4, which the 5 pixels of slack
        // cover.
        QVERIFY(preview.width() <= panel.width() + 5 && preview.height() <= panel.height() + 5);
        QCOMPARE(form.Capture1->AutoStretch(), int(CaptureControl::StretchPreview));

        // The second device only after Disconnect and Connect.
        form.Combo1->setCurrentIndex(1);
        // Choosing another entry in the list does not switch a running connection, so the index
        // stays 0 until the button has been pressed twice.
        QCOMPARE(form.Capture1->DeviceIndex(), 0);
        form.CmdConnect->click();
        // Checked without waiting: connecting and disconnecting by the button are complete when
        // click() returns. The automatic connection runs from a timer, which is why it is waited
        // for above.
        QCOMPARE(form.CmdConnect->text(), QStringLiteral("Connect"));
        // An index of -1 means that no device is connected, and the settings buttons must be
        // disabled along with it.
        QCOMPARE(form.Capture1->DeviceIndex(), -1);
        for (QPushButton* b : {form.CmdFormat, form.CmdSource, form.CmdDisplay, form.CmdCompress}) {
            QVERIFY(!b->isEnabled());
        }
        form.CmdConnect->click();
        // The new connection takes the entry now selected in the list, index 1, and does not go
        // back to the first device.
        QCOMPARE(form.Capture1->DeviceIndex(), 1);
        QCOMPARE(form.CmdConnect->text(), QStringLiteral("Disconnect"));
    }

    void deviceWithoutSourceSettingsLeavesVideoSourceDisabled() {
        DropFolder drop;
        TestCamera::Options plain = camera("Plain Camera");
        plain.settings = {TestCamera::defaultSettings().first()};  // brightness only
        // With a single format there is nothing to choose, so the format button stays disabled
        // just as the source button does when brightness is the one setting. The display button
        // does not depend on either list.
        plain.formats = {plain.formats.first()};
        TestServices services;
        useCameras(services, {plain});
        TVideoCaptureForm form(services);
        showAndSettle(form);
        QTRY_COMPARE(form.CmdConnect->text(), QStringLiteral("Disconnect"));
        QVERIFY(!form.CmdSource->isEnabled());
        QVERIFY(!form.CmdFormat->isEnabled());
        QVERIFY(form.CmdDisplay->isEnabled());
        QVERIFY(!form.CmdCompress->isEnabled());
    }

    void saveWritesPictureAndResult() {
        DropFolder drop;
        TestServices services;
        useCameras(services, {camera("Camera")});
        PromptScript& prompts = services.prompts();
        drop.writeRequest("captureme.msg", {"Smith John", "Skin", "Wound"});
        TVideoCaptureForm form(services);
        showAndSettle(form);
        QTRY_COMPARE(form.CmdConnect->text(), QStringLiteral("Disconnect"));
        // The typed date must not reach the result. The field is set to a day in 2000, and the
        // first result line is still expected to be today's date.
        form.MaskEdit1->setText(QStringLiteral("01/01/2000"));
        form.Edit2->setText(QString::fromUtf8("Left forearm, café-au-lait"));
        // Index 1 is "Wound": the first line of the request is the name and not a category, so
        // "Skin" is index 0.
        form.CategoryCombo->setCurrentIndex(1);
        form.BitBtn1->click();

        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(prompts.prompts().isEmpty());
        const QString today = wk::ShortDateText(QDate::currentDate());
        QCOMPARE(resultLines(drop, "captureme.ok"),
                 (QStringList{today, QString::fromUtf8("Left forearm, café-au-lait"), "Wound"}));
        QVERIFY(drop.readBytes("captureme.ok").endsWith("Wound\r\n"));
        // The result is 8-bit text, with the accented e as the single byte E9. In UTF-8 it would
        // be the two bytes C3 A9, and this check would fail.
        QVERIFY(drop.readBytes("captureme.ok").contains("caf\xE9"));
        // The token file has been renamed and not copied, so it must be gone once the result
        // exists.
        QVERIFY(!drop.exists("captureme.tok"));
        const QByteArray jpeg = drop.readBytes("captureme.jpg");
        QCOMPARE(wk::test::jpegFrameMarker(jpeg), 0xC0);  // baseline
        QImage picture;
        QVERIFY(picture.loadFromData(jpeg, "JPEG"));
        QCOMPARE(picture.size(), QSize(640, 480));
        // The result is written and closed under the token name before the rename. A program
        // waiting for captureme.ok therefore finds it complete and never half written.
        QVERIFY(wk::test::containsInOrder(
            drop.logMessages(),
            {"CAPTURE - opening captureme.tok", "CAPTURE - writing to captureme.tok",
             "CAPTURE - written to captureme.tok", "CAPTURE - closed captureme.tok",
             "CAPTURE - renamed captureme.tok to captureme.ok"}));
        // The device is let go when the window closes.
        QCOMPARE(form.Capture1->DeviceIndex(), -1);
    }

    void typedCategoryAndEmptyDescriptionAreWritten() {
        DropFolder drop;
        TestServices services;
        useCameras(services, {camera("Camera")});
        drop.writeRequest("captureme.msg", {"Jones"});
        TVideoCaptureForm form(services);
        showAndSettle(form);
        QTRY_COMPARE(form.CmdConnect->text(), QStringLiteral("Disconnect"));
        // The request lists no categories here, so the typed text has to be taken from the edit
        // field and not from a list entry.
        form.CategoryCombo->setEditText(QStringLiteral("Dermoscopy"));
        form.BitBtn1->click();
        // An empty description still takes up its line. Without it the category would move up to
        // the second line and be read as the description.
        QCOMPARE(resultLines(drop, "captureme.ok"),
                 (QStringList{wk::ShortDateText(QDate::currentDate()), "", "Dermoscopy"}));
    }

    void failedFrameCaptureWritesNoResultAndKeepsSaveDisabled() {
        DropFolder drop;
        TestCamera::Options broken = camera("Broken Camera");
        // The camera connects normally and fails at the still itself, so the test reaches the part
        // of Save that comes after the check for a device.
        broken.failStills = true;
        TestServices services;
        useCameras(services, {broken});
        PromptScript& prompts = services.prompts();
        TVideoCaptureForm form(services);
        showAndSettle(form);
        QTRY_COMPARE(form.CmdConnect->text(), QStringLiteral("Disconnect"));
        form.BitBtn1->click();
        QVERIFY(form.isVisible());
        // Save stays disabled after a failure while the window remains open, so a second press
        // cannot follow at once.
        QVERIFY(!form.BitBtn1->isEnabled());
        QCOMPARE(prompts.prompts().size(), 1);
        QVERIFY(prompts.prompts().first().text.startsWith(
            QStringLiteral("The picture could not be saved")));
        for (const char* f : {"captureme.jpg", "captureme.tok", "captureme.ok"}) {
            QVERIFY2(!drop.exists(f), f);
        }
        // The token file was not even opened. The picture is taken first, and when that fails the
        // result is not begun.
        QVERIFY(!drop.logMessages().contains(QStringLiteral("CAPTURE - opening captureme.tok")));
    }

    void deviceThatCannotBeOpenedIsReported() {
        DropFolder drop;
        TestCamera::Options busy = camera("Busy Camera");
        busy.failToStart = true;
        TestServices services;
        useCameras(services, {busy});
        PromptScript& prompts = services.prompts();
        TVideoCaptureForm form(services);
        showAndSettle(form);
        // The failure comes from the automatic connection, so its prompt is waited for and not
        // expected at once.
        QTRY_COMPARE(prompts.prompts().size(), 1);
        // The search is case-sensitive, so the device name "Busy Camera" does not satisfy it. The
        // message must give the reason in its own words.
        QVERIFY(prompts.prompts().first().text.contains(QStringLiteral("busy")));
        QCOMPARE(form.CmdConnect->text(), QStringLiteral("&Connect"));
        // The button stays enabled after a failed attempt, so the user can try again when the
        // device is free.
        QVERIFY(form.CmdConnect->isEnabled());
        QCOMPARE(form.Capture1->DeviceIndex(), -1);
    }

    void lostDeviceDisconnectsTheWindow() {
        DropFolder drop;
        TestServices services;
        useCameras(services, {camera("Camera")});
        PromptScript& prompts = services.prompts();
        TVideoCaptureForm form(services);
        showAndSettle(form);
        QTRY_COMPARE(form.CmdConnect->text(), QStringLiteral("Disconnect"));
        // Stops the test here if no camera was reported, before the pointer is used on the next
        // line.
        QVERIFY(lastOpened_);
        // Stands for the device being unplugged. The window has reacted by the time this returns,
        // since the caption and buttons are checked straight afterwards.
        lastOpened_->loseDevice(QStringLiteral("the device was removed"));
        QCOMPARE(form.CmdConnect->text(), QStringLiteral("Connect"));
        QVERIFY(!form.CmdFormat->isEnabled());
        QCOMPARE(prompts.prompts().size(), 1);
        QVERIFY(drop.logMessages().contains(
            QStringLiteral("CAPTURE - ERROR - capture device lost - the device was removed")));
        // Connecting again brings it back, and Save works.
        form.CmdConnect->click();
        QCOMPARE(form.CmdConnect->text(), QStringLiteral("Disconnect"));
        // No request file was written in this test, so this also shows that Save does not need
        // one.
        form.BitBtn1->click();
        QVERIFY(drop.exists("captureme.ok"));
    }

    void cancelAndEscapeLeaveNoResult_data() {
        QTest::addColumn<bool>("useEscape");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("Esc key") << true;
    }

    void cancelAndEscapeLeaveNoResult() {
        QFETCH(bool, useEscape);
        DropFolder drop;
        TestServices services;
        useCameras(services, {camera("Camera")});
        drop.writeRequest("captureme.msg", {"Smith"});
        TVideoCaptureForm form(services);
        showAndSettle(form);
        QTRY_COMPARE(form.CmdConnect->text(), QStringLiteral("Disconnect"));
        // Put there after the window has opened, so that its absence at the end is due to Cancel
        // and not to some clearing up at the start.
        drop.writeBytes("captureme.jpg", "left over");
        if (useEscape) {
            form.Edit2->setFocus();
            // The key goes to the field that has the focus, as it would from the keyboard, and has
            // to find its way from there to the window's Cancel.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            form.BitBtn2->click();
        }
        QVERIFY(!form.isVisible());
        for (const char* f : {"captureme.jpg", "captureme.tok", "captureme.ok"}) {
            QVERIFY2(!drop.exists(f), f);
        }
        QCOMPARE(form.Capture1->DeviceIndex(), -1);
    }

    void cancelEscapeOrCloseDuringSaveLetTheSaveFinish_data() {
        QTest::addColumn<QString>("press");
        QTest::newRow("Cancel button") << "cancel";
        QTest::newRow("Esc key") << "escape";
        QTest::newRow("title bar close") << "close";
    }

    // Save is one call to click(), so the press has to come from a timer that fires inside it.
    // That works because the window handles events while the result is being committed. Whatever
    // is pressed then, the save must finish and the window must close once, as accepted.
    void cancelEscapeOrCloseDuringSaveLetTheSaveFinish() {
        QFETCH(QString, press);
        DropFolder drop;
        TestServices services;
        useCameras(services, {camera("Camera")});
        drop.writeRequest("captureme.msg", {"Smith"});
        TVideoCaptureForm form(services);
        showAndSettle(form);
        QTRY_COMPARE(form.CmdConnect->text(), QStringLiteral("Disconnect"));
        QApplication::setActiveWindow(&form);
        form.Edit2->setFocus();
        // Attached before Save so that it counts each time the window finishes. A cancel carried
        // out during the save would show up as a second signal or as a rejected result.
        QSignalSpy finished(&form, &QDialog::finished);
        // The press comes while the result is being committed.
        bool pressed = false;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, this, [&] {
            // The token file exists only between the opening and the rename, so its presence marks
            // the moment at which the press should come. The interval of 5 ms is short in order
            // not to miss it.
            if (pressed || !drop.exists("captureme.tok")) {
                return;
            }
            // Set before the press, because the press may itself handle events and let the timer
            // fire again. Otherwise a second press could follow from within the first.
            pressed = true;
            if (press == QLatin1String("cancel")) {
                form.BitBtn2->click();
            } else if (press == QLatin1String("escape")) {
                QWidget* focused = QApplication::focusWidget();
                QTest::keyClick(focused ? focused : form.Edit2, Qt::Key_Escape);
            } else {
                form.close();
            }
        });
        poll.start();
        form.BitBtn1->click();
        poll.stop();
        // Without this check the test would also pass if the save were over before the timer had
        // fired, and it would have shown nothing.
        QVERIFY(pressed);
        QVERIFY(!form.isVisible());
        // Exactly one finish, with Accepted: the press neither closes the window early nor turns
        // the result into a rejection.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QVERIFY(drop.exists("captureme.jpg"));
        QVERIFY(drop.exists("captureme.ok"));
        QVERIFY(!drop.exists("captureme.tok"));
        QCOMPARE(form.Capture1->DeviceIndex(), -1);
    }

    void enterInAFieldMovesOnAndNeverSaves() {
        DropFolder drop;
        TestServices services;
        useCameras(services, {camera("Camera")});
        drop.writeRequest("captureme.msg", {"Smith", "Skin"});
        TVideoCaptureForm form(services);
        showAndSettle(form);
        QTRY_COMPARE(form.CmdConnect->text(), QStringLiteral("Disconnect"));
        QApplication::setActiveWindow(&form);
        form.Edit1->setFocus();
        // Return is the main key and the Enter used further down is the keypad key. Qt reports
        // them as different keys, so both are tried.
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), form.MaskEdit1);
        form.Edit2->setFocus();
        QTest::keyClicks(form.Edit2, QStringLiteral("note"));
        QTest::keyClick(form.Edit2, Qt::Key_Return);
        QVERIFY(QApplication::focusWidget() != form.Edit2);
        form.CategoryCombo->setFocus();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("New"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        // An editable QComboBox by default adds typed text to its list on Enter. The count must
        // stay at the one category from the request.
        QCOMPARE(form.CategoryCombo->count(), 1);  // nothing added to the list
        // Gives an action that was merely queued by the key time to run, so a delayed save would
        // be caught by the checks below.
        QTest::qWait(50);
        QVERIFY(form.isVisible());
        QVERIFY(!drop.exists("captureme.ok"));
        QVERIFY(!drop.exists("captureme.jpg"));
    }

    void nameFieldCapitalisesWordStarts_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("first and surname") << "john smith"
                                           << "John Smith";
        // Just the first letter of a word is changed. The capitals typed later in the word stay,
        // so "mcdONALD" keeps its "DONALD" as it was.
        QTest::newRow("middle of word as typed") << "mcdONALD"
                                                 << "McdONALD";
        // A blank starts a new word even after another blank: the b follows the second of two
        // blanks and becomes B.
        QTest::newRow("after two blanks") << "a  b"
                                          << "A  B";
        QTest::newRow("hyphen does not start a word") << "anne-marie"
                                                      << "Anne-marie";
        // A letter after a digit is not a word start, so "1st" and "2nd" stay small, while "floor"
        // follows a blank and gets its capital.
        QTest::newRow("digits pass") << "1st 2nd floor"
                                     << "1st 2nd Floor";
    }

    void nameFieldCapitalisesWordStarts() {
        QFETCH(QString, typed);
        DropFolder drop;
        TestServices services;
        useCameras(services, {});
        TVideoCaptureForm form(services);
        showAndSettle(form);
        form.Edit1->clear();
        form.Edit1->setFocus();
        // Sent as single key presses, since the capital is decided as each character is typed.
        // Setting the text in one go would not exercise that.
        QTest::keyClicks(form.Edit1, typed);
        QTEST(form.Edit1->text(), "shown");
    }

    void nameFieldCapitalisesAtCaretNotAtEnd() {
        DropFolder drop;
        TestServices services;
        useCameras(services, {});
        drop.writeRequest("captureme.msg", {"Smith"});
        TVideoCaptureForm form(services);
        showAndSettle(form);
        // With the caret at 0 the j is a word start, although the text already ends in "Smith". A
        // rule that looked at the end of the text would see the h there and leave the j small.
        form.Edit1->setCursorPosition(0);
        QTest::keyClicks(form.Edit1, QStringLiteral("john "));
        QCOMPARE(form.Edit1->text(), QStringLiteral("John Smith"));
    }
};

QTEST_MAIN(TestVideoCapture)
#include "tst_videocapture.moc"
