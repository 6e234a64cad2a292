// The HID controller and the joystick against real virtual devices: uhid devices seen
// through hidraw, a USB HID gadget on the dummy host controller (USB string descriptors),
// and a uinput joystick through joydev. Runs in the device guest; skips elsewhere.

#include "platform/hid/hidcontroller.h"
#include "platform/hid/joystick.h"
#include "tests/support/hiddescriptors.h"
#include "tests/vm/support/virtualdevices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

using wk::hid::HidController;
using wk::hid::HidDevice;
using wk::hid::Joystick;
using wk::test::bytes;
using wk::test::EffectiveUser;
using wk::test::SlowUdevRules;
using wk::test::UdevHidrawEvents;
using wk::test::UhidDevice;
using wk::test::UinputJoystick;
using wk::test::UsbHidGadget;

namespace {

const QByteArray kWithIds = wk::test::descriptorWithReportIds();
const QByteArray kNoIds = wk::test::descriptorWithoutReportIds();
const QByteArray kLongOutput = wk::test::descriptorWithLongOutput();

UhidDevice::Description description(const QString& name, const QString& serial, quint16 vendor,
                                    quint16 product, const QByteArray& descriptor) {
    return wk::test::uhidDescription(name, vendor, product, descriptor, serial);
}

// Takes every device the controller has left and returns the one with these ids.
std::shared_ptr<HidDevice> takeDevice(HidController& controller, quint16 vendor, quint16 product) {
    std::shared_ptr<HidDevice> wanted;
    while (std::shared_ptr<HidDevice> device = controller.takeNextDevice()) {
        if (device->vendorId() == vendor && device->productId() == product) {
            wanted = device;
        }
    }
    return wanted;
}

// Waits (processing events) until the controller has handed out a device of this vendor
// for each product id; the devices in the order of the ids (null for one that never came).
std::vector<std::shared_ptr<HidDevice>> waitForDevices(HidController& controller, quint16 vendor,
                                                       const std::vector<quint16>& products,
                                                       int timeoutMs = 10000) {
    std::vector<std::shared_ptr<HidDevice>> found(products.size());
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(timeoutMs) &&
           std::any_of(found.begin(), found.end(), [](const auto& d) { return !d; })) {
        while (std::shared_ptr<HidDevice> device = controller.takeNextDevice()) {
            for (size_t i = 0; i < products.size(); ++i) {
                if (device->vendorId() == vendor && device->productId() == products[i]) {
                    found[i] = device;
                }
            }
        }
        QTest::qWait(20);
    }
    return found;
}

std::shared_ptr<HidDevice> waitForDevice(HidController& controller, quint16 vendor, quint16 product,
                                         int timeoutMs = 10000) {
    return waitForDevices(controller, vendor, {product}, timeoutMs).front();
}

// Catches what escapes an event handler and keeps its text, as the program's exception
// logger does (there it is logged).
class CatchingApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QCoreApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            caught << QString::fromUtf8(e.what());
            return false;
        }
    }
    QStringList caught;
};

int threadCount() {
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

// What a handler saw of one report.
struct Seen {
    quint8 reportId;
    QByteArray data;
    bool onUiThread;
};

}  // namespace

class TestHidVm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // It plugs in devices (a joystick, a USB gadget): never on a real machine.
        if (!qEnvironmentVariableIsSet("WATCHKEEP_IN_GUEST")) {
            QSKIP("this test plugs in virtual devices and runs only in the device guest");
        }
        if (!QFile::exists(QStringLiteral("/dev/uhid"))) {
            QFAIL("no /dev/uhid in the guest: the uhid module did not load");
        }
    }

    void enumeratesEachDeviceOnce_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<int>("outputLength");
        QTest::newRow("report ids, serial") << "Probe Dictation Mic"
                                            << "SN-0815" << 0x0911 << 0x0c1c << kWithIds << 9;
        QTest::newRow("no report ids, no serial") << "SpeechMike Air"
                                                  << "" << 0x0911 << 0x0c1d << kNoIds << 17;
        QTest::newRow("output report over 65 bytes")
            << "DirectRec DR Series"
            << "" << 0x07b4 << 0x0254 << kLongOutput << 101;
    }

    void enumeratesEachDeviceOnce() {
        QFETCH(QString, name);
        QFETCH(QString, serial);
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(QByteArray, descriptor);
        QFETCH(int, outputLength);
        UhidDevice uhid(description(name, serial, vendor, product, descriptor));
        QTest::qWait(300);
        auto controller = wk::hid::createHidController();
        QSignalSpy changes(controller.get(), &HidController::deviceChange);
        // The first notification comes through the event loop, not from the constructor.
        QCOMPARE(changes.size(), 0);
        QVERIFY(changes.wait(5000));
        std::shared_ptr<HidDevice> device = takeDevice(*controller, vendor, product);
        QVERIFY(device);
        QVERIFY(!controller->takeNextDevice());
        QCOMPARE(device->productString(), name);
        QCOMPARE(device->serialNumberString(), serial);
        QCOMPARE(device->outputReportLength(), outputLength);
        QVERIFY(device->attached());
        QVERIFY(device->openedReadWrite());
        // A uhid device has no USB device behind it.
        QCOMPARE(device->indexedString(1), QString());
        // hidraw gives no version for a device without a USB device behind it.
        QCOMPARE(device->versionNumber(), quint16(0));
    }

    void plugAndUnplugAreDeviceChanges() {
        auto controller = wk::hid::createHidController();
        QSignalSpy changes(controller.get(), &HidController::deviceChange);
        QVERIFY(changes.wait(5000));
        while (controller->takeNextDevice()) {
        }
        auto uhid =
            std::make_unique<UhidDevice>(description("Plug Test", "", 0x0911, 0x0c20, kWithIds));
        QVERIFY(changes.wait(5000));
        std::shared_ptr<HidDevice> device = takeDevice(*controller, 0x0911, 0x0c20);
        QVERIFY(device);
        QVERIFY(device->attached());
        const int before = changes.size();
        uhid.reset();
        QTRY_VERIFY_WITH_TIMEOUT(changes.size() > before, 5000);
        QVERIFY(!device->attached());
        QVERIFY(!device->openedReadWrite());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 device->writeOutputReport(QByteArray(9, '\x02')));
        QVERIFY(!controller->takeNextDevice());
    }

    // The udev daemon announces a node once its rules have run, a second or more after the
    // kernel made it on a busy machine. A node this user can already open is taken at the
    // kernel's event; one it cannot open yet (root's mode until the rules give access)
    // waits for the daemon's event, and then opens. Either way the node is one device
    // change when it comes, and a listed device one when it goes.
    void nodesAreTakenAtOnceWhereTheyCanBeOpened_data() {
        QTest::addColumn<uint>("uid");
        QTest::addColumn<int>("bus");
        QTest::addColumn<int>("product");
        QTest::addColumn<bool>("beforeUdev");
        constexpr int usb = 0x03, virtualBus = 0x06;
        QTest::newRow("root: at the kernel's event") << 0u << usb << 0x0c40 << true;
        QTest::newRow("a user who cannot open it yet: at udev's event")
            << 1000u << usb << 0x0c41 << false;
        QTest::newRow("root, a node hidapi does not list") << 0u << virtualBus << 0x0c42 << true;
        QTest::newRow("a user, a node hidapi does not list")
            << 1000u << virtualBus << 0x0c43 << false;
    }

    void nodesAreTakenAtOnceWhereTheyCanBeOpened() {
        QFETCH(uint, uid);
        QFETCH(int, bus);
        QFETCH(int, product);
        QFETCH(bool, beforeUdev);
        std::unique_ptr<SlowUdevRules> slow;
        std::unique_ptr<UdevHidrawEvents> udevEvents;
        try {
            slow = std::make_unique<SlowUdevRules>(3);
            udevEvents = std::make_unique<UdevHidrawEvents>(0x0911, product);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        auto controller = wk::hid::createHidController();
        QSignalSpy changes(controller.get(), &HidController::deviceChange);
        QVERIFY(changes.wait(5000));
        while (controller->takeNextDevice()) {
        }
        int udevAddsAtChange = -1;
        connect(controller.get(), &HidController::deviceChange, this, [&] {
            if (udevAddsAtChange < 0) {
                udevAddsAtChange = udevEvents->count("add");
            }
        });
        UhidDevice::Description plugged =
            description("Slow Udev", "", 0x0911, product, wk::test::vendorDescriptor(8, 8));
        plugged.bus = static_cast<quint16>(bus);
        // Made as root (/dev/uhid is root's); its events are handled as the user.
        auto uhid = std::make_unique<UhidDevice>(plugged);
        const EffectiveUser user(uid);
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 15000);
        QCOMPARE(udevAddsAtChange == 0, beforeUdev);
        QTRY_COMPARE_WITH_TIMEOUT(udevEvents->count("add"), 1, 15000);
        QTest::qWait(500);
        QCOMPARE(changes.size(), 2);
        std::shared_ptr<HidDevice> device = controller->takeNextDevice();
        if (bus == 0x03) {
            QVERIFY(device);
            QCOMPARE(device->productId(), quint16(product));
            QVERIFY(device->openedReadWrite());
        } else {
            QVERIFY(!device);
        }
        uhid.reset();
        QTRY_COMPARE_WITH_TIMEOUT(udevEvents->count("remove"), 1, 15000);
        QTest::qWait(500);
        QCOMPARE(changes.size(), device ? 3 : 2);
    }

    void reportsArriveInOrderOnTheUiThread_data() {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<bool>("withIds");
        QTest::newRow("report ids") << kWithIds << true;
        QTest::newRow("no report ids: the 0 id is put back") << kNoIds << false;
    }

    void reportsArriveInOrderOnTheUiThread() {
        QFETCH(QByteArray, descriptor);
        QFETCH(bool, withIds);
        UhidDevice uhid(description("Order Test", "", 0x0911, 0x0c21, descriptor));
        auto controller = wk::hid::createHidController();
        std::shared_ptr<HidDevice> device = waitForDevice(*controller, 0x0911, 0x0c21);
        QVERIFY(device);
        std::vector<Seen> seen;
        device->setNumInputBuffers(128);
        device->setDataHandler([&](HidDevice& from, quint8 id, const QByteArray& data) {
            QCOMPARE(&from, device.get());
            seen.push_back({id, data, QThread::currentThread() == qApp->thread()});
        });
        const int dataBytes = withIds ? 8 : 16;
        constexpr int kReports = 40;
        for (int i = 0; i < kReports; ++i) {
            QByteArray data(dataBytes, '\0');
            data[0] = static_cast<char>(i);
            data[dataBytes - 1] = static_cast<char>(0xA0 + i);
            uhid.sendInput(withIds ? QByteArray(1, '\x01') + data : data);
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), size_t(kReports), 10000);
        for (int i = 0; i < kReports; ++i) {
            QCOMPARE(seen[i].reportId, quint8(withIds ? 1 : 0));
            QCOMPARE(seen[i].data.size(), dataBytes);
            QCOMPARE(seen[i].data[0], char(i));
            QCOMPARE(quint8(seen[i].data[dataBytes - 1]), quint8(0xA0 + i));
            QVERIFY(seen[i].onUiThread);
        }
    }

    // A handler that runs a nested event loop (as the program's waits do) is never entered
    // again, by the same device or another one; the reports that arrive meanwhile follow in
    // order once it returns.
    void nestedEventLoopDoesNotReenter() {
        UhidDevice first(description("Nested A", "", 0x0911, 0x0c22, kWithIds));
        UhidDevice second(description("Nested B", "", 0x0911, 0x0c23, kWithIds));
        auto controller = wk::hid::createHidController();
        const auto devices = waitForDevices(*controller, 0x0911, {0x0c22, 0x0c23});
        const std::shared_ptr<HidDevice>& a = devices[0];
        const std::shared_ptr<HidDevice>& b = devices[1];
        QVERIFY(a && b);
        int depth = 0;
        int deepest = 0;
        QStringList order;
        int seenDuringNestedLoop = -1;
        auto handler = [&](HidDevice& from, quint8, const QByteArray& data) {
            ++depth;
            deepest = std::max(deepest, depth);
            order << QStringLiteral("%1%2").arg(&from == a.get() ? "a" : "b").arg(int(data[0]));
            if (order.size() == 1) {
                first.sendInput(bytes({1, 2, 0, 0, 0, 0, 0, 0, 0}));
                second.sendInput(bytes({1, 7, 0, 0, 0, 0, 0, 0, 0}));
                first.sendInput(bytes({1, 3, 0, 0, 0, 0, 0, 0, 0}));
                QElapsedTimer clock;
                clock.start();
                while (!clock.hasExpired(400)) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                }
                seenDuringNestedLoop = order.size();
            }
            --depth;
        };
        a->setDataHandler(handler);
        b->setDataHandler(handler);
        first.sendInput(bytes({1, 1, 0, 0, 0, 0, 0, 0, 0}));
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 5000);
        QCOMPARE(seenDuringNestedLoop, 1);
        QCOMPARE(deepest, 1);
        QCOMPARE(order.first(), QStringLiteral("a1"));
        QVERIFY(order.indexOf("a2") < order.indexOf("a3"));
        QVERIFY(order.contains("b7"));
    }

    // A handler that fails (after a nested event loop, with another device's report
    // waiting) stops nothing: its failure goes to the application's error handling and the
    // reports that follow are handled.
    void aFailingHandlerStopsNothing() {
        auto* app = static_cast<CatchingApplication*>(QCoreApplication::instance());
        app->caught.clear();
        UhidDevice first(description("Failing A", "", 0x0911, 0x0c28, kWithIds));
        UhidDevice second(description("Failing B", "", 0x0911, 0x0c29, kWithIds));
        auto controller = wk::hid::createHidController();
        const auto devices = waitForDevices(*controller, 0x0911, {0x0c28, 0x0c29});
        QVERIFY(devices[0] && devices[1]);
        QStringList order;
        devices[0]->setDataHandler([&](HidDevice&, quint8, const QByteArray& data) {
            order << QStringLiteral("a%1").arg(int(data[0]));
            if (data[0] == 1) {
                second.sendInput(bytes({1, 7, 0, 0, 0, 0, 0, 0, 0}));
                QElapsedTimer clock;
                clock.start();
                while (!clock.hasExpired(300)) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                }
                throw std::runtime_error("handler failed");
            }
        });
        devices[1]->setDataHandler([&](HidDevice&, quint8, const QByteArray& data) {
            order << QStringLiteral("b%1").arg(int(data[0]));
        });
        first.sendInput(bytes({1, 1, 0, 0, 0, 0, 0, 0, 0}));
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 5000);
        QCOMPARE(order, (QStringList{"a1", "b7"}));
        QCOMPARE(app->caught, QStringList{"handler failed"});
        first.sendInput(bytes({1, 2, 0, 0, 0, 0, 0, 0, 0}));
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 5000);
        QCOMPARE(order.last(), QStringLiteral("a2"));
    }

    void outputReportsReachTheDevice_data() {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("reportId");
        QTest::newRow("report ids") << kWithIds << 9 << 2;
        QTest::newRow("no report ids") << kNoIds << 17 << 0;
        QTest::newRow("101 bytes") << kLongOutput << 101 << 3;
    }

    void outputReportsReachTheDevice() {
        QFETCH(QByteArray, descriptor);
        QFETCH(int, length);
        QFETCH(int, reportId);
        UhidDevice uhid(description("Light Test", "", 0x0911, 0x0c25, descriptor));
        auto controller = wk::hid::createHidController();
        std::shared_ptr<HidDevice> device = waitForDevice(*controller, 0x0911, 0x0c25);
        QVERIFY(device);
        QCOMPARE(device->outputReportLength(), length);
        QByteArray report(device->outputReportLength(), '\0');
        report[0] = static_cast<char>(reportId);
        report[1] = 0x02;
        report[2] = 0x0C;
        report[length - 1] = 0x55;
        device->writeOutputReport(report);
        std::optional<QByteArray> received = uhid.nextOutput(3000);
        QVERIFY(received);
        QCOMPARE(received->toHex(), report.toHex());
    }

    // Unplugged while being read: the thread ends, the dead object stays with its holder,
    // and the device plugged in again is a new object that reads again.
    void unplugEndsReadingAndReplugGivesANewDevice() {
        const int threadsBefore = threadCount();
        auto controller = wk::hid::createHidController();
        QSignalSpy changes(controller.get(), &HidController::deviceChange);
        auto uhid =
            std::make_unique<UhidDevice>(description("Replug", "R1", 0x0911, 0x0c26, kWithIds));
        std::shared_ptr<HidDevice> device = waitForDevice(*controller, 0x0911, 0x0c26);
        QVERIFY(device);
        int reports = 0;
        device->setDataHandler([&](HidDevice&, quint8, const QByteArray&) { ++reports; });
        QCOMPARE(threadCount(), threadsBefore + 1);
        uhid->sendInput(bytes({1, 1, 0, 0, 0, 0, 0, 0, 0}));
        QTRY_COMPARE_WITH_TIMEOUT(reports, 1, 5000);
        const int changesBefore = changes.size();
        uhid.reset();
        QTRY_VERIFY_WITH_TIMEOUT(changes.size() > changesBefore, 5000);
        QVERIFY(!device->attached());
        // A joined thread may linger in /proc for a moment after it has ended.
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 1000);

        uhid = std::make_unique<UhidDevice>(description("Replug", "R1", 0x0911, 0x0c26, kWithIds));
        std::shared_ptr<HidDevice> again = waitForDevice(*controller, 0x0911, 0x0c26);
        QVERIFY(again);
        QVERIFY(again != device);
        QVERIFY(again->attached());
        int newReports = 0;
        again->setDataHandler([&](HidDevice&, quint8, const QByteArray&) { ++newReports; });
        uhid->sendInput(bytes({1, 2, 0, 0, 0, 0, 0, 0, 0}));
        QTRY_COMPARE_WITH_TIMEOUT(newReports, 1, 5000);
        QCOMPARE(reports, 1);
        // Going away with a device being read leaves nothing running.
        controller.reset();
        QVERIFY(!again->attached());
        // A joined thread may linger in /proc for a moment after it has ended.
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 1000);
    }

    // The user-interface thread stops a reader that holds a report it cannot hand over
    // yet (no events are processed): no deadlock, and the report is not handled later.
    void stoppingAReaderWaitingToHandOver() {
        UhidDevice uhid(description("Stop Test", "", 0x0911, 0x0c27, kWithIds));
        auto controller = wk::hid::createHidController();
        std::shared_ptr<HidDevice> device = waitForDevice(*controller, 0x0911, 0x0c27);
        QVERIFY(device);
        const int threadsBefore = threadCount();
        int handled = 0;
        device->setDataHandler([&](HidDevice&, quint8, const QByteArray&) { ++handled; });
        QCOMPARE(threadCount(), threadsBefore + 1);
        uhid.sendInput(bytes({1, 1, 0, 0, 0, 0, 0, 0, 0}));
        QThread::msleep(300);  // the reader has the report and waits for the hand-over
        device->setDataHandler({});
        // A joined thread may linger in /proc for a moment after it has ended.
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 1000);
        QTest::qWait(200);
        QCOMPARE(handled, 0);
        // Reading starts again with a new handler.
        device->setDataHandler([&](HidDevice&, quint8, const QByteArray&) { ++handled; });
        uhid.sendInput(bytes({1, 2, 0, 0, 0, 0, 0, 0, 0}));
        QTRY_COMPARE_WITH_TIMEOUT(handled, 1, 5000);
    }

    // A real USB HID device: string descriptor 1 and the other strings come from the USB
    // device, reports travel both ways through usbhid.
    void usbDeviceGivesIndexedStrings() {
        UsbHidGadget::Description gadgetDescription;
        gadgetDescription.vendorId = 0x0911;
        gadgetDescription.productId = 0x0c30;
        gadgetDescription.version = 0x0213;
        gadgetDescription.manufacturer = QStringLiteral("SpeechMikeII");
        gadgetDescription.product = QStringLiteral("?");
        // The serial is the language list (US English, 0x0409): it counts as none.
        gadgetDescription.serial = QString(QChar(0x0409));
        gadgetDescription.configuration = QStringLiteral("Dictation");
        gadgetDescription.reportDescriptor = kNoIds;
        auto controller = wk::hid::createHidController();
        QVERIFY(QSignalSpy(controller.get(), &HidController::deviceChange).wait(5000));
        std::unique_ptr<UsbHidGadget> gadget;
        try {
            gadget = std::make_unique<UsbHidGadget>(gadgetDescription);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        std::shared_ptr<HidDevice> device = waitForDevice(*controller, 0x0911, 0x0c30, 20000);
        QVERIFY(device);
        QCOMPARE(device->productString(), QStringLiteral("?"));
        QCOMPARE(device->versionNumber(), quint16(0x0213));
        QCOMPARE(device->indexedString(1), QStringLiteral("SpeechMikeII"));
        QCOMPARE(device->serialNumberString(), QString());
        // The configuration string is no sysfs attribute: read with a control transfer.
        QString configuration;
        for (int index = 2; index < 8 && configuration.isEmpty(); ++index) {
            if (device->indexedString(index) == gadgetDescription.configuration) {
                configuration = gadgetDescription.configuration;
            }
        }
        QCOMPARE(configuration, gadgetDescription.configuration);
        QCOMPARE(device->outputReportLength(), 17);
        QVERIFY(device->openedReadWrite());

        QList<QByteArray> seen;
        device->setDataHandler([&](HidDevice&, quint8 id, const QByteArray& data) {
            seen << QByteArray(1, char(id)) + data;
        });
        QByteArray input(16, '\0');
        input[8] = 0x01;
        gadget->sendInput(input);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 5000);
        QCOMPARE(seen.first().toHex(), (QByteArray(1, '\0') + input).toHex());

        QByteArray light(17, '\0');
        light[1] = 0x02;
        light[16] = 0x7F;
        device->writeOutputReport(light);
        std::optional<QByteArray> received = gadget->nextOutput(5000);
        QVERIFY(received);
        // usbhid leaves out the 0 report id of a device without ids.
        QCOMPARE(received->toHex(), light.mid(1).toHex());

        gadget->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!device->attached(), 10000);
        QCOMPARE(device->indexedString(1), QString());
    }

    void joystickButtons() {
        Joystick joystick;
        QCOMPARE(joystick.buttons(), 0u);  // none plugged in yet
        auto pedals = std::make_unique<UinputJoystick>();
        // Looked for again at most once a second.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists("/dev/input/js0"), 5000);
        QTest::qWait(1100);
        QCOMPARE(joystick.buttons(), 0u);
        pedals->setButton(1, true);
        QTRY_COMPARE_WITH_TIMEOUT(joystick.buttons(), 1u, 3000);
        pedals->setButton(3, true);
        QTRY_COMPARE_WITH_TIMEOUT(joystick.buttons(), 5u, 3000);
        pedals->setButton(1, false);
        QTRY_COMPARE_WITH_TIMEOUT(joystick.buttons(), 4u, 3000);
        pedals->setButton(2, true);
        QTRY_COMPARE_WITH_TIMEOUT(joystick.buttons(), 6u, 3000);

        // A joystick opened while a pedal is held knows it from the start.
        Joystick late;
        QCOMPARE(late.buttons(), 6u);

        // Unplugged while held: no button.
        pedals.reset();
        QTRY_COMPARE_WITH_TIMEOUT(joystick.buttons(), 0u, 3000);
        QCOMPARE(joystick.buttons(), 0u);

        pedals = std::make_unique<UinputJoystick>();
        pedals->setButton(2, true);
        QTRY_COMPARE_WITH_TIMEOUT(joystick.buttons(), 2u, 5000);
    }
};

int main(int argc, char** argv) {
    CatchingApplication app(argc, argv);
    TestHidVm test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_hid_vm.moc"
