#pragma once

// HID report descriptors shaped like those of the dictation devices, for the tests and
// benchmarks of the HID layer (header only).

#include <QByteArray>
#include <initializer_list>

namespace wk::test {

inline QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

// Report 1: 8 input bytes; report 2: 8 output bytes (output report length 9).
inline QByteArray descriptorWithReportIds() {
    return bytes({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x02, 0x15, 0x00,
                  0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x85, 0x02, 0x09, 0x03,
                  0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x08, 0x91, 0x02, 0xC0});
}

// No report ids: 16 input bytes, 16 output bytes (output report length 17).
inline QByteArray descriptorWithoutReportIds() {
    return bytes({0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00,
                  0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x10, 0x09, 0x01,
                  0x81, 0x02, 0x95, 0x10, 0x09, 0x01, 0x91, 0x02, 0xc0});
}

// Report 1: 4 input bytes; report 3: 100 output bytes (output report length 101).
inline QByteArray descriptorWithLongOutput() {
    return bytes({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                  0x00, 0x75, 0x08, 0x85, 0x01, 0x95, 0x04, 0x09, 0x01, 0x81, 0x02,
                  0x85, 0x03, 0x96, 0x64, 0x00, 0x09, 0x01, 0x91, 0x02, 0xC0});
}

// A vendor-defined device of any shape: `inputBytes` input bytes and `outputBytes` output
// bytes (no output report when 0), 8 bits each. With `inputId` 0 the device declares no
// report ids; otherwise its input report is `inputId` and its output report `outputId`.
inline QByteArray vendorDescriptor(int inputBytes, int outputBytes, int inputId = 0,
                                   int outputId = 0) {
    QByteArray d =
        bytes({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08});
    const auto report = [&d](int id, int count, int mainItem) {
        if (id != 0) {
            d += bytes({0x85, id});
        }
        d += bytes({0x96, count & 0xFF, count >> 8, 0x09, 0x01, mainItem, 0x02});
    };
    report(inputId, inputBytes, 0x81);
    if (outputBytes > 0) {
        report(inputId != 0 ? outputId : 0, outputBytes, 0x91);
    }
    d += bytes({0xC0});
    return d;
}

}  // namespace wk::test
