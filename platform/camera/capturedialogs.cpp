/*
 * Two dialogs for a capture device. The format dialog only reports a choice, which the caller
 * applies after it closes. The settings dialog works live: each editor passes its change to apply_
 * at once, so OK has nothing left to send, while Cancel sends back the values held in settings_
 * since the dialog opened.
 */
#include "platform/camera/capturedialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace wk::camera {

VideoFormatDialog::VideoFormatDialog(const QList<VideoFormat>& formats, const VideoFormat& current,
                                     QWidget* parent)
    : QDialog(parent), formats_(formats), list_(new QListWidget(this)) {
    setWindowTitle(tr("Video Format"));
    list_->setObjectName(QStringLiteral("FormatList"));
    for (const VideoFormat& f : formats_) {
        list_->addItem(f.text());
    }
    // A current format that is not listed gives -1, which becomes row 0, so OK then chooses the
    // first format. The rows keep the order of formats_, which chosen() relies on.
    list_->setCurrentRow(qMax(0, formats_.indexOf(current)));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Size and format of the picture:"), this));
    layout->addWidget(list_);
    layout->addWidget(buttons);
}

VideoFormat VideoFormatDialog::chosen() const {
    const int row = list_->currentRow();
    // With no row selected, as in an empty list, the result is a default format, which the caller
    // recognises by its empty resolution.
    return row >= 0 && row < formats_.size() ? formats_.at(row) : VideoFormat{};
}

DeviceSettingsDialog::DeviceSettingsDialog(const QString& title,
                                           const QList<DeviceSetting>& settings, Apply apply,
                                           QWidget* parent)
    : QDialog(parent), settings_(settings), apply_(std::move(apply)) {
    setWindowTitle(title);
    auto* form = new QFormLayout;
    for (const DeviceSetting& s : settings_) {
        const quint32 id = s.id;
        QWidget* editor = nullptr;
        switch (s.kind) {
            case DeviceSetting::Kind::Integer: {
                auto* slider = new QSlider(Qt::Horizontal, this);
                // The range comes before the value, which would otherwise be clamped to the
                // slider's default 0 to 99. The signal is connected last, so that filling in the
                // editor sends nothing to the device.
                slider->setRange(s.minimum, s.maximum);
                slider->setSingleStep(s.step);
                // A tenth of the range, but never less than one step: 0 to 255 in steps of 1 gives
                // 25.
                slider->setPageStep(qMax(s.step, (s.maximum - s.minimum) / 10));
                slider->setValue(s.value);
                slider->setMinimumWidth(240);
                connect(slider, &QSlider::valueChanged, this, [this, id](int v) { apply_(id, v); });
                editor = slider;
                break;
            }
            case DeviceSetting::Kind::Boolean: {
                auto* box = new QCheckBox(this);
                box->setChecked(s.value != 0);
                connect(box, &QCheckBox::toggled, this,
                        [this, id](bool on) { apply_(id, on ? 1 : 0); });
                editor = box;
                break;
            }
            case DeviceSetting::Kind::Menu: {
                auto* combo = new QComboBox(this);
                for (const auto& [value, text] : s.menu) {
                    combo->addItem(text, value);
                }
                // A value missing from the menu shows the first entry without applying it.
                combo->setCurrentIndex(qMax(0, combo->findData(s.value)));
                // 'activated' comes only from the user's own choice, not from setCurrentIndex, so
                // code that moves the combo box must call apply_ itself.
                connect(combo, &QComboBox::activated, this, [this, id, combo](int index) {
                    apply_(id, combo->itemData(index).toInt());
                });
                editor = combo;
                break;
            }
        }
        editors_.insert(id, editor);
        form->addRow(s.name, editor);
    }
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // This button triggers neither accepted nor rejected, so it needs its own connection and
    // leaves the dialog open.
    connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            &DeviceSettingsDialog::restoreDefaults);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void DeviceSettingsDialog::restoreDefaults() {
    for (const DeviceSetting& s : settings_) {
        QWidget* editor = editors_.value(s.id);
        if (auto* slider = qobject_cast<QSlider*>(editor)) {
            // Sliders and check boxes reach the device through their change signals, so one
            // already at its default sends nothing. Combo boxes are applied explicitly below.
            slider->setValue(s.defaultValue);
        } else if (auto* box = qobject_cast<QCheckBox*>(editor)) {
            box->setChecked(s.defaultValue != 0);
        } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            combo->setCurrentIndex(qMax(0, combo->findData(s.defaultValue)));
            apply_(s.id, s.defaultValue);
        }
    }
}

void DeviceSettingsDialog::reject() {
    // Every setting is sent back, changed or not, in the listed order. Escape and closing the
    // window come through here too, and this also undoes Restore Defaults, which leaves s.value
    // untouched.
    for (const DeviceSetting& s : settings_) {
        apply_(s.id, s.value);
    }
    QDialog::reject();
}

}  // namespace wk::camera
