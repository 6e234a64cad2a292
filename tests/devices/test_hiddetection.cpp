// Recognising the dictation devices and the Olympus foot switch by their strings and ids.

#include "devices/hiddetection.h"
#include "tests/devices/fakehid.h"

#include <QtTest>

using wk::devices::HidDetection;
using wk::devices::HidDeviceIdentity;
using wk::test::FakeHidController;
using wk::test::FakeHidDevice;

namespace {

// What a fake device tells about itself. It needs the default constructor because it travels
// through QtTest's data columns as a metatype.
struct Description {
    Description() = default;
    // Trailing arguments have defaults, so a row names only what it is about. An omitted id is 0,
    // an omitted string is empty, and the device is open for reading and writing.
    Description(QString product_, QString serial_ = {}, quint16 vendor_ = 0,
                quint16 productNumber_ = 0, QString string1_ = {}, int outputLength_ = 0,
                bool readWrite_ = true)
        : product(std::move(product_)),
          serial(std::move(serial_)),
          vendor(vendor_),
          productNumber(productNumber_),
          string1(std::move(string1_)),
          outputLength(outputLength_),
          readWrite(readWrite_) {}
    QString product;
    QString serial;
    quint16 vendor = 0;
    quint16 productNumber = 0;
    QString string1;
    int outputLength = 0;
    bool readWrite = true;
};

const QString kChange = QStringLiteral("Watchkeep - HID (Human Interface Device) - Device Change");

// A detection whose targets record what reaches them.
struct Detection {
    // The log and the counters stand before the detection because members are initialised in this
    // order and its callbacks write to them.
    QStringList log;
    int dictationReports = 0;
    int pedalReports = 0;
    int footSwitchFound = 0;
    // The callbacks capture this, so a Detection has to stay where it was made; those of a copy
    // would go on counting in the original.
    HidDetection detection{{
        [this](const QString& line) { log.append(line); },
        [this](wk::hid::HidDevice&, quint8, const QByteArray&) { ++dictationReports; },
        [this](wk::hid::HidDevice&, quint8, const QByteArray&) { ++pedalReports; },
        [this] { ++footSwitchFound; },
    }};
};

// The description is copied into the device before any notification is sent. The returned pointer
// shares the device with the controller, so a test can still make it fail or unplug it later.
std::shared_ptr<FakeHidDevice> plug(FakeHidController& controller, const Description& description) {
    auto device = controller.plug();
    device->product = description.product;
    device->serial = description.serial;
    device->vendor = description.vendor;
    device->productNumber = description.productNumber;
    device->string1 = description.string1;
    device->outputLength = description.outputLength;
    device->readWrite = description.readWrite;
    return device;
}

const Description kAir{"SpeechMike Air", {}, 0x0911, 0x1234, {}, 9};
const Description kPro{"SpeechMike Pro USB HID-Key's & LED's", {}, 0x0911, 0x0c1c, {}, 2};
// The product string says nothing here: this one is known by its string 1, and only with an output
// report and write access. The rows below take these away one at a time.
const Description kII{"?", {}, 0x0911, 0x0fa0, "SpeechMikeII", 9};
const Description kFootSwitch{"HID FootSwitch RS Series", {}, 0x07b4, 0x0218};
// The product string finds the family and the product number decides the model, so only the number
// varies.
Description directRec(quint16 product) {
    return {"DirectRec DR Series", {}, 0x07b4, product, {}, 0};
}

}  // namespace

// Lets QFETCH and addColumn carry the type. The macro has to stand at global scope, outside the
// unnamed namespace, and before the first use in a column.
Q_DECLARE_METATYPE(Description)
using Descriptions = QList<Description>;

class TestHidDetection : public QObject {
    Q_OBJECT

private slots:
    void identity_data();
    void identity();
    void identityOfAFailingDevice();
    void recognition_data();
    void recognition();
    void footSwitch();
    void eachDeviceOnce();
    void aFailingDeviceLeavesTheOthersForLater();
    void leftoversUnpluggedMeanwhileAreSkipped();
    void kindKeptWhenTheDeviceGoes();
};

// The identity is the product string or, without one, both ids as four upper-case hex digits; a
// serial number is appended to either form.
void TestHidDetection::identity_data() {
    QTest::addColumn<Description>("description");
    QTest::addColumn<QString>("identity");
    QTest::newRow("product") << kAir << "SpeechMike Air";
    QTest::newRow("product and serial")
        << Description{"SpeechMike Air", "A1B2", 0x0911, 1} << "SpeechMike Air (Serial=A1B2)";
    QTest::newRow("no product") << Description{{}, {}, 0x07b4, 0x0254}
                                << "Device VID=07B4 PID=0254";
    // Small ids are padded with zeros: 0x1 becomes 0001 and 0xab becomes 00AB.
    QTest::newRow("no product, small ids")
        << Description{{}, {}, 0x1, 0xab} << "Device VID=0001 PID=00AB";
    QTest::newRow("no product, serial")
        << Description{{}, "xyz", 0xfeed, 0xbeef} << "Device VID=FEED PID=BEEF (Serial=xyz)";
    // The strings are 8-bit text: what the code page lacks reads as '?'.
    QTest::newRow("wide product") << Description{QStringLiteral("\u65e5"), {}, 1, 2} << "?";
    // The counterpart of the row above: ë exists in the code page and comes through unchanged.
    QTest::newRow("latin product")
        << Description{QStringLiteral("Mikrofon Zoë"), {}, 1, 2} << QStringLiteral("Mikrofon Zoë");
}

void TestHidDetection::identity() {
    QFETCH(Description, description);
    QFETCH(QString, identity);
    FakeHidController controller;
    QCOMPARE(HidDeviceIdentity(*plug(controller, description)), identity);
}

void TestHidDetection::identityOfAFailingDevice() {
    FakeHidController controller;
    auto device = plug(controller, kAir);
    // Only the reading of strings fails here, which leaves an empty identity. The detection then
    // treats the device as unknown; the failing flag used further down makes it log an error
    // instead.
    device->failStrings = true;
    QCOMPARE(HidDeviceIdentity(*device), QString());
    // Not recognised, and no failure of the detection.
    Detection d;
    d.detection.HidCtlDeviceChange(controller);
    QCOMPARE(d.log, QStringList{kChange});
}

// One notification with the devices attached, in order: the log, the kind and which device
// became the dictation device.
void TestHidDetection::recognition_data() {
    QTest::addColumn<Descriptions>("devices");
    QTest::addColumn<QStringList>("log");
    // In these rows 0 means that no kind was set, 1 is the Pro, 2 the II, 4 the Air, 5 the
    // DR-2100, DR-2200 and DR-2300, and 6 the DR-1200.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("dictationDevice");  // index into devices, -1 none
    // Indexes of the devices that were given an input handler. There can be two, since a device
    // keeps its handler when a later one becomes the dictation device.
    QTest::addColumn<QList<int>>("handedOver");

    QTest::newRow("Air") << Descriptions{kAir}
                         << QStringList{kChange, "Watchkeep - HID SpeechMike Air detected"} << 4
                         << 0 << QList<int>{0};
    // With a serial number the identity reads "SpeechMike Air (Serial=123)", which no longer
    // matches.
    QTest::newRow("Air with serial not recognised")
        << Descriptions{{"SpeechMike Air", "123", 0x0911, 1, {}, 9}} << QStringList{kChange} << 0
        << -1 << QList<int>{};
    // The Air is matched with regard to case, unlike the Pro and the II in the rows below.
    QTest::newRow("Air in other case not recognised")
        << Descriptions{{"SPEECHMIKE AIR", {}, 0x0911, 1, {}, 9}} << QStringList{kChange} << 0 << -1
        << QList<int>{};
    // Both ids are 0 here, so the product string alone is enough for the Pro.
    QTest::newRow("Pro, any case")
        << Descriptions{Description("SPEECHMIKE PRO usb hid-key's & led's")}
        << QStringList{kChange, "Watchkeep - SPEECHMIKE PRO FOUND"} << 1 << 0 << QList<int>{0};
    QTest::newRow("II") << Descriptions{kII}
                        << QStringList{kChange, "Watchkeep - SPEECHMIKE II FOUND"} << 2 << 0
                        << QList<int>{0};
    QTest::newRow("II, descriptor in other case")
        << Descriptions{{"?", {}, 1, 2, "speechmikeii", 9}}
        << QStringList{kChange, "Watchkeep - SPEECHMIKE II FOUND"} << 2 << 0 << QList<int>{0};
    // This row and the next two each lack one condition of the II, and each must leave the device
    // unrecognised and without a handler.
    QTest::newRow("II without descriptor 1")
        << Descriptions{{"?", {}, 1, 2, {}, 9}} << QStringList{kChange} << 0 << -1 << QList<int>{};
    QTest::newRow("II without output report") << Descriptions{{"?", {}, 1, 2, "SpeechMikeII", 0}}
                                              << QStringList{kChange} << 0 << -1 << QList<int>{};
    QTest::newRow("II not open for writing")
        << Descriptions{{"?", {}, 1, 2, "SpeechMikeII", 9, false}} << QStringList{kChange} << 0
        << -1 << QList<int>{};
    const struct {
        quint16 product;
        const char* model;
        int kind;
    } models[] = {{0x0254, "DR-2200", 5},
                  {0x0253, "DR-2100", 5},
                  {0x0256, "DR-2300", 5},
                  {0x0255, "DR-1200", 6}};
    // The model line follows the general one, so every one of these devices logs two lines after
    // the change line.
    for (const auto& m : models) {
        QTest::addRow("DirectRec %s", m.model)
            << Descriptions{directRec(m.product)}
            << QStringList{kChange, "HID: Olympus DirectRec found",
                           QStringLiteral("HID: Olympus DirectRec found - MODEL %1").arg(m.model)}
            << m.kind << 0 << QList<int>{0};
    }
    // The number has no model, so the kind stays 4 from the Air while the dictation device moves
    // on to index 1: kind and device need not belong together.
    QTest::newRow("DirectRec 0257: no model, kind kept, handed over")
        << Descriptions{kAir, directRec(0x0257)}
        << QStringList{kChange, "Watchkeep - HID SpeechMike Air detected",
                       "HID: Olympus DirectRec found"}
        << 4 << 1 << QList<int>{0, 1};
    // 0254 means DR-2200 only together with vendor 07B4. Under another vendor the device is still
    // handed over, but with no model line and with kind 0.
    QTest::newRow("DirectRec of another vendor")
        << Descriptions{{"DirectRec DR Series", {}, 0x0911, 0x0254}}
        << QStringList{kChange, "HID: Olympus DirectRec found"} << 0 << 0 << QList<int>{0};
    // Devices are examined in the order they were plugged in. The last one found sets kind and
    // device, yet both have handlers; the next row swaps the order to show that neither type takes
    // precedence.
    QTest::newRow("Pro then DR-1200: the last wins")
        << Descriptions{kPro, directRec(0x0255)}
        << QStringList{kChange, "Watchkeep - SPEECHMIKE PRO FOUND", "HID: Olympus DirectRec found",
                       "HID: Olympus DirectRec found - MODEL DR-1200"}
        << 6 << 1 << QList<int>{0, 1};
    QTest::newRow("DR-1200 then Pro: the last wins")
        << Descriptions{directRec(0x0255), kPro}
        << QStringList{kChange, "HID: Olympus DirectRec found",
                       "HID: Olympus DirectRec found - MODEL DR-1200",
                       "Watchkeep - SPEECHMIKE PRO FOUND"}
        << 1 << 1 << QList<int>{0, 1};
    QTest::newRow("unknown device: only the change line")
        << Descriptions{{"USB Optical Mouse", {}, 0x046d, 0xc077}} << QStringList{kChange} << 0
        << -1 << QList<int>{};
    // These are the ids of a DR-2200, but without the DirectRec product string they are not
    // enough.
    QTest::newRow("no product string, unknown") << Descriptions{{{}, {}, 0x07b4, 0x0254}}
                                                << QStringList{kChange} << 0 << -1 << QList<int>{};
    QTest::newRow("nothing attached")
        << Descriptions{} << QStringList{kChange} << 0 << -1 << QList<int>{};
}

void TestHidDetection::recognition() {
    QFETCH(Descriptions, devices);
    QFETCH(QStringList, log);
    QFETCH(int, kind);
    QFETCH(int, dictationDevice);
    QFETCH(QList<int>, handedOver);

    FakeHidController controller;
    QList<std::shared_ptr<FakeHidDevice>> plugged;
    // Plugging in row order keeps the positions in this list equal to the indexes used by the
    // columns.
    for (const Description& description : devices) {
        plugged.append(plug(controller, description));
    }
    Detection d;
    d.detection.HidCtlDeviceChange(controller);
    QCOMPARE(d.log, log);
    QCOMPARE(d.detection.DictationDeviceKind(), kind);
    // The cast to the base pointer gives QCOMPARE the same type on both sides; -1 in the row
    // stands for no device.
    QCOMPARE(d.detection.DictationDevice(),
             dictationDevice < 0
                 ? nullptr
                 : std::static_pointer_cast<wk::hid::HidDevice>(plugged.at(dictationDevice)));
    QVERIFY(!d.detection.PedalDevice());
    QCOMPARE(d.footSwitchFound, 0);
    for (int i = 0; i < plugged.size(); ++i) {
        const bool expected = handedOver.contains(i);
        QCOMPARE(bool(plugged[i]->handler), expected);
        // The buffer count is raised together with the handler; a device that is not recognised
        // keeps its 0.
        QCOMPARE(plugged[i]->inputBuffers, expected ? 128 : 0);
        // Handed over devices report to the dictation window.
        plugged[i]->send(QByteArray(3, '\0'));
    }
    // Each device sent one report, so the sum equals the number of handlers: {0, 1} gives 2, which
    // shows that the replaced device still reports, and an unknown one adds nothing.
    QCOMPARE(d.dictationReports, handedOver.size());
    QCOMPARE(d.pedalReports, 0);
    // The detection has taken out unrecognised devices too, so none is left to be examined a
    // second time.
    QVERIFY(controller.attachedDevices.empty());
}

// The foot switch takes a route of its own: it becomes the pedal device, fires the found callback
// and sends its reports to the pedal target, leaving dictation device and kind untouched.
void TestHidDetection::footSwitch() {
    FakeHidController controller;
    auto pedal = plug(controller, kFootSwitch);
    Detection d;
    d.detection.HidCtlDeviceChange(controller);
    QCOMPARE(d.log, (QStringList{kChange, "Watchkeep - OLYMPUS FOOTPEDAL FOUND"}));
    QCOMPARE(d.footSwitchFound, 1);
    QCOMPARE(d.detection.PedalDevice(), std::static_pointer_cast<wk::hid::HidDevice>(pedal));
    QCOMPARE(pedal->inputBuffers, 128);
    QCOMPARE(d.detection.DictationDeviceKind(), 0);
    QVERIFY(!d.detection.DictationDevice());
    // The length is given because the literal begins with zero bytes, where a plain C string would
    // end.
    pedal->send(QByteArray("\x00\x00\x01", 3));
    QCOMPARE(d.pedalReports, 1);
    QCOMPARE(d.dictationReports, 0);
}

// A device is examined once: later notifications examine only what came since.
void TestHidDetection::eachDeviceOnce() {
    FakeHidController controller;
    auto air = plug(controller, kAir);
    Detection d;
    d.detection.HidCtlDeviceChange(controller);
    d.detection.HidCtlDeviceChange(controller);
    QCOMPARE(d.log, (QStringList{kChange, "Watchkeep - HID SpeechMike Air detected", kChange}));
    // The second notification logged its change line but did not set the handler again.
    QCOMPARE(air->handlerSets, 1);
    // Plugged again, it is a new device and recognised again.
    auto again = plug(controller, kAir);
    d.detection.HidCtlDeviceChange(controller);
    QCOMPARE(d.log.count("Watchkeep - HID SpeechMike Air detected"), 2);
    // Both devices have the same strings, so only comparing the pointers shows that the newer one
    // took over.
    QCOMPARE(d.detection.DictationDevice(), std::static_pointer_cast<wk::hid::HidDevice>(again));
}

// The failing device stands between two good ones: the Pro before it is finished, the Air after it
// is not reached until the next notification.
void TestHidDetection::aFailingDeviceLeavesTheOthersForLater() {
    FakeHidController controller;
    auto pro = plug(controller, kPro);
    auto broken = plug(controller, kFootSwitch);
    broken->failing = true;
    auto air = plug(controller, kAir);
    Detection d;
    d.detection.HidCtlDeviceChange(controller);
    // The foot switch is recognised and logged before it fails, so its found line precedes the
    // error line.
    QCOMPARE(d.log, (QStringList{kChange, "Watchkeep - SPEECHMIKE PRO FOUND",
                                 "Watchkeep - OLYMPUS FOOTPEDAL FOUND",
                                 "Watchkeep - ERROR with HID Device Change"}));
    QCOMPARE(d.detection.DictationDeviceKind(), 1);
    QVERIFY(!air->handler);
    // The next notification examines the devices after the failing one, not the failing one.
    broken->failing = false;
    d.log.clear();
    d.detection.HidCtlDeviceChange(controller);
    QCOMPARE(d.log, (QStringList{kChange, "Watchkeep - HID SpeechMike Air detected"}));
    QCOMPARE(d.detection.DictationDeviceKind(), 4);
    QVERIFY(air->handler);
    QVERIFY(!broken->handler);
    QCOMPARE(d.footSwitchFound, 0);
    // The Pro, finished before the failure, is not examined again either.
    QCOMPARE(pro->handlerSets, 1);
}

void TestHidDetection::leftoversUnpluggedMeanwhileAreSkipped() {
    FakeHidController controller;
    // Put first so that its failure leaves the Pro behind it unexamined.
    auto broken = plug(controller, kAir);
    broken->failing = true;
    auto gone = plug(controller, kPro);
    Detection d;
    d.detection.HidCtlDeviceChange(controller);
    // The Pro is now a leftover that has gone. The second notification must pass over it without a
    // found line or an error and still reach the device plugged in after it.
    gone->isAttached = false;
    auto late = plug(controller, directRec(0x0254));
    d.log.clear();
    d.detection.HidCtlDeviceChange(controller);
    QCOMPARE(d.log, (QStringList{kChange, "HID: Olympus DirectRec found",
                                 "HID: Olympus DirectRec found - MODEL DR-2200"}));
    QVERIFY(!gone->handler);
    QCOMPARE(d.detection.DictationDevice(), std::static_pointer_cast<wk::hid::HidDevice>(late));
}

void TestHidDetection::kindKeptWhenTheDeviceGoes() {
    FakeHidController controller;
    auto dr = plug(controller, directRec(0x0253));
    Detection d;
    d.detection.HidCtlDeviceChange(controller);
    dr->isAttached = false;
    // A notification after the removal clears nothing: the kind stays 5, and the detection still
    // returns the device that is no longer attached.
    d.detection.HidCtlDeviceChange(controller);
    QCOMPARE(d.detection.DictationDeviceKind(), 5);
    QCOMPARE(d.detection.DictationDevice(), std::static_pointer_cast<wk::hid::HidDevice>(dr));
}

QTEST_GUILESS_MAIN(TestHidDetection)
#include "test_hiddetection.moc"
