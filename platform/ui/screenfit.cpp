#include "platform/ui/screenfit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace wk::ui {

namespace {

// A window manager draws its frame only once the window is on the screen; until then the
// frame is taken to be a common title bar and border, so that the framed window fits.
QMargins frameOf(const QWidget* window) {
    if (const QWindow* handle = window->windowHandle()) {
        const QMargins known = handle->frameMargins();
        if (!known.isNull()) {
            return known;
        }
    }
    if (window->windowFlags().testFlag(Qt::FramelessWindowHint) ||
        QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return {};
    }
    return {4, 30, 4, 4};
}

}  // namespace

QRect fittedGeometry(const QRect& wanted, const QSize& minimum, const QMargins& frame,
                     const QRect& available, Placement placement) {
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    const QSize size = wanted.size().boundedTo(room).expandedTo(minimum);

    QRect framed(wanted.topLeft() - QPoint(frame.left(), frame.top()), size.grownBy(frame));
    if (placement == Placement::Centre) {
        framed.moveCenter(available.center());
    }
    if (!available.contains(framed)) {
        framed.moveRight(std::min(framed.right(), available.right()));
        framed.moveBottom(std::min(framed.bottom(), available.bottom()));
        framed.moveLeft(std::max(framed.left(), available.left()));
        framed.moveTop(std::max(framed.top(), available.top()));
    }
    return framed.marginsRemoved(frame);
}

void fitToScreen(QWidget* window, QSize designed, Placement placement) {
    const QScreen* screen = window->screen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    if (designed.isEmpty()) {
        designed = window->size();
    }
    const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint());
    const QRect available = screen->availableGeometry();
    const QMargins frame = frameOf(window);
    QRect placed = window->geometry();
    placed.setSize(designed);
    const QRect fitted = fittedGeometry(placed, minimum, frame, available, placement);
    if (fitted.width() + frame.left() + frame.right() > available.width() ||
        fitted.height() + frame.top() + frame.bottom() > available.height()) {
        qWarning("The window \"%s\" needs %dx%d, more than the screen's %dx%d",
                 qPrintable(window->windowTitle()), minimum.width(), minimum.height(),
                 available.width(), available.height());
    }
    if (window->isMaximized() || window->isFullScreen()) {
        return;  // the window system gives it the screen's area
    }
    if (fitted.size() != window->size()) {
        window->resize(fitted.size());
    }
    // A window that fits and that the program has not placed is left where the window
    // system puts it.
    const bool placedHere = placement == Placement::Centre || window->testAttribute(Qt::WA_Moved);
    if (placedHere || fitted.size() != designed) {
        window->move(fitted.topLeft() - QPoint(frame.left(), frame.top()));
    }
}

}  // namespace wk::ui
