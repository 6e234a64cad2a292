/*
 * Shows one page image in a scrollable viewport, at a set zoom or fitted whole, with a selection
 * rectangle kept in page pixels. Painting and mouse input share one mapping: shownSize gives the
 * scaled size, pageOrigin its top-left corner in the viewport, and toPage goes back from there to
 * page pixels. A change of image, zoom, fit or view size must reset the scroll bar ranges, because
 * pageOrigin reads the bars. A drag runs from press through move to release on shared drag fields,
 * and the mouse mode decides whether it scrolls or selects.
 */
#include "scanning/scanpageview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

TScanPageView::TScanPageView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::OpenHandCursor);
}

void TScanPageView::blank() {
    image_ = QImage();
    selection_ = QRect();
    // Runs after the image is cleared: shownSize is then empty, so both ranges shrink to 0.
    updateScrollBars();
    viewport()->update();
}

void TScanPageView::setImage(const QImage& image) {
    image_ = image;
    selection_ = QRect();
    updateScrollBars();
    viewport()->update();
}

double TScanPageView::fitZoom() const {
    if (image_.isNull()) {
        return 100.0;
    }
    const QSize area = viewport()->size();
    // The smaller ratio lets both sides fit: a 1000 x 2000 page in a 500 x 500 view gives min(50,
    // 25) = 25. A page smaller than the view is enlarged.
    return std::min(area.width() * 100.0 / image_.width(), area.height() * 100.0 / image_.height());
}

double TScanPageView::zoom() const {
    return autoFit_ ? fitZoom() : zoom_;
}

void TScanPageView::setZoom(double percent) {
    // Written as a negation so that NaN is refused too.
    if (!(percent > 0)) {
        return;
    }
    // While auto-fit is on this is only stored; zoom() uses it once auto-fit is off.
    zoom_ = percent;
    updateScrollBars();
    viewport()->update();
}

void TScanPageView::setAutoFit(bool on) {
    autoFit_ = on;
    updateScrollBars();
    viewport()->update();
}

void TScanPageView::setMouseMode(MouseMode mode) {
    mode_ = mode;
    viewport()->setCursor(mode == Select ? Qt::CrossCursor : Qt::OpenHandCursor);
}

void TScanPageView::setSelection(const QRect& pageRect) {
    // Normalizing accepts a rectangle dragged up or leftwards. Clipping keeps the selection inside
    // the page, which the key moves rely on; without an image it comes out empty.
    selection_ = pageRect.normalized().intersected(image_.rect());
    viewport()->update();
}

void TScanPageView::deselect() {
    selection_ = QRect();
    viewport()->update();
}

QSize TScanPageView::shownSize() const {
    if (image_.isNull()) {
        return {};
    }
    const double z = zoom() / 100.0;
    // At least one pixel each way: a side of 3 pixels at 10% would otherwise round to 0.
    return QSize(std::max(1, int(std::lround(image_.width() * z))),
                 std::max(1, int(std::lround(image_.height() * z))));
}

QPoint TScanPageView::pageOrigin() const {
    const QSize shown = shownSize();
    const QSize area = viewport()->size();
    // Each axis is placed by itself. A page 300 wide in a view of 500 is centred at x = 100; one
    // 800 wide, scrolled by 120, starts at -120.
    const int x = shown.width() < area.width() ? (area.width() - shown.width()) / 2
                                               : -horizontalScrollBar()->value();
    const int y = shown.height() < area.height() ? (area.height() - shown.height()) / 2
                                                 : -verticalScrollBar()->value();
    return {x, y};
}

QPoint TScanPageView::toPage(const QPoint& viewPoint) const {
    const double z = zoom() / 100.0;
    const QPoint p = viewPoint - pageOrigin();
    // Floor, not truncation: at 200% a point one pixel left of the page gives -1, where truncation
    // would give 0, a pixel on the page. The result may lie outside the page; setSelection clips
    // it.
    return {int(std::floor(p.x() / z)), int(std::floor(p.y() / z))};
}

void TScanPageView::updateScrollBars() {
    const QSize shown = shownSize();
    const QSize area = viewport()->size();
    // The range is what does not fit: 800 shown in 500 scrolls from 0 to 300.
    horizontalScrollBar()->setRange(0, std::max(0, shown.width() - area.width()));
    verticalScrollBar()->setRange(0, std::max(0, shown.height() - area.height()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
}

void TScanPageView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    paintPage(p);
    if (hasFocus()) {
        // The focus ring, over the page's edge.
        p.setPen(QPen(palette().color(QPalette::Highlight), 3));
        p.setBrush(Qt::NoBrush);
        // Inset by half the pen's width of 3, so the whole stroke falls inside the viewport.
        p.drawRect(QRectF(viewport()->rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }
}

void TScanPageView::paintPage(QPainter& p) {
    if (image_.isNull()) {
        return;
    }
    const QRect target(pageOrigin(), shownSize());
    // Smoothing is for shrinking only; from 100% up the page's pixels stay sharp.
    p.setRenderHint(QPainter::SmoothPixmapTransform, zoom() < 100.0);
    p.drawImage(target, image_);
    if (!selection_.isEmpty()) {
        const double z = zoom() / 100.0;
        const QRectF shown(target.left() + selection_.left() * z,
                           target.top() + selection_.top() * z, selection_.width() * z,
                           selection_.height() * z);
        p.setPen(QPen(Qt::blue, 1, Qt::DashLine));
        p.setBrush(QColor(0, 0, 255, 40));
        p.drawRect(shown);
    }
}

void TScanPageView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    update();
    // The ring is painted on the viewport, so the viewport must be repainted when the focus
    // changes.
    viewport()->update();
}

void TScanPageView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    update();
    viewport()->update();
}

bool TScanPageView::isFrameKey(const QKeyEvent* key) const {
    // Outside select mode, or without a page, the keys go to the base class, and keyPressEvent can
    // count on an image after this test.
    if (mode_ != Select || image_.isNull()) {
        return false;
    }
    switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            return true;
        default:
            return false;
    }
}

bool TScanPageView::event(QEvent* event) {
    // In select mode the frame's keys are the view's own, before the window's shortcuts
    // (Escape for Cancel, Alt+arrows for the pages).
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as an ordinary key press instead of
        // firing a shortcut. Shift is let through because it sizes the frame.
        if (isFrameKey(key) && !(key->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TScanPageView::keyPressEvent(QKeyEvent* event) {
    if (!isFrameKey(event)) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Escape:
            deselect();
            // Leaving select mode also ends the claim on Escape, so the next one can reach the
            // window's shortcut.
            setMouseMode(Scroll);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (hasSelection()) {
                emit clicked();
            }
            event->accept();
            return;
        default:
            break;
    }
    // A first arrow puts a frame over the middle half of the page.
    QRect frame = selection_;
    if (frame.isEmpty()) {
        // A page of 1000 x 800 gets a frame of 500 x 400 at (250, 200).
        frame = QRect(image_.width() / 4, image_.height() / 4, std::max(1, image_.width() / 2),
                      std::max(1, image_.height() / 2));
    }
    // Steps of about ten screen pixels, at least one page pixel.
    const int step = std::max(1, int(std::lround(10.0 * 100.0 / zoom())));
    const int dx = event->key() == Qt::Key_Left ? -step : event->key() == Qt::Key_Right ? step : 0;
    const int dy = event->key() == Qt::Key_Up ? -step : event->key() == Qt::Key_Down ? step : 0;
    if (event->modifiers() & Qt::ShiftModifier) {
        // Sizes from the top-left corner, which stays; never below one step.
        frame.setWidth(std::max(step, frame.width() + dx));
        frame.setHeight(std::max(step, frame.height() + dy));
    } else {
        // The move stops at the page's edge with the frame's size unchanged. QRect's right() is
        // left + width - 1, so a frame from 250 to 749 on a page 1000 wide has 250 left to go.
        frame.translate(std::clamp(dx, -frame.left(), image_.width() - 1 - frame.right()),
                        std::clamp(dy, -frame.top(), image_.height() - 1 - frame.bottom()));
    }
    setSelection(frame);
    event->accept();
}

void TScanPageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The view's size sets the scroll ranges and, with auto-fit, the zoom as well.
    updateScrollBars();
}

void TScanPageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    dragging_ = true;
    dragStart_ = event->position().toPoint();
    // Moves are measured from the press, so the scroll position at that moment is kept.
    scrollStart_ = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    if (mode_ == Select) {
        selection_ = QRect();
        viewport()->update();
    }
}

void TScanPageView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        return;
    }
    const QPoint now = event->position().toPoint();
    if (mode_ == Scroll) {
        const QPoint moved = now - dragStart_;
        // Dragging right by 30 lowers the value by 30, so the page follows the pointer; the bar
        // holds the value within its range.
        horizontalScrollBar()->setValue(scrollStart_.x() - moved.x());
        verticalScrollBar()->setValue(scrollStart_.y() - moved.y());
    } else if (!image_.isNull()) {
        setSelection(QRect(toPage(dragStart_), toPage(now)));
    }
}

void TScanPageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) {
        return;
    }
    dragging_ = false;
    // A release at the press point sets no frame here: a QRect with equal corners is one pixel in
    // size, not empty.
    if (mode_ == Select && !image_.isNull() && event->position().toPoint() != dragStart_) {
        setSelection(QRect(toPage(dragStart_), toPage(event->position().toPoint())));
    }
    if (viewport()->rect().contains(event->position().toPoint())) {
        // Sent last and in both modes, after a drag too, so a receiver sees the final selection.
        emit clicked();
    }
}

void TScanPageView::scrollContentsBy(int, int) {
    // Painting reads the position from the scroll bars, so everything is redrawn; shifting the old
    // pixels would drag the focus ring along.
    viewport()->update();
}
