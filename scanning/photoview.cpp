/*
 * Paints one image centred in a framed widget. The place is worked out from the current contents
 * area at each paint, so nothing has to be recalculated when the widget is resized.
 */
#include "scanning/photoview.h"

#include <QPainter>

namespace wk {

PhotoView::PhotoView(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void PhotoView::setImage(const QImage& image) {
    image_ = image;
    update();
    emit imageChanged();
}

QRect PhotoView::pictureRect() const {
    if (image_.isNull()) {
        return {};
    }
    const QRect area = contentsRect();
    QSize size = image_.size();
    // Grows small pictures as well as shrinking large ones: 400x300 in a 200x200 area becomes
    // 200x150.
    size.scale(area.size(), Qt::KeepAspectRatio);
    QRect r(QPoint(0, 0), size);
    r.moveCenter(area.center());
    return r;
}

void PhotoView::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (image_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), image_);
}

}  // namespace wk
