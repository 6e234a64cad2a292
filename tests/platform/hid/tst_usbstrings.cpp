// The pieces of the USB string look-up that need no device: which sysfs attribute holds a
// string index, string descriptor decoding, and the serial that is really a language list.

#include "platform/hid/usbstrings.h"

#include <QtTest>

using namespace wk::hid;

namespace {

// A device descriptor naming manufacturer 1, product 2, serial 3 (or as given).
QByteArray deviceDescriptor(int manufacturer, int product, int serial) {
    // A device descriptor is 18 bytes long. Byte 0 holds that length, byte 1 the type 1, and bytes
    // 14 to 16 the string indexes of manufacturer, product and serial, where 0 means that the
    // device has no such string.
    QByteArray d(18, '\0');
    d[0] = 18;
    d[1] = 1;
    d[14] = static_cast<char>(manufacturer);
    d[15] = static_cast<char>(product);
    d[16] = static_cast<char>(serial);
    return d;
}

// Packs the text as a string descriptor: a length byte, the type 3, then each UTF-16 unit with its
// low byte first. U+2122 is stored as 22 21.
QByteArray stringDescriptor(const QString& text) {
    QByteArray d;
    // The length counts the two header bytes too, so "ab" gives 6. It has to fit one byte, which
    // limits the text to 126 units.
    d.append(static_cast<char>(2 + 2 * text.size()));
    d.append(static_cast<char>(3));
    for (QChar c : text) {
        d.append(static_cast<char>(c.unicode() & 0xFF));
        d.append(static_cast<char>(c.unicode() >> 8));
    }
    return d;
}

}  // namespace

class TestUsbStrings : public QObject {
    Q_OBJECT

private slots:
    void attributeForIndex_data() {
        QTest::addColumn<QByteArray>("descriptors");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("attribute");
        // sysfs `descriptors` continues with the configuration descriptors.
        const QByteArray usual = deviceDescriptor(1, 2, 3) + QByteArray::fromHex("09022200");
        QTest::newRow("manufacturer") << usual << 1 << "manufacturer";
        QTest::newRow("product") << usual << 2 << "product";
        QTest::newRow("serial") << usual << 3 << "serial";
        QTest::newRow("an index the device descriptor does not name") << usual << 4 << "";
        // The field that holds the index decides, not the index itself: 1 usually means the
        // manufacturer, but here byte 15 holds it.
        QTest::newRow("product string at index 1") << deviceDescriptor(0, 1, 0) << 1 << "product";
        QTest::newRow("index 0 is the language list, not a string")
            << deviceDescriptor(0, 0, 0) << 0 << "";
        // Byte 14 still names manufacturer 1, but the descriptor is cut before the serial index at
        // byte 16, so a partial match must not count.
        QTest::newRow("too short") << usual.left(16) << 1 << "";
        QByteArray notDevice = usual;
        // Just the type byte changes. The indexes still match, so the empty result must come from
        // the type check.
        notDevice[1] = 2;
        QTest::newRow("not a device descriptor") << notDevice << 1 << "";
    }

    void attributeForIndex() {
        QFETCH(QByteArray, descriptors);
        QFETCH(int, index);
        QTEST(usbStringAttributeFor(descriptors, index), "attribute");
    }

    void decodesStringDescriptors_data() {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << stringDescriptor("SpeechMikeII") << "SpeechMikeII";
        QTest::newRow("beyond latin-1") << stringDescriptor(QString::fromUtf8("Diktat\u2122"))
                                        << QString::fromUtf8("Diktat\u2122");
        // bLength says more than arrived: only what arrived counts.
        QByteArray cut = stringDescriptor("Olympus");
        // The length byte says 16 for seven letters. Eight bytes arrive: two of header and six of
        // text, which make three letters.
        QTest::newRow("shorter than its length") << cut.left(8) << "Oly";
        // bLength says less than arrived: the rest is not the string's.
        QByteArray longer = stringDescriptor("ab") + QByteArray("\x41\x00", 2);
        // The length byte says 6 while 8 bytes are there, so the "A" at the end is left out.
        QTest::newRow("longer than its length") << longer << "ab";
        QByteArray wrongType = stringDescriptor("ab");
        wrongType[1] = 2;
        QTest::newRow("not a string descriptor") << wrongType << "";
        QTest::newRow("nothing") << QByteArray() << "";
    }

    void decodesStringDescriptors() {
        QFETCH(QByteArray, descriptor);
        QTEST(decodeUsbStringDescriptor(descriptor), "text");
    }

    void decodesTheLanguageList() {
        // After the length 4 and the type 3 come language codes with the low byte first: 09 04 is
        // 0x0409.
        QCOMPARE(decodeUsbLanguageList(QByteArray::fromHex("04030904")), QList<quint16>{0x0409});
        QCOMPARE(decodeUsbLanguageList(QByteArray::fromHex("060309040704")),
                 (QList<quint16>{0x0409, 0x0407}));
        QVERIFY(decodeUsbLanguageList(QByteArray()).isEmpty());
    }

    void serialThatIsTheLanguageList_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QList<quint16>>("languages");
        QTest::addColumn<bool>("isLanguageList");
        // A language list decoded as if it were text gives one character for each code, here
        // U+0409. That is the form such a false serial takes.
        QTest::newRow("US English as serial")
            << QString(QChar(0x0409)) << QList<quint16>{0x0409} << true;
        QTest::newRow("two languages")
            << (QString(QChar(0x0409)) + QChar(0x0407)) << QList<quint16>{0x0409, 0x0407} << true;
        QTest::newRow("a real serial") << "SN-0815" << QList<quint16>{0x0409} << false;
        // The serial has to match the whole list, so a part of it counts as a real serial.
        QTest::newRow("one language of two")
            << QString(QChar(0x0409)) << QList<quint16>{0x0409, 0x0407} << false;
        QTest::newRow("language list unknown")
            << QString(QChar(0x0409)) << QList<quint16>{} << false;
        // Serial and list are both empty and so would compare equal, yet the answer must be false.
        QTest::newRow("no serial") << QString() << QList<quint16>{} << false;
    }

    void serialThatIsTheLanguageList() {
        QFETCH(QString, serial);
        QFETCH(QList<quint16>, languages);
        QTEST(serialIsLanguageList(serial, languages), "isLanguageList");
    }

    // Without a USB device nothing is read and nothing is made up.
    void noUsbDeviceGivesNothing() {
        const UsbDeviceStrings none;
        QVERIFY(!none.isValid());
        QCOMPARE(none.indexedString(1), QString());
        QVERIFY(none.languages().isEmpty());
        // Both paths lead nowhere, so look-ups must give empty text for a normal index and for
        // index 0.
        const UsbDeviceStrings missing(QStringLiteral("/sys/bus/usb/devices/no-such-device"),
                                       QStringLiteral("/dev/bus/usb/999/999"));
        QCOMPARE(missing.indexedString(1), QString());
        QCOMPARE(missing.indexedString(0), QString());
    }
};

QTEST_GUILESS_MAIN(TestUsbStrings)
#include "tst_usbstrings.moc"
