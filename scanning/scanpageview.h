#pragma once

// The page viewer of the scan document window: one page image, zoomed by a percentage or
// fitted whole into the view, scrolled by dragging with the mouse, or, in select mode,
// with a rectangle dragged over the page. A release of the mouse button over the view is
// its click. From the keyboard, in select mode, the arrow keys move a selection frame and
// Shift with the arrow keys sizes it; Enter is the click, Escape leaves select mode. The
// view draws a focus ring while it has the keyboard focus.

#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <QRect>

class QPainter;

class TScanPageView : public QAbstractScrollArea {
    Q_OBJECT

public:
    enum MouseMode { Scroll, Select };

    explicit TScanPageView(QWidget* parent = nullptr);

    void blank();
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    bool hasImage() const { return !image_.isNull(); }

    // The zoom in effect (percent): the fitted zoom while auto-fit is on.
    double zoom() const;
    // Values of 0 or less are ignored.
    void setZoom(double percent);
    bool autoFit() const { return autoFit_; }
    void setAutoFit(bool on);

    MouseMode mouseMode() const { return mode_; }
    void setMouseMode(MouseMode mode);
    bool hasSelection() const { return !selection_.isEmpty(); }
    // The selection in page pixels.
    QRect selection() const { return selection_; }
    void setSelection(const QRect& pageRect);
    void deselect();

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    double fitZoom() const;
    QSize shownSize() const;
    QPoint pageOrigin() const;
    QPoint toPage(const QPoint& viewPoint) const;
    void updateScrollBars();
    void paintPage(QPainter& p);
    // A key select mode takes for the selection frame.
    bool isFrameKey(const QKeyEvent* key) const;

    QImage image_;
    double zoom_ = 100.0;
    bool autoFit_ = false;
    MouseMode mode_ = Scroll;
    QRect selection_;
    bool dragging_ = false;
    QPoint dragStart_;
    QPoint scrollStart_;
};
