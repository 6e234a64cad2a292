/*
 * Reads the scanner settings from the per-user store and lets the user edit them in a dialog.
 * loadScannerSettings turns the stored values into a struct without needing a window, while the
 * dialog loads the same keys into its controls when it is first shown and writes them all back on
 * OK. Both ways of reading judge an on/off value with storedFlag, so the window and the scan agree
 * on what counts as on. Every read or write opens the store afresh and nothing is cached in
 * between, so the order matters only in that OK must have saved before the settings are read
 * again.
 */
#include "scanning/configscan.h"

#include "controls/TavroButtons.h"
#include "platform/os/settingsstore.h"
#include "platform/ui/screenfit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QVBoxLayout>

namespace wk::scanning {
namespace {

// Check boxes and their values, in the store's order (the resolution sits after
// ScannerUI).
struct FlagSlot {
    const char* name;
    // A pointer to member, so one constant table can serve any instance of the form; FormShow and
    // BitBtn1Click resolve it with this->*slot.box.
    QCheckBox* TConfigScanForm::*box;
};

// FormShow and BitBtn1Click both walk this table, so a row added here is loaded and saved without
// further code. loadScannerSettings names its keys itself and needs its own line for a new
// setting.
const FlagSlot kFlagsBeforeResolution[] = {
    {"ADF", &TConfigScanForm::DBCheckBox1},
    {"Invert", &TConfigScanForm::DBCheckBox2},
    {"AutoDeskew", &TConfigScanForm::DBCheckBox3},
    {"ScannerUI", &TConfigScanForm::DBCheckBox4},
};
const FlagSlot kFlagsAfterResolution[] = {
    {"AutoFeed", &TConfigScanForm::DBCheckBox8},
    {"Duplex", &TConfigScanForm::DBCheckBox5},
    {"Colour", &TConfigScanForm::DBCheckBox6},
    {"AutoBorder", &TConfigScanForm::DBCheckBox7},
    {"DeleteLastPage", &TConfigScanForm::CheckBox1},
    {"CompatibilityMode", &TConfigScanForm::CheckBox2},
};

const QString kResolution = QStringLiteral("Resolution");

}  // namespace

bool storedFlag(const QVariant& value) {
    const QString text = value.toString().trimmed();
    bool number = false;
    // "1" and " 2 " are on and "0" is off. Text that is no number, the empty text included, falls
    // through to the comparison below, where "TRUE" is on and "yes" is off.
    const qlonglong n = text.toLongLong(&number);
    if (number) {
        return n != 0;
    }
    return text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

StoredScannerSettings loadScannerSettings() {
    StoredScannerSettings out;
    const std::unique_ptr<QSettings> store = os::openSettings();
    auto flag = [&](const char* name) {
        const QVariant v = store->value(QLatin1String(name));
        // A missing key gives an invalid QVariant and counts as off.
        return v.isValid() && storedFlag(v);
    };
    TScannerSettings& s = out.settings;
    s.ADF = flag("ADF");
    s.Invert = flag("Invert");
    s.AutoDeskew = flag("AutoDeskew");
    s.ScannerUI = flag("ScannerUI");
    if (store->contains(kResolution)) {
        const QString text = store->value(kResolution).toString();
        bool whole = false;
        // "300" gives 300, but "200 dpi" or an empty text fails the conversion: 200 is used and
        // the raw text goes into badResolution for the caller to see. A missing key leaves the
        // struct's own default in place.
        const int dpi = text.trimmed().toInt(&whole);
        if (whole) {
            s.Resolution = dpi;
        } else {
            s.Resolution = 200;
            out.badResolution = text;
        }
    }
    s.AutoBorder = flag("AutoBorder");
    s.AutoFeed = flag("AutoFeed");
    // Duplex and Colour stay empty when their key is missing, which flag() would have turned into
    // off. The caller can so tell "not stored" from "stored as off".
    if (store->contains(QStringLiteral("Duplex"))) {
        out.Duplex = storedFlag(store->value(QStringLiteral("Duplex")));
    }
    if (store->contains(QStringLiteral("Colour"))) {
        out.Colour = storedFlag(store->value(QStringLiteral("Colour")));
    }
    s.DeleteLastPage = flag("DeleteLastPage");
    s.CompatibilityMode = flag("CompatibilityMode");
    return out;
}

}  // namespace wk::scanning

using wk::scanning::kFlagsAfterResolution;
using wk::scanning::kFlagsBeforeResolution;

TConfigScanForm::TConfigScanForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Configure Scanner"));
    QFont f(QStringLiteral("Arial"));
    f.setBold(true);
    setFont(f);

    auto box = [this](const char* caption) {
        auto* b = new QCheckBox(QString::fromLatin1(caption), this);
        b->setLayoutDirection(Qt::RightToLeft);  // caption on the left of the box
        return b;
    };
    DBCheckBox1 = box("Auto Document Feeder ?");
    DBCheckBox8 = box("Auto Feed ?");
    DBCheckBox2 = box("Invert Image ?");
    DBCheckBox3 = box("Auto Deskew ?");
    Label1 = new QLabel(QStringLiteral("Scan Resolution DPI"), this);
    DBComboBox1 = new QComboBox(this);
    DBComboBox1->setEditable(true);
    DBComboBox1->setInsertPolicy(QComboBox::NoInsert);
    DBComboBox1->addItems({QStringLiteral("100"), QStringLiteral("150"), QStringLiteral("200"),
                           QStringLiteral("250"), QStringLiteral("300")});
    // Adding items to an empty combo box selects the first one, so the text is cleared here;
    // otherwise 100 would show until FormShow puts in the stored value.
    DBComboBox1->setEditText(QString());
    Label1->setBuddy(DBComboBox1);
    DBComboBox1->setAccessibleName(QStringLiteral("Scan Resolution DPI"));
    DBCheckBox4 = box("Use Scanners User Interface ?");
    DBCheckBox5 = box("Double-sided scanning ?");
    DBCheckBox6 = box("Colour Scanning ?");
    DBCheckBox7 = box("Auto Border Removal ?");
    CheckBox1 = box("Delete Blank Last Page ?");
    CheckBox2 = box("Compatibility Mode ?");

    BitBtn1 = new TTavroBitBtn(QStringLiteral("&OK"), TTavroBitBtnKind::bkOK, this);
    BitBtn1->setModalResult(QDialog::Accepted);
    BitBtn2 = new TTavroBitBtn(QStringLiteral("Cancel"), TTavroBitBtnKind::bkCancel, this);
    BitBtn2->setCancel(true);
    // A dialog's "rejected" result is 0, which a button cannot carry as its modal result.
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn1, &QPushButton::clicked, this, &TConfigScanForm::BitBtn1Click);

    auto* grid = new QGridLayout;
    grid->addWidget(DBCheckBox1, 0, 0, Qt::AlignLeft);
    grid->addWidget(DBCheckBox8, 0, 1, Qt::AlignLeft);
    // The row counter runs on through both loops and the resolution line, so the order of the
    // lists is the order on screen.
    int row = 1;
    for (QCheckBox* b : {DBCheckBox2, DBCheckBox3}) {
        grid->addWidget(b, row++, 0, 1, 2, Qt::AlignLeft);
    }
    auto* resolution = new QHBoxLayout;
    resolution->addWidget(Label1);
    resolution->addWidget(DBComboBox1);
    resolution->addStretch();
    grid->addLayout(resolution, row++, 0, 1, 2);
    for (QCheckBox* b :
         {DBCheckBox4, DBCheckBox5, DBCheckBox6, DBCheckBox7, CheckBox1, CheckBox2}) {
        grid->addWidget(b, row++, 0, 1, 2, Qt::AlignLeft);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(grid);
    outer->addLayout(buttons);
    outer->setSizeConstraint(QLayout::SetFixedSize);  // sized to its contents
}

void TConfigScanForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events can come more than once for the same window. Only the first loads the store,
    // since a later load would overwrite what the user has changed but not yet saved.
    if (!loaded_) {
        wk::ui::fitToScreen(this);
        loaded_ = true;
        FormShow();
    }
}

void TConfigScanForm::FormShow() {
    const std::unique_ptr<QSettings> store = wk::os::openSettings();
    auto load = [&](const wk::scanning::FlagSlot& slot) {
        const QVariant v = store->value(QLatin1String(slot.name));
        (this->*slot.box)->setChecked(v.isValid() && wk::scanning::storedFlag(v));
    };
    for (const auto& slot : kFlagsBeforeResolution)
        load(slot);
    // The stored text is shown as it is, even when it is not a number, so the user can see and
    // correct it.
    DBComboBox1->setEditText(
        store->value(QStringLiteral("Resolution"), QStringLiteral("200")).toString());
    for (const auto& slot : kFlagsAfterResolution)
        load(slot);
}

void TConfigScanForm::BitBtn1Click() {
    const std::unique_ptr<QSettings> store = wk::os::openSettings();
    auto save = [&](const wk::scanning::FlagSlot& slot) {
        // Saved as 1 or 0, which storedFlag reads back as a number. After one OK every key exists,
        // so Duplex and Colour are no longer empty in loadScannerSettings.
        store->setValue(QLatin1String(slot.name), (this->*slot.box)->isChecked() ? 1 : 0);
    };
    for (const auto& slot : kFlagsBeforeResolution)
        save(slot);
    // The typed text is stored unchecked; whether it is a whole number is decided when
    // loadScannerSettings reads it.
    store->setValue(QStringLiteral("Resolution"), DBComboBox1->currentText());
    for (const auto& slot : kFlagsAfterResolution)
        save(slot);
    // Writes the values out now, before another QSettings object reads them.
    store->sync();
}
