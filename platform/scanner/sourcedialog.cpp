/*
 * Lists the devices by label and turns the selected row back into a device name. Rows and devices_
 * share one order, so a row number indexes both. choose() runs the dialog and reads the selection
 * once it has closed.
 */
#include "platform/scanner/sourcedialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace wk::scanner {

SourceDialog::SourceDialog(const QList<DeviceInfo>& devices, const QString& current,
                           QWidget* parent)
    : QDialog(parent), devices_(devices), list_(new QListWidget(this)) {
    setWindowTitle(QStringLiteral("Select Source"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Sources:"), this));
    layout->addWidget(list_);
    for (const DeviceInfo& d : devices_) {
        list_->addItem(d.label());
    }
    // Row 0 stands when no name equals current; among equal names the last one wins.
    int row = 0;
    for (int i = 0; i < devices_.size(); ++i) {
        if (devices_[i].name == current) {
            row = i;
        }
    }
    if (!devices_.isEmpty()) {
        list_->setCurrentRow(row);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Select"));
    // With no devices there is no row to accept, so only Cancel stays usable.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!devices_.isEmpty());
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

QString SourceDialog::selectedDevice() const {
    const int row = list_->currentRow();
    // currentRow() is -1 without a current row, which gives an empty name.
    return row >= 0 && row < devices_.size() ? devices_[row].name : QString();
}

std::optional<QString> SourceDialog::choose(QWidget* parent, const QList<DeviceInfo>& devices,
                                            const QString& current) {
    SourceDialog dialog(devices, current, parent);
    // Accepting without a device name counts as cancelling, so the caller never receives an empty
    // string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedDevice().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedDevice();
}

}  // namespace wk::scanner
