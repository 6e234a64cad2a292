#pragma once

// The practice's booking component. On Windows a COM server reached by late binding
// through its ProgID; here a service on the user's session bus under the same name.
// A call passes its strings by reference: whatever the component hands back replaces
// the strings passed in.

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace wk::ipc {

inline constexpr char kBookingService[] = "ZOD.Client.Windows.Healthcare.BookingsManager";
inline constexpr char kBookingPath[] = "/ZOD/Client/Windows/Healthcare/BookingsManager";
inline constexpr char kBookingInterface[] = "ZOD.Client.Windows.Healthcare.BookingsManager";

// The component cannot be reached, does not know the method, or the method failed.
class BookingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BookingComponent {
public:
    // Connects to the component on the session bus; throws BookingError when it is not
    // there (no bus, nothing registered under the name, and none can be started).
    BookingComponent();

    // Calls method with the strings as its arguments, in order, and waits for its end
    // while events are processed (the component may show windows of its own meanwhile).
    // Strings the reply carries back replace the arguments in place. Throws BookingError.
    void call(const QString& method, QStringList& arguments);
};

}  // namespace wk::ipc
