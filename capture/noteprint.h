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

// The system's default printer; null when there is none.
std::unique_ptr<QPrinter> defaultPrinter();

// The printer jobs go to, from 'printers'. Throws PrintError when there is none.
std::unique_ptr<QPrinter> makePrinter(const PrinterFactory& printers);

// One job named 'heading' on the printer. Throws PrintError when the printer refuses it.
void printNotePage(QPrinter& printer, const QImage& page, const QString& heading);

}  // namespace wk::capture
