#pragma once

// The dialog for choosing the scanner: the SANE devices of this machine in a list. It
// holds the choice only while it is open; the window that opened it decides what to keep.

#include "platform/scanner/sanescanner.h"

#include <QDialog>
#include <optional>

class QListWidget;

namespace wk::scanner {

class SourceDialog : public QDialog {
    Q_OBJECT
public:
    SourceDialog(const QList<DeviceInfo>& devices, const QString& current,
                 QWidget* parent = nullptr);

    // The device name of the selected row; empty when none is selected.
    QString selectedDevice() const;
    QListWidget* list() const { return list_; }

    // Shows the dialog modally; the chosen device's name, or nothing when cancelled.
    static std::optional<QString> choose(QWidget* parent, const QList<DeviceInfo>& devices,
                                         const QString& current);

private:
    QList<DeviceInfo> devices_;
    QListWidget* list_;
};

}  // namespace wk::scanner
