/*
 * Shows a note page pixel for pixel, turns mouse and pen presses on it into signals, and draws
 * strokes with one engine shared by the process. The view starts no stroke itself: a receiver of
 * its signals calls startStroke and stop. In between, the engine filters the view's move events,
 * paints each segment straight into the view's page and has the view repaint just the area
 * drawSegment returns.
 */
#include "capture/notecanvas.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTabletEvent>
#include <QWheelEvent>
#include <cmath>

namespace wk::capture {

NoteView::NoteView(QWidget* parent) : QWidget(parent) {
    // Pointer moves with no button held still reach the engine: a stroke started by the
    // right button goes on until another button ends it.
    setMouseTracking(true);
    setTabletTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFocusPolicy(Qt::NoFocus);
    resize(sizeHint());
}

QSize NoteView::sizeHint() const {
    return page_.isNull() ? QSize(0, 0) : page_.size();
}

void NoteView::pageReplaced() {
    resize(sizeHint());
    updateGeometry();
    update();
}

void NoteView::showArea(const QRect& pageArea) {
    if (!pageArea.isEmpty()) {
        update(pageArea);
    }
}

void NoteView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    if (page_.isNull()) {
        painter.fillRect(area, palette().color(QPalette::Mid));
        return;
    }
    painter.drawImage(area.topLeft(), page_.image(), area);
}

void NoteView::mousePressEvent(QMouseEvent* event) {
    emit pressed(event->button(), event->position());
    event->accept();
}

void NoteView::mouseReleaseEvent(QMouseEvent* event) {
    emit released(event->button(), event->position());
    event->accept();
}

void NoteView::tabletEvent(QTabletEvent* event) {
    // Handled here, so no mouse events are made up from the pen's.
    switch (event->type()) {
        case QEvent::TabletPress:
            emit pressed(event->button(), event->position());
            break;
        case QEvent::TabletRelease:
            emit released(event->button(), event->position());
            break;
        default:
            break;  // moves are followed by the engine
    }
    event->accept();
}

void NoteView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // The receiver writes through this pointer to a local, so the signal needs a direct
        // connection; a queued call would run after the local is gone.
        double percent = 100;
        emit zoomRequested(event->angleDelta().y() > 0, &percent);
        // The page is shown at its natural size only; a zoom request changes nothing
        // else, and the wheel does not scroll while asking for one.
        event->accept();
        return;
    }
    event->ignore();  // the scroll box scrolls
}

// --- the painting engine ---------------------------------------------------------------

namespace {
// The engine is a child of the application object; when that deletes it, the QPointer turns null
// by itself and instance() hands out no stale pointer.
QPointer<NotePaintEngine>& theEngine() {
    static QPointer<NotePaintEngine> engine;
    return engine;
}
}  // namespace

NotePaintEngine::NotePaintEngine(QObject* parent) : QObject(parent) {}

NotePaintEngine* NotePaintEngine::instance() {
    return theEngine();
}

NotePaintEngine* NotePaintEngine::ensure() {
    if (!theEngine()) {
        theEngine() = new NotePaintEngine(QCoreApplication::instance());
    }
    return theEngine();
}

void NotePaintEngine::attach(NoteView* view) {
    if (view_ == view) {
        return;
    }
    // Ended before view_ changes, so a receiver of finishedPainting still finds the page the
    // stroke went onto.
    stop();
    if (view_) {
        view_->removeEventFilter(this);
    }
    view_ = view;
    if (view_) {
        view_->installEventFilter(this);
    }
}

void NotePaintEngine::detach(NoteView* view) {
    if (view && view_ == view) {
        attach(nullptr);
    }
}

void NotePaintEngine::setPen(int size, int spacing, const QColor& colour, int hardness) {
    size_ = std::max(1, size);
    spacing_ = std::max(1, spacing);
    colour_ = colour;
    hardness_ = std::clamp(hardness, 0, 100);
}

void NotePaintEngine::startStroke(QPointF at) {
    if (!view_ || view_->page().isNull()) {
        return;
    }
    stop();
    painting_ = true;
    // Sent before the first mark, so a directly connected receiver can still snapshot the page
    // without the stroke.
    emit startedPainting();
    last_ = at;
    view_->showArea(view_->page().drawSegment(at, at, colour_, size_, hardness_ < 100));
}

void NotePaintEngine::stop() {
    if (!painting_) {
        return;
    }
    painting_ = false;
    emit finishedPainting();
}

void NotePaintEngine::paintTo(QPointF at) {
    if (!view_) {
        painting_ = false;
        return;
    }
    const QPointF d = at - last_;
    // last_ moves only when a segment is drawn, so short moves add up instead of being lost. With
    // spacing 5 and last_ at (10, 10), a move to (13, 13) is 4.2 away and skipped; the next to
    // (14, 13) is exactly 5 away and draws from (10, 10).
    if (std::hypot(d.x(), d.y()) < spacing_) {
        return;
    }
    view_->showArea(view_->page().drawSegment(last_, at, colour_, size_, hardness_ < 100));
    last_ = at;
}

bool NotePaintEngine::eventFilter(QObject* watched, QEvent* event) {
    if (painting_ && watched == view_.data()) {
        if (event->type() == QEvent::MouseMove) {
            paintTo(static_cast<QMouseEvent*>(event)->position());
        } else if (event->type() == QEvent::TabletMove) {
            paintTo(static_cast<QTabletEvent*>(event)->position());
        }
    }
    // The event goes on to the view: tabletEvent still has to accept pen moves, or Qt would make
    // mouse moves of them as well.
    return false;
}

}  // namespace wk::capture
