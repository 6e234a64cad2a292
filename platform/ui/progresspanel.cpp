/*
 * Puts a label above a bar and maps a done/total pair onto the bar's 0 to 100 range. The bar's
 * range doubles as the state: 0 to 0 means unknown length, which percent() reports as -1.
 */
#include "platform/ui/progresspanel.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

namespace wk::ui {

ProgressPanel::ProgressPanel(QWidget* parent)
    : QWidget(parent), label_(new QLabel(this)), bar_(new QProgressBar(this)) {
    bar_->setRange(0, 100);
    bar_->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
    layout->addWidget(bar_);
}

void ProgressPanel::setText(const QString& text) {
    label_->setText(text);
}

QString ProgressPanel::text() const {
    return label_->text();
}

void ProgressPanel::setProgress(qint64 done, qint64 total) {
    if (total <= 0) {
        bar_->setRange(0, 0);
        return;
    }
    // Set again on each call, as an earlier one with an unknown total may have left the range at 0
    // to 0.
    bar_->setRange(0, 100);
    // 512 of 2048 gives 51200 / 2048 = 25; 3000 of 2048 would give 146 and is held at 100.
    bar_->setValue(int(std::clamp<qint64>(done * 100 / total, 0, 100)));
}

int ProgressPanel::percent() const {
    return bar_->maximum() == 0 ? -1 : bar_->value();
}

}  // namespace wk::ui
