#pragma once

// String descriptors of the USB device a HID device belongs to. hidraw gives a device's
// product and serial strings but no string by index, so those come from the USB device:
// from its sysfs attributes when the device descriptor names the index as its
// manufacturer, product or serial string, otherwise with a GET_DESCRIPTOR control transfer
// on its /dev/bus/usb node.

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace wk::hid {

// The sysfs attribute of a USB device that holds string descriptor `index` ("manufacturer",
// "product" or "serial"), judged by the device descriptor at the start of its sysfs
// `descriptors`; empty when the descriptor names no string by that index.
QString usbStringAttributeFor(QByteArrayView descriptors, int index);

// The text of a USB string descriptor (bLength, bDescriptorType 3, UTF-16LE); empty when
// the bytes are no string descriptor.
QString decodeUsbStringDescriptor(QByteArrayView descriptor);

// The language ids of string descriptor 0.
QList<quint16> decodeUsbLanguageList(QByteArrayView descriptor);

// Some devices report their language list (string 0) as their serial number: such a
// serial is none. True when the serial's UTF-16 units are exactly the language ids.
bool serialIsLanguageList(const QString& serial, const QList<quint16>& languages);

// The strings of one USB device, given its sysfs folder and its /dev/bus/usb node.
class UsbDeviceStrings {
public:
    UsbDeviceStrings() = default;
    UsbDeviceStrings(QString sysfsPath, QString deviceNode);

    bool isValid() const { return !sysfsPath_.isEmpty(); }
    // String descriptor `index` in the device's first language; empty when it cannot be
    // read. Index 0 (the language list) is no text and reads as empty too.
    QString indexedString(int index) const;
    // String descriptor 0 read from the device; empty when it cannot be read.
    QList<quint16> languages() const;

private:
    QByteArray controlRead(int index, quint16 language) const;

    QString sysfsPath_;
    QString deviceNode_;
};

}  // namespace wk::hid
