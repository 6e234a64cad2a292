#pragma once

// The page view of the handwritten notes window and the painting engine that draws pen
// strokes on it.
//
// NoteView shows a NotePage at its natural size (one page pixel per pixel, its top-left
// at the widget's top-left) and reports presses and releases of the mouse or the tablet
// pen in page coordinates. NotePaintEngine is one engine for the whole process: attached
// to a view, it follows the pointer on that view from the start of a stroke until it is
// told to stop, and reports both moments.

#include "capture/notepage.h"

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace wk::capture {

class NoteView : public QWidget {
    Q_OBJECT
public:
    explicit NoteView(QWidget* parent = nullptr);

    NotePage& page() { return page_; }
    const NotePage& page() const { return page_; }

    // The whole page was replaced or restored: take its size and show it again.
    void pageReplaced();
    // Show again a page area that changed.
    void showArea(const QRect& pageArea);

    QSize sizeHint() const override;

signals:
    // A mouse button or the pen went down or up on the page.
    void pressed(Qt::MouseButton button, QPointF at);
    void released(Qt::MouseButton button, QPointF at);
    // Ctrl + wheel asks for another zoom; the receiver answers in *percent.
    void zoomRequested(bool zoomIn, double* percent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    NotePage page_;
};

class NotePaintEngine : public QObject {
    Q_OBJECT
public:
    // The engine of the process: null until ensure() first made it.
    static NotePaintEngine* instance();
    // Makes the engine when there is none; it lives as long as the application.
    static NotePaintEngine* ensure();

    // Strokes go onto this view's page from now on (a stroke in progress is stopped).
    void attach(NoteView* view);
    // Forgets the view when it is the attached one.
    void detach(NoteView* view);
    NoteView* view() const { return view_; }

    // Pen marks of size pixels; the pointer must travel 'spacing' pixels before the next
    // mark; hardness 0..100 (100: hard, aliased edge).
    void setPen(int size, int spacing, const QColor& colour, int hardness);
    int penSize() const { return size_; }
    int spacing() const { return spacing_; }
    QColor colour() const { return colour_; }
    int hardness() const { return hardness_; }

    // Starts a stroke at 'at' on the attached view's page: a first mark, then the stroke
    // follows every pointer move over the view, whatever buttons are held, until stop().
    void startStroke(QPointF at);
    // Ends the stroke in progress; nothing when there is none.
    void stop();
    bool painting() const { return painting_; }

signals:
    void startedPainting();
    void finishedPainting();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit NotePaintEngine(QObject* parent);
    void paintTo(QPointF at);

    QPointer<NoteView> view_;
    int size_ = 1;
    int spacing_ = 1;
    QColor colour_ = Qt::black;
    int hardness_ = 90;
    bool painting_ = false;
    QPointF last_;
};

}  // namespace wk::capture
