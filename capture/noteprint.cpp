/*
 * Prints one page of notes as a single job. A caller obtains a printer through makePrinter, which
 * turns a missing factory or a null result into PrintError, and passes it to printNotePage, which
 * paints the picture first and the heading over it.
 */
#include "capture/noteprint.h"

#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace wk::capture {

std::unique_ptr<QPrinter> defaultPrinter() {
    if (const QPrinterInfo info = QPrinterInfo::defaultPrinter(); !info.isNull()) {
        return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    }
    return nullptr;
}

std::unique_ptr<QPrinter> makePrinter(const PrinterFactory& printers) {
    std::unique_ptr<QPrinter> printer = printers ? printers() : nullptr;
    if (!printer) {
        throw PrintError("There is no printer to print on.");
    }
    return printer;
}

void printNotePage(QPrinter& printer, const QImage& page, const QString& heading) {
    printer.setDocName(heading);
    // Set before begin(), because the printer's page setup is read when painting starts. Full page
    // puts the origin at the paper's corner instead of inside the margins.
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer)) {
        throw PrintError("The printer did not take the job.");
    }
    const QRect paper = painter.viewport();
    if (!page.isNull()) {
        // A 1000 by 500 picture on 4000 by 6000 paper becomes 4000 by 2000, placed 2000 pixels
        // down.
        const QSize fitted = page.size().scaled(paper.size(), Qt::KeepAspectRatio);
        const QRect target(paper.x() + (paper.width() - fitted.width()) / 2,
                           paper.y() + (paper.height() - fitted.height()) / 2, fitted.width(),
                           fitted.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, page);
    }
    // Arial 12 points, black, its top-left corner at printer pixel (100, 20).
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(12);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(100, 20, paper.width(), paper.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, heading);
    // end() closes the job, so failures that surface late are reported here.
    if (!painter.end()) {
        throw PrintError("The print job could not be finished.");
    }
}

}  // namespace wk::capture
