#pragma once

// The scanner settings: eleven values in the per-user settings store (TavroOstrel /
// Watchkeep), edited in the "Configure Scanner" window and read by the scan document
// window each time it shows and after the settings window closes.

#include "scanning/scanrules.h"

#include <QDialog>
#include <QString>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class TTavroBitBtn;

namespace wk::scanning {

// What the scan window takes from the store.
struct StoredScannerSettings {
    TScannerSettings settings;
    std::optional<bool> Duplex;  // presets the window's "Duple&x?" box when stored
    std::optional<bool> Colour;  // presets the window's "&Colour?" box when stored
    // The stored Resolution text when it is not a whole number (200 is used then).
    std::optional<QString> badResolution;
};

// Reads the store; missing values read as off and 200 DPI.
StoredScannerSettings loadScannerSettings();

// A stored on/off value: any non-zero number is on (also "true"); anything else is off.
bool storedFlag(const QVariant& value);

}  // namespace wk::scanning

class TConfigScanForm : public QDialog {
    Q_OBJECT

public:
    explicit TConfigScanForm(QWidget* parent = nullptr);

    QCheckBox* DBCheckBox1;  // "Auto Document Feeder ?" -> ADF
    QCheckBox* DBCheckBox8;  // "Auto Feed ?" -> AutoFeed
    QCheckBox* DBCheckBox2;  // "Invert Image ?" -> Invert
    QCheckBox* DBCheckBox3;  // "Auto Deskew ?" -> AutoDeskew
    QLabel* Label1;          // "Scan Resolution DPI"
    QComboBox* DBComboBox1;  // Resolution
    QCheckBox* DBCheckBox4;  // "Use Scanners User Interface ?" -> ScannerUI
    QCheckBox* DBCheckBox5;  // "Double-sided scanning ?" -> Duplex
    QCheckBox* DBCheckBox6;  // "Colour Scanning ?" -> Colour
    QCheckBox* DBCheckBox7;  // "Auto Border Removal ?" -> AutoBorder
    QCheckBox* CheckBox1;    // "Delete Blank Last Page ?" -> DeleteLastPage
    QCheckBox* CheckBox2;    // "Compatibility Mode ?" -> CompatibilityMode
    TTavroBitBtn* BitBtn1;   // "&OK"
    TTavroBitBtn* BitBtn2;   // "Cancel"

    // Loads the stored values into the controls.
    void FormShow();
    // Stores every control's value.
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool loaded_ = false;
};
