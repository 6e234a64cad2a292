#include "scanning/scanpageview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

TScanPageView::TScanPageView(QWidget* parent) : QAbstractScrollArea(parent) {
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::OpenHandCursor);
}

void TScanPageView::blank() {
    image_ = QImage();
    selection_ = QRect();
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
    return std::min(area.width() * 100.0 / image_.width(), area.height() * 100.0 / image_.height());
}

double TScanPageView::zoom() const {
    return autoFit_ ? fitZoom() : zoom_;
}

void TScanPageView::setZoom(double percent) {
    if (!(percent > 0)) {
        return;
    }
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
    return QSize(std::max(1, int(std::lround(image_.width() * z))),
                 std::max(1, int(std::lround(image_.height() * z))));
}

QPoint TScanPageView::pageOrigin() const {
    const QSize shown = shownSize();
    const QSize area = viewport()->size();
    const int x = shown.width() < area.width() ? (area.width() - shown.width()) / 2
                                               : -horizontalScrollBar()->value();
    const int y = shown.height() < area.height() ? (area.height() - shown.height()) / 2
                                                 : -verticalScrollBar()->value();
    return {x, y};
}

QPoint TScanPageView::toPage(const QPoint& viewPoint) const {
    const double z = zoom() / 100.0;
    const QPoint p = viewPoint - pageOrigin();
    return {int(std::floor(p.x() / z)), int(std::floor(p.y() / z))};
}

void TScanPageView::updateScrollBars() {
    const QSize shown = shownSize();
    const QSize area = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, shown.width() - area.width()));
    verticalScrollBar()->setRange(0, std::max(0, shown.height() - area.height()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
}

void TScanPageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) {
        return;
    }
    QPainter p(viewport());
    const QRect target(pageOrigin(), shownSize());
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

void TScanPageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void TScanPageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    dragging_ = true;
    dragStart_ = event->position().toPoint();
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
    if (mode_ == Select && !image_.isNull() && event->position().toPoint() != dragStart_) {
        setSelection(QRect(toPage(dragStart_), toPage(event->position().toPoint())));
    }
    if (viewport()->rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

void TScanPageView::scrollContentsBy(int, int) {
    viewport()->update();
}
