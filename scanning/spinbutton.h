#pragma once

// A spin button: two small arrow buttons, one above the other, that report a press of
// their up or down half. It holds no value: the field beside it does.

#include <QWidget>

class QToolButton;

class TSpinButton : public QWidget {
    Q_OBJECT

public:
    explicit TSpinButton(QWidget* parent = nullptr);

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }
    // The halves' names for a screen reader and their tips ("Date: one day later").
    void setNames(const QString& up, const QString& down);

signals:
    void UpClick();
    void DownClick();

private:
    QToolButton* up_;
    QToolButton* down_;
};
