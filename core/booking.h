#pragma once

// Booking requests: "quellby1.msg" (create a booking, 57 lines) and "quellby2.msg" (view a
// patient's bookings, 34 lines) are handed line by line to the practice's booking
// component. No result file is written.

#include <QStringList>

namespace wk {

inline constexpr int kBookingSlots = 57;

void serveBookingCreate();
void serveBookingView();

// The arguments of each call, built from the request's lines.
QStringList createBookingArguments(const QStringList& lines);
QStringList viewBookingArguments(const QStringList& lines);

}  // namespace wk
