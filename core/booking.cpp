/*
 * Turns a booking request in the drop folder into one call on the booking component. The two entry
 * points choose file, line count and method; serve() then reads, deletes, converts and calls, in
 * that order.
 */
#include "core/booking.h"

#include "core/log.h"
#include "platform/ipc/bookingcomponent.h"
#include "platform/os/dropfolder.h"
#include "platform/text/ansitext.h"

namespace wk {
namespace {

QStringList slotsFrom(const QStringList& lines, int count) {
    QStringList out;
    out.reserve(count);
    for (int n = 1; n <= count; ++n) {
        out.append(text::lineAt(lines, n));
    }
    return out;
}

void serve(const QString& requestName, int lineCount, const QString& method,
           QStringList (*arguments)(const QStringList&)) {
    // A request that cannot be read stays for the next tick.
    const QStringList lines = text::readLines(os::dropPath(requestName), lineCount);
    // Deleted before the call, so a booking that fails is not sent again at the next tick.
    os::dropRequestDelete(requestName);
    QStringList args = arguments(lines);
    try {
        wk::ipc::BookingComponent component;
        component.call(method, args);
    } catch (const wk::ipc::BookingError& e) {
        // The request is taken either way; the failure is at least on record.
        writeLog(QStringLiteral("Watchkeep - ERROR - booking ") + method + QStringLiteral(" - ") +
                 QString::fromUtf8(e.what()));
        // Passed on so that the caller also learns of the failure.
        throw;
    }
}

}  // namespace

QStringList createBookingArguments(const QStringList& lines) {
    return slotsFrom(lines, kBookingSlots);
}

QStringList viewBookingArguments(const QStringList& lines) {
    return slotsFrom(lines, 34);
}

void serveBookingCreate() {
    serve(QStringLiteral("quellby1.msg"), kBookingSlots, QStringLiteral("CreateBooking"),
          createBookingArguments);
}

void serveBookingView() {
    serve(QStringLiteral("quellby2.msg"), 34, QStringLiteral("ViewPatientBookings"),
          viewBookingArguments);
}

}  // namespace wk
