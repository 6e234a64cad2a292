#pragma once

// A line saying what is being done and a bar showing how far it has come, for work that
// runs while a window waits (a page being scanned). The bar runs to and fro while the
// total is unknown.

#include <QWidget>

class QLabel;
class QProgressBar;

namespace wk::ui {

class ProgressPanel : public QWidget {
    Q_OBJECT
public:
    explicit ProgressPanel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    // done of total; a total of 0 or less shows work of unknown length.
    void setProgress(qint64 done, qint64 total);
    // The bar's value in percent; -1 while the length is unknown.
    int percent() const;

private:
    QLabel* label_;
    QProgressBar* bar_;
};

}  // namespace wk::ui
