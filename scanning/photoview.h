#pragma once

// The picture area of the scan photo window: shows one image scaled to the area with its
// aspect ratio kept.

#include <QFrame>
#include <QImage>

namespace wk {

class PhotoView : public QFrame {
    Q_OBJECT
public:
    explicit PhotoView(QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    void setImage(const QImage& image);
    void clear() { setImage(QImage()); }

    // Where the image is drawn inside the frame.
    QRect pictureRect() const;

signals:
    void imageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

}  // namespace wk
