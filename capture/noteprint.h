#pragma once

// Printing a page of notes: the picture fills the paper without margins, centred and with
// its proportions kept, and the heading is written over it near the top-left corner.

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

class QPrinter;

namespace wk::capture {

class PrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using PrinterFactory = std::function<std::unique_ptr<QPrinter>()>;

// The printer jobs go to: the system's default printer unless tests set a factory (an
// empty factory brings the default back). Throws PrintError when there is no printer.
std::unique_ptr<QPrinter> makePrinter();
void setPrinterFactory(PrinterFactory factory);

// One job named 'heading' on the printer. Throws PrintError when the printer refuses it.
void printNotePage(QPrinter& printer, const QImage& page, const QString& heading);

}  // namespace wk::capture
