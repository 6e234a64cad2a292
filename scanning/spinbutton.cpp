/*
 * Stacks an up and a down arrow button in one widget and passes their clicks on as its own UpClick
 * and DownClick.
 */
#include "scanning/spinbutton.h"

#include <QToolButton>
#include <QVBoxLayout>

TSpinButton::TSpinButton(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        // Holding a button down repeats its click, and so the step.
        b->setAutoRepeat(true);
        // A click leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(up_);
    layout->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, &TSpinButton::UpClick);
    connect(down_, &QToolButton::clicked, this, &TSpinButton::DownClick);
}

// The buttons show only arrows, so these texts name them for screen readers and tooltips.
void TSpinButton::setNames(const QString& up, const QString& down) {
    up_->setAccessibleName(up);
    up_->setToolTip(up);
    down_->setAccessibleName(down);
    down_->setToolTip(down);
}
