#pragma once

// What the HID controller needs from a device's report descriptor: whether its reports
// carry report ids and how long its longest input and output reports are, counted as the
// Windows HID capabilities count them (the report id byte included, also for a device
// without report ids).

#include <QByteArrayView>

namespace wk::hid {

struct ReportLayout {
    // Some Report ID item was declared: every report starts with its id.
    bool usesReportIds = false;
    // Longest input and output report in bytes, report id byte included; 0 when the
    // descriptor declares no such report.
    int inputReportLength = 0;
    int outputReportLength = 0;
    // The descriptor ended inside an item; the lengths count the items before it.
    bool truncated = false;
};

// Reads the main items of a report descriptor (sysfs `report_descriptor`, HIDIOCGRDESC).
// Long items are stepped over; Push and Pop keep the global state as the HID rules say.
ReportLayout parseReportDescriptor(QByteArrayView descriptor);

}  // namespace wk::hid
