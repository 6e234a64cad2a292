#pragma once

// Pages and pointer input for the handwritten notes tests.

#include "platform/imaging/jpegfile.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QRandomGenerator>
#include <QTabletEvent>
#include <QWidget>
#include <algorithm>
#include <cstdio>

namespace wk::test {

// A page like a scanned sheet: near-white with a little noise and some grey lines, so
// that it neither compresses to nothing nor is uniform.
inline QImage paperPage(int width, int height, quint32 seed = 7) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        const bool ruled = y % 90 == 60;
        for (int x = 0; x < width; ++x) {
            const int v = (ruled ? 200 : 250) + int(rng.bounded(5));
            row[x] = qRgb(v, v, v - 2);
        }
    }
    return image;
}

inline QImage whitePage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// A page written into the drop folder as a JPEG of quality 95 with its resolutions.
inline void writeJpeg(const DropFolder& drop, const QString& name, const QImage& image,
                      int dpiX = 0, int dpiY = 0) {
    drop.writeBytes(name, wk::imaging::encodeJpeg(image, 95, dpiX, dpiY));
}

inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline const QPointingDevice* testPen() {
    static QPointingDevice pen(
        QStringLiteral("test pen"), 4711, QInputDevice::DeviceType::Stylus,
        QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    return &pen;
}

inline void sendTablet(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
                       Qt::MouseButtons buttons) {
    QTabletEvent event(type, testPen(), at, widget->mapToGlobal(at), 0.5, 0, 0, 0, 0, 0,
                       Qt::NoModifier, button, buttons);
    QApplication::sendEvent(widget, &event);
}

// True when the pixel is clearly of the colour (a stroke's middle, not its soft edge).
inline bool near(QRgb pixel, const QColor& colour, int tolerance = 40) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

}  // namespace wk::test
