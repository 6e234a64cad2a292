/*
 * Finds the text of a USB string by its index. The lookup first matches the index against the
 * device descriptor in sysfs and, on a match, reads the attribute the kernel keeps. Otherwise it
 * asks the device for its language list, then for the string in the first language, and decodes
 * the reply. Failures along the way turn into empty values that the next step accepts, so callers
 * see an empty string and no error.
 */
#include "platform/hid/usbstrings.h"

#include <QFile>
#include <QLoggingCategory>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace wk::hid {

Q_LOGGING_CATEGORY(lcUsbStrings, "watchkeep.hid.usb")

namespace {

constexpr int kDeviceDescriptorLength = 18;
constexpr quint8 kStringDescriptorType = 3;
// Offsets of iManufacturer, iProduct and iSerialNumber in the device descriptor.
constexpr int kManufacturerIndexAt = 14;
constexpr int kProductIndexAt = 15;
constexpr int kSerialIndexAt = 16;

// An unreadable file gives no bytes, which usbStringAttributeFor() then turns away by length.
QByteArray readSysfs(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

}  // namespace

QString usbStringAttributeFor(QByteArrayView descriptors, int index) {
    // Index 0 in a device descriptor means "no such string", so it must not match a field that
    // holds 0. The length check covers the fixed offsets read below.
    if (index <= 0 || descriptors.size() < kDeviceDescriptorLength ||
        static_cast<quint8>(descriptors[1]) != 1) {
        return {};
    }
    const auto at = [&](int offset) { return static_cast<quint8>(descriptors[offset]); };
    if (at(kManufacturerIndexAt) == index) {
        return QStringLiteral("manufacturer");
    }
    if (at(kProductIndexAt) == index) {
        return QStringLiteral("product");
    }
    if (at(kSerialIndexAt) == index) {
        return QStringLiteral("serial");
    }
    return {};
}

QString decodeUsbStringDescriptor(QByteArrayView descriptor) {
    if (descriptor.size() < 2 || static_cast<quint8>(descriptor[1]) != kStringDescriptorType) {
        return {};
    }
    // The descriptor's own length byte may disagree with the bytes received, so the smaller bounds
    // the loop. A length byte of 8 with 6 bytes received yields two characters, from offsets 2 and
    // 4; an odd last byte is dropped.
    const qsizetype length =
        std::min<qsizetype>(static_cast<quint8>(descriptor[0]), descriptor.size());
    QString text;
    for (qsizetype i = 2; i + 1 < length; i += 2) {
        text.append(QChar(static_cast<char16_t>(static_cast<quint8>(descriptor[i]) |
                                                (static_cast<quint8>(descriptor[i + 1]) << 8))));
    }
    return text;
}

QList<quint16> decodeUsbLanguageList(QByteArrayView descriptor) {
    QList<quint16> languages;
    // String 0 is laid out like a text, so its units are the ids: bytes 04 03 09 04 give 0x0409.
    for (const QChar unit : decodeUsbStringDescriptor(descriptor)) {
        languages.append(unit.unicode());
    }
    return languages;
}

bool serialIsLanguageList(const QString& serial, const QList<quint16>& languages) {
    // An empty serial would match an empty list without one comparison, so it is ruled out first.
    if (serial.isEmpty() || serial.size() != languages.size()) {
        return false;
    }
    for (qsizetype i = 0; i < serial.size(); ++i) {
        if (serial[i].unicode() != languages[i]) {
            return false;
        }
    }
    return true;
}

UsbDeviceStrings::UsbDeviceStrings(QString sysfsPath, QString deviceNode)
    : sysfsPath_(std::move(sysfsPath)), deviceNode_(std::move(deviceNode)) {}

QString UsbDeviceStrings::indexedString(int index) const {
    if (!isValid() || index <= 0 || index > 255) {
        return {};
    }
    // The kernel has read the device's own strings already: no bus traffic for those.
    const QString attribute =
        usbStringAttributeFor(readSysfs(sysfsPath_ + QStringLiteral("/descriptors")), index);
    if (!attribute.isEmpty()) {
        QByteArray text = readSysfs(sysfsPath_ + QLatin1Char('/') + attribute);
        if (text.endsWith('\n')) {
            text.chop(1);
        }
        return QString::fromUtf8(text);
    }
    const QList<quint16> langs = languages();
    // Without a language list, US English (0x0409) is requested.
    return decodeUsbStringDescriptor(controlRead(index, langs.isEmpty() ? 0x0409 : langs[0]));
}

QList<quint16> UsbDeviceStrings::languages() const {
    if (!isValid()) {
        return {};
    }
    return decodeUsbLanguageList(controlRead(0, 0));
}

QByteArray UsbDeviceStrings::controlRead(int index, quint16 language) const {
    if (deviceNode_.isEmpty()) {
        return {};
    }
    const QByteArray node = QFile::encodeName(deviceNode_);
    int fd = ::open(node.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fd = ::open(node.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        qCInfo(lcUsbStrings, "cannot open %s for string %d: %s", node.constData(), index,
               strerror(errno));
        return {};
    }
    // A descriptor states its length in one byte, so 255 bytes hold the longest.
    unsigned char buffer[255] = {};
    usbdevfs_ctrltransfer transfer{};
    transfer.bRequestType = 0x80;  // device to host, standard, device
    transfer.bRequest = 0x06;      // GET_DESCRIPTOR
    // Type in the high byte, index in the low one: string 4 is 0x0304.
    transfer.wValue = static_cast<quint16>((kStringDescriptorType << 8) | index);
    transfer.wIndex = language;
    transfer.wLength = sizeof buffer;
    transfer.timeout = 1000;
    transfer.data = buffer;
    const int got = ::ioctl(fd, USBDEVFS_CONTROL, &transfer);
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (got < 0) {
        qCInfo(lcUsbStrings, "string %d of %s cannot be read: %s", index, node.constData(),
               strerror(error));
        return {};
    }
    // The ioctl returns the count of bytes transferred, so the unused tail of the buffer is left
    // out.
    return QByteArray(reinterpret_cast<const char*>(buffer), got);
}

}  // namespace wk::hid
