/*
 * Walks a HID report descriptor item by item to find the byte length of its longest input and
 * output reports. Global items update running values, which a later Input or Output item
 * multiplies into a bit total for the current report id. The walk stops at the end of the bytes or
 * at an item cut short, and the largest total in each direction then becomes a length.
 */
#include "platform/hid/reportdescriptor.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace wk::hid {

namespace {

// The global items that decide a report's size and id (HID 1.11, 6.2.2.7).
struct Globals {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

enum ItemType : int { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag : int { kInput = 0x8, kOutput = 0x9, kFeature = 0xB };
enum GlobalTag : int {
    kReportSize = 0x7,
    kReportId = 0x8,
    kReportCount = 0x9,
    kPush = 0xA,
    kPop = 0xB
};

// Bits per report id, summed over the main items of one kind.
using BitsById = std::map<std::uint32_t, std::uint64_t>;

// Rounds the largest total up to whole bytes and adds one for the id: 12 bits give (12 + 7) / 8 =
// 2, so 3 is returned. No bits means no report, hence 0 and not 1.
int longestInBytes(const BitsById& bits) {
    std::uint64_t longest = 0;
    for (const auto& [id, count] : bits) {
        longest = std::max(longest, count);
    }
    if (longest == 0) {
        return 0;
    }
    // A report cannot be longer than hidraw's buffer; the clamp keeps absurd sizes of a
    // broken descriptor from overflowing.
    const std::uint64_t bytes = std::min<std::uint64_t>((longest + 7) / 8, 1u << 20);
    return static_cast<int>(bytes) + 1;
}

}  // namespace

ReportLayout parseReportDescriptor(QByteArrayView descriptor) {
    ReportLayout layout;
    Globals globals;
    std::vector<Globals> stack;
    BitsById inputBits;
    BitsById outputBits;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(descriptor.data());
    const qsizetype size = descriptor.size();
    qsizetype at = 0;
    while (at < size) {
        const std::uint8_t prefix = bytes[at];
        if (prefix == 0xFE) {
            // Long item: size byte, tag byte, data. No long item tags are defined.
            if (at + 2 >= size) {
                layout.truncated = true;
                break;
            }
            // Prefix, size and tag take three bytes, so a size byte of 5 moves on by 8.
            const qsizetype next = at + 3 + bytes[at + 1];
            if (next > size) {
                layout.truncated = true;
                break;
            }
            at = next;
            continue;
        }
        // Size code 3 means four data bytes. Prefix 0x75 splits into one data byte, type 1 and tag
        // 7, a report size.
        const int dataSize = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
        const int type = (prefix >> 2) & 0x3;
        const int tag = prefix >> 4;
        if (at + 1 + dataSize > size) {
            layout.truncated = true;
            break;
        }
        std::uint32_t value = 0;
        // Data comes lowest byte first: 0x00 0x02 gives 512.
        for (int i = 0; i < dataSize; ++i) {
            value |= static_cast<std::uint32_t>(bytes[at + 1 + i]) << (8 * i);
        }
        at += 1 + dataSize;
        if (type == kGlobal) {
            switch (tag) {
                case kReportSize:
                    globals.reportSize = value;
                    break;
                case kReportId:
                    globals.reportId = value;
                    layout.usesReportIds = true;
                    break;
                case kReportCount:
                    globals.reportCount = value;
                    break;
                case kPush:
                    stack.push_back(globals);
                    break;
                case kPop:
                    // A Pop with no matching Push leaves the globals as they are.
                    if (!stack.empty()) {
                        globals = stack.back();
                        stack.pop_back();
                    }
                    break;
                default:
                    break;
            }
        } else if (type == kMain && (tag == kInput || tag == kOutput)) {
            BitsById& bits = tag == kInput ? inputBits : outputBits;
            // One report may be spread over several items, so sizes add up: eight 1-bit fields and
            // two 8-bit fields under one id make 24 bits. Widening before the multiplication keeps
            // the product from wrapping at 32 bits.
            bits[globals.reportId] +=
                static_cast<std::uint64_t>(globals.reportSize) * globals.reportCount;
        }
    }
    layout.inputReportLength = longestInBytes(inputBits);
    layout.outputReportLength = longestInBytes(outputBits);
    return layout;
}

}  // namespace wk::hid
