#include "scanning/newscan.h"

#include "controls/TavroButtons.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/tokencommit.h"
#include "core/waits.h"
#include "platform/imaging/imageops.h"
#include "platform/imaging/multipagetiff.h"
#include "platform/imaging/ziparchive.h"
#include "platform/os/dropfolder.h"
#include "platform/os/eventwait.h"
#include "platform/scanner/offthread.h"
#include "platform/scanner/sanescanner.h"
#include "platform/scanner/sourcedialog.h"
#include "platform/text/ansitext.h"
#include "platform/ui/prompts.h"
#include "platform/ui/screenfit.h"
#include "scanning/configscan.h"
#include "scanning/scanpageview.h"
#include "scanning/spinbutton.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using namespace wk;
using namespace wk::scanning;

namespace {

const QStringList kBuiltInScanTypes = {
    QStringLiteral("Scanned Letter"),        QStringLiteral("Scanned Results"),
    QStringLiteral("Scanned Form"),          QStringLiteral("Scanned Notes"),
    QStringLiteral("Radiology Report"),      QStringLiteral("Pathology Report"),
    QStringLiteral("Histopathology Report"), QStringLiteral("Referral Letter")};

// Panel heights at 100 percent; the panels are laid out by hand so that they can be
// enlarged as a whole on large screens.
constexpr int kPanel1Height = 92;
constexpr int kPanel3Height = 44;

QToolButton* speedButton(QWidget* parent, const QString& hint, const QString& face,
                         const QList<QKeySequence>& keys) {
    auto* b = new QToolButton(parent);
    // The keys reach the tool from anywhere in the window; the tooltip names the first.
    auto* action = new QAction(hint, b);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, b, [b] {
        if (b->isEnabled() && b->isVisible()) {
            b->click();
        }
    });
    parent->addAction(action);  // not the button's own: that would give it a menu
    b->setToolTip(
        QStringLiteral("%1 (%2)").arg(hint, keys.value(0).toString(QKeySequence::NativeText)));
    b->setText(face);
    b->setAccessibleName(hint);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    b->setMinimumSize(28, 28);
    return b;
}

QString dateFieldText(const QLineEdit* edit) {
    // The mask's blanks read as spaces, as the result file has always had them.
    QString text = edit->displayText();
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    return text;
}

}  // namespace

TNewScanForm::TNewScanForm(const wk::Services& services, QWidget* parent)
    : QDialog(parent), services_(services) {
    setWindowTitle(QStringLiteral(".Scan Document"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    designFont_ = QFont(QStringLiteral("Arial"));
    setFont(designFont_);
    resize(626, 412);
    buildControls();
    installKeyPreview();
    FormCreate();
}

TNewScanForm::~TNewScanForm() = default;

void TNewScanForm::buildControls() {
    // Top panel: name, comment, date, type, scan button.
    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::StyledPanel);
    Label2 = new QLabel(QStringLiteral("Patient"), Panel1);
    NameEdit = new QLineEdit(Panel1);
    NameEdit->setReadOnly(true);
    NameEdit->setFocusPolicy(Qt::NoFocus);
    Label3 = new QLabel(QStringLiteral("Comment"), Panel1);
    Edit1 = new QLineEdit(Panel1);
    Label1 = new QLabel(QStringLiteral("Date"), Panel1);
    MaskEdit1 = new QLineEdit(Panel1);
    MaskEdit1->setInputMask(QStringLiteral("99/99/9999;_"));
    SpinButton1 = new TSpinButton(Panel1);
    Label5 = new QLabel(QStringLiteral("Type"), Panel1);
    CategoryCombo = new QComboBox(Panel1);
    CategoryCombo->setEditable(true);
    CategoryCombo->setInsertPolicy(QComboBox::NoInsert);
    CategoryCombo->addItems(kBuiltInScanTypes);
    CategoryCombo->setCurrentIndex(0);
    CategoryCombo->setEditText(QStringLiteral("Scanned Letter"));
    BitBtn1 = new TTavroBitBtn(Panel1);
    BitBtn1->setText(QStringLiteral("&Scan  Pages"));
    designRects_ = {
        {Label2, {8, 4, 200, 16}},           {NameEdit, {8, 20, 200, 22}},
        {Label3, {216, 4, 250, 16}},         {Edit1, {216, 20, 250, 22}},
        {Label1, {8, 48, 90, 16}},           {MaskEdit1, {8, 64, 104, 22}},
        {SpinButton1, {112, 64, 16, 22}},    {Label5, {136, 48, 200, 16}},
        {CategoryCombo, {136, 64, 200, 22}}, {BitBtn1, {344, 52, 130, 34}},
    };

    // Toolbar: pages to add, colour, duplex, scanner, page counter.
    ToolBar = new QWidget(this);
    Label4 = new QLabel(QStringLiteral("Pages \nTo Add"), ToolBar);
    MaskEdit2 = new QLineEdit(QStringLiteral("1"), ToolBar);
    MaskEdit2->setMaximumWidth(48);
    SpinButton3 = new TSpinButton(ToolBar);
    SpinButton3->setFixedSize(16, 24);
    CheckBox3 = new QCheckBox(QStringLiteral("&Colour?"), ToolBar);
    CheckBox4 = new QCheckBox(QStringLiteral("Duple&x?"), ToolBar);
    BitBtn5 = new TTavroBitBtn(ToolBar);
    BitBtn5->setText(QStringLiteral("Select Scanner"));
    BitBtn2 = new TTavroBitBtn(ToolBar);
    BitBtn2->setText(QStringLiteral("Con&figure Scanner"));
    Label6 = new QLabel(ToolBar);
    Label6->setAlignment(Qt::AlignCenter);
    SpinButton2 = new TSpinButton(ToolBar);
    SpinButton2->setFixedSize(16, 28);
    auto* tools = new QHBoxLayout(ToolBar);
    tools->setContentsMargins(4, 2, 4, 2);
    for (QWidget* w : std::initializer_list<QWidget*>{Label4, MaskEdit2, SpinButton3, CheckBox3,
                                                      CheckBox4, BitBtn5, BitBtn2}) {
        tools->addWidget(w);
    }
    tools->addStretch();
    tools->addWidget(Label6);
    tools->addWidget(SpinButton2);

    // The viewer with its tool strip, and the page strip along its left edge.
    auto* middle = new QWidget(this);
    ToolStrip = new QWidget(middle);
    // The tools' keys are ones that none of the window's fields or keys use: the fields
    // keep Ctrl+arrows for moving by words, the lists PageUp/PageDown (with or without
    // Ctrl) for their items, the viewer PageUp/PageDown for scrolling a page. Pages turn
    // with Alt+Left and Alt+Right, as a browser goes back and forward.
    using K = QKeySequence;
    SpeedButton2 = speedButton(ToolStrip, QStringLiteral("Zoom In"), QStringLiteral("+"),
                               {K(Qt::CTRL | Qt::Key_Plus), K(Qt::CTRL | Qt::Key_Equal)});
    SpeedButton3 = speedButton(ToolStrip, QStringLiteral("Zoom Out"), QStringLiteral("-"),
                               {K(Qt::CTRL | Qt::Key_Minus)});
    SpeedButton9 = speedButton(ToolStrip, QStringLiteral("Zoom Whole Page"), QStringLiteral("[ ]"),
                               {K(Qt::CTRL | Qt::Key_0)});
    SpeedButton10 = speedButton(ToolStrip, QStringLiteral("Zoom Page Width"), QStringLiteral("<->"),
                                {K(Qt::CTRL | Qt::Key_9)});
    SpeedButton4 = speedButton(ToolStrip, QStringLiteral("Rotate Left"), QStringLiteral("\u21ba"),
                               {K(Qt::CTRL | Qt::Key_L)});
    SpeedButton5 = speedButton(ToolStrip, QStringLiteral("Rotate Right"), QStringLiteral("\u21bb"),
                               {K(Qt::CTRL | Qt::Key_R)});
    SpeedButton11 = speedButton(ToolStrip, QStringLiteral("Invert Image"), QStringLiteral("\u25d1"),
                                {K(Qt::CTRL | Qt::Key_I)});
    SpeedButton16 = speedButton(ToolStrip, QStringLiteral("Crop Image"), QStringLiteral("\u2702"),
                                {K(Qt::CTRL | Qt::SHIFT | Qt::Key_C)});
    SpeedButton8 = speedButton(ToolStrip, QStringLiteral("Previous Page"), QStringLiteral("\u25c0"),
                               {K(Qt::ALT | Qt::Key_Left)});
    SpeedButton7 = speedButton(ToolStrip, QStringLiteral("Next Page"), QStringLiteral("\u25b6"),
                               {K(Qt::ALT | Qt::Key_Right)});
    SpeedButton9->setCheckable(true);
    SpeedButton10->setCheckable(true);
    SpeedButton10->setChecked(true);
    auto* strip = new QHBoxLayout(ToolStrip);
    strip->setContentsMargins(0, 0, 0, 0);
    for (QToolButton* b :
         {SpeedButton2, SpeedButton3, SpeedButton9, SpeedButton10, SpeedButton4, SpeedButton5,
          SpeedButton11, SpeedButton16, SpeedButton8, SpeedButton7}) {
        strip->addWidget(b);
    }
    strip->addStretch();
    ImageEnView2 = new TScanPageView(middle);
    ImageEnView2->setMinimumSize(200, 150);
    ImageEnMView1 = new QListWidget(middle);
    ImageEnMView1->setFixedWidth(150);
    ImageEnMView1->setIconSize(QSize(125, 190));
    ImageEnMView1->setFocusPolicy(Qt::NoFocus);
    auto* viewRow = new QHBoxLayout;
    viewRow->addWidget(ImageEnMView1);
    viewRow->addWidget(ImageEnView2, 1);
    auto* middleLayout = new QVBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->addWidget(ToolStrip);
    middleLayout->addLayout(viewRow, 1);

    // Bottom panel: OK, Cancel, notification.
    Panel3 = new QFrame(this);
    Panel3->setFrameShape(QFrame::StyledPanel);
    BitBtn6 = new TTavroBitBtn(QStringLiteral("&OK"), TTavroBitBtnKind::bkOK, Panel3);
    BitBtn6->setEnabled(false);
    TavroBitBtn7 = new TTavroBitBtn(QStringLiteral("Cancel"), TTavroBitBtnKind::bkCancel, Panel3);
    TavroBitBtn7->setCancel(true);
    CheckBox5 = new QCheckBox(QStringLiteral("send notification ?"), Panel3);
    Label7 = new QLabel(QStringLiteral("to:"), Panel3);
    dxPickEdit1 = new QComboBox(Panel3);
    dxPickEdit1->setEditable(true);
    dxPickEdit1->setInsertPolicy(QComboBox::NoInsert);
    designRects_.insert(BitBtn6, {8, 5, 90, 34});
    designRects_.insert(TavroBitBtn7, {104, 5, 90, 34});
    designRects_.insert(CheckBox5, {210, 12, 140, 20});
    designRects_.insert(Label7, {354, 14, 20, 16});
    designRects_.insert(dxPickEdit1, {376, 11, 200, 22});

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(2);
    outer->addWidget(Panel1);
    outer->addWidget(ToolBar);
    outer->addWidget(middle, 1);
    outer->addWidget(Panel3);

    Timer1 = new QTimer(this);
    Timer2 = new QTimer(this);
    Timer2->setInterval(1000);

    // Tab order: the fields of the top panel, the scan button, then the rest.
    setTabOrder(Edit1, MaskEdit1);
    setTabOrder(MaskEdit1, CategoryCombo);
    setTabOrder(CategoryCombo, BitBtn1);
    setTabOrder(BitBtn1, MaskEdit2);

    connect(Timer1, &QTimer::timeout, this, &TNewScanForm::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TNewScanForm::Timer2Timer);
    connect(BitBtn1, &QPushButton::clicked, this, &TNewScanForm::BitBtn1Click);
    connect(BitBtn5, &QPushButton::clicked, this, &TNewScanForm::BitBtn5Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TNewScanForm::BitBtn2Click);
    connect(BitBtn6, &QPushButton::clicked, this, &TNewScanForm::BitBtn6Click);
    connect(TavroBitBtn7, &QPushButton::clicked, this, &TNewScanForm::TavroBitBtn7Click);
    connect(SpinButton1, &TSpinButton::UpClick, this, &TNewScanForm::SpinButton1UpClick);
    connect(SpinButton1, &TSpinButton::DownClick, this, &TNewScanForm::SpinButton1DownClick);
    connect(SpinButton3, &TSpinButton::UpClick, this, &TNewScanForm::SpinButton3UpClick);
    connect(SpinButton3, &TSpinButton::DownClick, this, &TNewScanForm::SpinButton3DownClick);
    connect(SpinButton2, &TSpinButton::UpClick, this, &TNewScanForm::SpinButton2UpClick);
    connect(SpinButton2, &TSpinButton::DownClick, this, &TNewScanForm::SpinButton2DownClick);
    connect(SpeedButton2, &QToolButton::clicked, this, &TNewScanForm::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TNewScanForm::SpeedButton3Click);
    connect(SpeedButton9, &QToolButton::clicked, this, &TNewScanForm::SpeedButton9Click);
    connect(SpeedButton10, &QToolButton::clicked, this, &TNewScanForm::SpeedButton10Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &TNewScanForm::SpeedButton4Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &TNewScanForm::SpeedButton5Click);
    connect(SpeedButton11, &QToolButton::clicked, this, &TNewScanForm::SpeedButton11Click);
    connect(SpeedButton16, &QToolButton::clicked, this, &TNewScanForm::SpeedButton16Click);
    connect(SpeedButton8, &QToolButton::clicked, this, &TNewScanForm::SpinButton2DownClick);
    connect(SpeedButton7, &QToolButton::clicked, this, &TNewScanForm::SpinButton2UpClick);
    connect(ImageEnView2, &TScanPageView::clicked, this, &TNewScanForm::ImageEnView2Click);
}

void TNewScanForm::scalePanels(int percent) {
    panelScale_ = percent;
    placePanelControls();
}

void TNewScanForm::placePanelControls() {
    const double s = panelScale_ / 100.0;
    QFont font = designFont_;
    if (designFont_.pointSizeF() > 0) {
        font.setPointSizeF(designFont_.pointSizeF() * s);
    }
    Panel1->setFont(font);
    Panel3->setFont(font);
    // The panels are at least as wide as their enlarged controls, so that the window
    // never cuts them off (it is laid out for its designed size until it is maximised).
    QHash<QWidget*, int> rightEdge;
    for (auto it = designRects_.cbegin(); it != designRects_.cend(); ++it) {
        QRect r = it.value();
        if (it.key() == BitBtn1 && notesMode_) {
            r.moveLeft(designRects_.value(MaskEdit1).left());
        }
        const QRect placed(int(r.x() * s), int(r.y() * s), int(r.width() * s), int(r.height() * s));
        it.key()->setGeometry(placed);
        int& edge = rightEdge[it.key()->parentWidget()];
        edge = std::max(edge, placed.right() + 1 + int(8 * s));
    }
    Panel1->setFixedHeight(int(kPanel1Height * s));
    Panel3->setFixedHeight(int(kPanel3Height * s));
    Panel1->setMinimumWidth(rightEdge.value(Panel1));
    Panel3->setMinimumWidth(rightEdge.value(Panel3));
}

void TNewScanForm::installKeyPreview() {
    for (QWidget* w : findChildren<QWidget*>()) {
        w->installEventFilter(this);
    }
}

QString TNewScanForm::localScanFile() const {
    return os::dropPath(QStringLiteral("scan.tif"));
}

// ---- Opening and showing -----------------------------------------------------------------

void TNewScanForm::FormCreate() {
    AddScanTypeToList = false;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int p = screen ? screenPercent(screen->geometry().size()) : 100;
    scalePanels(panelScale(p));
    for (const char* name : {"SCAN.TIF", "SCANNED.TIF", "SCANNED.ZIP"}) {
        os::dropFileDelete(QString::fromLatin1(name));
    }
    pageCounterText_ = QStringLiteral("Page 1 \r of 1");
    Label6->setText(QStringLiteral("Page 1 \nof 1"));
}

void TNewScanForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
        // After the show's pause, in which the window's layout settles.
        ui::fitToScreen(this);
    }
}

void TNewScanForm::FormShow() {
    wk::bringProgramToFront();
    Log(QStringLiteral("SCANNING - NewScanForm displayed"));
    Edit1->setFocus();
    Edit1->clear();
    MaskEdit1->setText(ShortDateText(QDate::currentDate()));
    services_.clock->pause(500);

    QStringList request;
    try {
        request = text::readLines(os::dropPath(QStringLiteral("scanme.msg")), 2);
    } catch (const text::TextFileError&) {
        // Read without failure reports: a missing line reads as empty.
    }
    const scanning::ScanDocumentRequest asked = scanning::scanDocumentRequestFromLines(request);
    Log(QStringLiteral("SCANNING - information read from scanme.msg"));
    os::dropFileDelete(QStringLiteral("scanme.msg"));
    Log(QStringLiteral("SCANNING - scanme.msg deleted"));

    NameEdit->setText(asked.name);
    if (!asked.notesMode()) {
        Label2->setText(asked.caption);
    } else {
        notesMode_ = true;
        for (QWidget* w :
             std::initializer_list<QWidget*>{Label3, Edit1, Label5, CategoryCombo, CheckBox5,
                                             Label7, dxPickEdit1, Label1, MaskEdit1, SpinButton1}) {
            w->hide();
        }
        placePanelControls();
    }

    ReadScannerSettings();
    Log(QStringLiteral("SCANNING - scanner settings loaded"));

    const bool users = os::dropFileExists(QStringLiteral("users.txt"));
    if (users) {
        dxPickEdit1->clear();
        try {
            dxPickEdit1->addItems(text::readLines(os::dropPath(QStringLiteral("users.txt"))));
        } catch (const text::TextFileError&) {
        }
        dxPickEdit1->setCurrentIndex(-1);
        dxPickEdit1->setEditText(QString());
        os::dropFileDelete(QStringLiteral("users.txt"));
    }
    CheckBox5->setVisible(users);
    Label7->setVisible(users);
    dxPickEdit1->setVisible(users);

    if (os::dropFileExists(QStringLiteral("scantype.txt"))) {
        QStringList types;
        try {
            types = text::readLines(os::dropPath(QStringLiteral("scantype.txt")));
        } catch (const text::TextFileError&) {
        }
        KnownScanTypes = knownScanTypesFrom(types);
        const QString kept = CategoryCombo->currentText();
        CategoryCombo->clear();
        CategoryCombo->addItems(types);
        CategoryCombo->setCurrentIndex(-1);
        CategoryCombo->setEditText(kept);
        os::dropFileDelete(QStringLiteral("scantype.txt"));
    }

    Timer1->start(500);
}

void TNewScanForm::FormActivate() {
    setWindowState(windowState() | Qt::WindowMaximized);
}

void TNewScanForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        FormActivate();
    }
}

void TNewScanForm::Timer1Timer() {
    Timer1->stop();
    FormActivate();
    wk::bringProgramToFront();
    services_.clock->pause(100);
    Timer2->start();
}

void TNewScanForm::Timer2Timer() {
    Timer2->stop();
    FormActivate();
    services_.clock->pause(200);
    wk::bringProgramToFront();
    services_.clock->pause(200);
    raise();
}

void TNewScanForm::ReadScannerSettings() {
    const StoredScannerSettings stored = loadScannerSettings();
    ScannerSettings = stored.settings;
    if (stored.Duplex) {
        CheckBox4->setChecked(*stored.Duplex);
    }
    if (stored.Colour) {
        CheckBox3->setChecked(*stored.Colour);
    }
    if (stored.badResolution) {
        Log(QStringLiteral("SCANNING - ERROR - stored scanner resolution \"%1\" is not a whole "
                           "number - 200 used")
                .arg(*stored.badResolution));
    }
}

// ---- Scanning -------------------------------------------------------------------------------

void TNewScanForm::setScanRunning(bool running) {
    scanRunning_ = running;
    if (running) {
        okEnabledBeforeRun_ = BitBtn6->isEnabled();
    }
    // Nothing that starts a run, ends the window or touches the scan file while the scan
    // program is writing it.
    for (QWidget* w : std::initializer_list<QWidget*>{BitBtn1, BitBtn2, BitBtn5, TavroBitBtn7,
                                                      ToolStrip, SpinButton2}) {
        w->setEnabled(!running);
    }
    BitBtn6->setEnabled(running ? false : okEnabledBeforeRun_);
}

void TNewScanForm::reportFailure(const QString& what, const std::exception& error) {
    const QString why = QString::fromLocal8Bit(error.what());
    Log(QStringLiteral("SCANNING - ERROR - %1 - %2").arg(what, why));
    services_.prompts->warn(this, what + QStringLiteral("\n\n") + why);
}

void TNewScanForm::BitBtn1Click() {
    if (scanRunning_ || closing_) {
        return;
    }
    Log(QStringLiteral("SCANNING - \"Scan Pages\" button pressed"));
    ImageEnView2->blank();
    if (!os::dropFileExists(QStringLiteral("vazuvurid.exe"))) {
        services_.prompts->warn(this,
                                QStringLiteral("Missing VAZUVURID.EXE - please contact Tavro !"));
        return;
    }
    const QString commandLine = scanCommandLine(MaskEdit2->text(), ScannerSettings,
                                                CheckBox4->isChecked(), CheckBox3->isChecked());
    Log(QStringLiteral("SCANNING - running VAZUVURID.EXE"));
    os::ProgramOutcome outcome;
    setScanRunning(true);
    // The scanner picked in "Select Scanner" reaches the scan program through its own
    // environment.
    QStringList environment;
    if (!services_.scanners->chosen().isEmpty()) {
        environment.append(QStringLiteral("SANE_DEFAULT_DEVICE=") + services_.scanners->chosen());
    }
    const std::uint32_t started = runAndWait(services_, commandLine, kShowNormal,
                                             QStringLiteral("c:\\corbeck"), &outcome, environment);
    setScanRunning(false);
    Log(QStringLiteral("SCANNING - completed VAZUVURID.EXE"));
    if (started != 0) {
        Log(QStringLiteral("SCANNING - ERROR - VAZUVURID.EXE could not be started (error %1)")
                .arg(started));
    } else if (outcome.crashed) {
        Log(QStringLiteral("SCANNING - ERROR - VAZUVURID.EXE did not end normally"));
    } else if (outcome.exitCode == kScanProgramCancelled) {
        Log(QStringLiteral("SCANNING - scan cancelled by the user"));
    }

    if (os::dropFileExists(QStringLiteral("SCAN.TIF"))) {
        Log(QStringLiteral("SCANNING - found SCAN.TIF"));
        ScanFileName = QStringLiteral("c:\\corbeck\\scan.tif");
        try {
            if (ScannerSettings.DeleteLastPage) {
                removeLastPage();
            }
            ImageEnView2->blank();
            showPage(0);
        } catch (const std::exception& e) {
            ImageEnView2->blank();
            pageIndex_ = 0;
            pageCount_ = 0;
            updatePageCounter();
            reportFailure(QStringLiteral("SCAN.TIF cannot be shown"), e);
            return;
        }
        BitBtn6->setEnabled(true);
        Log(QStringLiteral("SCANNING - SCAN.TIF loaded"));
    }
    wk::bringProgramToFront();
}

void TNewScanForm::removeLastPage() {
    const QString file = localScanFile();
    ImageEnMView1->setVisible(true);
    ImageEnMView1->clear();
    const int count = imaging::tiffPageCount(file);
    for (int i = 0; i < count; ++i) {
        ImageEnMView1->addItem(QStringLiteral("Page %1").arg(i + 1));
    }
    if (count > 1) {
        delete ImageEnMView1->takeItem(count - 1);
        imaging::deleteLastTiffPage(file);
        scanEditedInPlace_ = true;
    } else {
        // Removing the only page would leave no scan at all: it is kept for the user to see.
        Log(QStringLiteral("SCANNING - SCAN.TIF has only one page - it is kept"));
    }
    ImageEnMView1->setVisible(false);
}

void TNewScanForm::showPage(int index) {
    int count = 0;
    const QImage page = imaging::loadTiffPage(localScanFile(), index, &count);
    ImageEnView2->setImage(page);
    pageIndex_ = index;
    pageCount_ = count;
    updatePageCounter();
}

void TNewScanForm::updatePageCounter() {
    pageCounterText_ = QStringLiteral("Page %1\r of %2").arg(pageIndex_ + 1).arg(pageCount_);
    Label6->setText(QStringLiteral("Page %1\n of %2").arg(pageIndex_ + 1).arg(pageCount_));
}

void TNewScanForm::BitBtn5Click() {
    if (scanRunning_ || choosingScanner_) {
        return;
    }
    std::optional<QString> chosen;
    {
        const os::BusyScope busy(choosingScanner_);
        if (services_.scanners->hasDialog()) {
            chosen = services_.scanners->ask(ImageEnView2);
        } else {
            chosen = chooseScanner();
        }
    }
    // The choice holds for the scan programs started from now on, in this window and later.
    if (chosen) {
        services_.scanners->remember(*chosen);
        Log(QStringLiteral("SCANNING - scanner chosen : ") + *chosen);
    }
}

std::optional<QString> TNewScanForm::chooseScanner() {
    // The scanners of this workstation in the source dialog, owned by the viewer's window.
    QList<scanner::DeviceInfo> devices;
    try {
        scanner::runOffThread([&] { devices = scanner::Session().devices(); });
    } catch (const scanner::ScannerError& e) {
        Log(QStringLiteral("SCANNING - ERROR - scanners cannot be listed - %1").arg(e.message()));
        services_.prompts->warn(this, e.message());
        return std::nullopt;
    }
    if (devices.isEmpty()) {
        services_.prompts->warn(this, QStringLiteral("No scanner found."));
        return std::nullopt;
    }
    const QString chosenBefore = services_.scanners->chosen();
    return scanner::SourceDialog::choose(
        ImageEnView2, devices,
        chosenBefore.isEmpty() ? scanner::defaultDeviceName(devices) : chosenBefore);
}

void TNewScanForm::BitBtn2Click() {
    if (scanRunning_) {
        return;
    }
    {
        TConfigScanForm settings(this);
        settings.exec();
    }
    ReadScannerSettings();
}

// ---- Describing the document ----------------------------------------------------------------

void TNewScanForm::CategoryComboExit() {
    const QString type = CategoryCombo->currentText();
    if (type.isEmpty() || isListedScanType(KnownScanTypes, type)) {
        return;
    }
    AddScanTypeToList = services_.prompts->confirm(this, QStringLiteral("Add to list ?"));
}

void TNewScanForm::MaskEdit1Exit() {
    // Back to the normal field colour.
    MaskEdit1->setPalette(QPalette());
}

void TNewScanForm::SpinButton1UpClick() {
    stepDate(1);
}

void TNewScanForm::SpinButton1DownClick() {
    stepDate(-1);
}

void TNewScanForm::stepDate(int days) {
    bool valid = true;
    const QString stepped = stepDateText(dateFieldText(MaskEdit1), days, &valid);
    if (!valid) {
        Log(QStringLiteral("SCANNING - ERROR - \"%1\" is not a valid date")
                .arg(dateFieldText(MaskEdit1)));
        return;
    }
    if (stepped != dateFieldText(MaskEdit1)) {
        MaskEdit1->setText(stepped);
    }
}

void TNewScanForm::SpinButton3UpClick() {
    MaskEdit2->setText(stepPagesText(MaskEdit2->text(), true));
}

void TNewScanForm::SpinButton3DownClick() {
    MaskEdit2->setText(stepPagesText(MaskEdit2->text(), false));
}

// ---- Handing back -------------------------------------------------------------------------

void TNewScanForm::BitBtn6Click() {
    if (scanRunning_ || closing_ || choosingScanner_) {
        return;
    }
    closing_ = true;  // no second OK or Cancel while the steps below pause
    Log(QStringLiteral("SCANNING - \"OK\" button pressed"));
    try {
        HandBackScan();
    } catch (const std::exception& e) {
        // Whatever went wrong, the window closes and its result is written.
        Log(QStringLiteral("SCANNING - ERROR - OK steps ended early - %1")
                .arg(QString::fromLocal8Bit(e.what())));
    }
    closing_ = false;
    closingByButton_ = true;
    close();
}

void TNewScanForm::HandBackScan() {
    const QString type = CategoryCombo->currentText();
    if (!type.isEmpty() && AddScanTypeToList && !isListedScanType(KnownScanTypes, type)) {
        try {
            text::writeLines(os::dropPath(QStringLiteral("scantype.new")), {type});
        } catch (const text::TextFileError& e) {
            Log(QStringLiteral("SCANNING - ERROR - scantype.new not written - %1")
                    .arg(QString::fromLocal8Bit(e.what())));
        }
    }

    if (os::dropFileExists(QStringLiteral("scan.tif"))) {
        const QString scan = localScanFile();
        // Page edits leave the old pages' bytes unused in the file: written out once, here,
        // before the scan is handed back (a scan nobody edited goes back as the scan program
        // wrote it). A failure leaves a valid file, sent as it is.
        try {
            if (scanEditedInPlace_) {
                imaging::compactTiff(scan);
            }
        } catch (const imaging::TiffError& e) {
            Log(QStringLiteral("SCANNING - ERROR - SCAN.TIF not compacted - %1")
                    .arg(QString::fromLocal8Bit(e.what())));
        }
        const QString work = os::dropPath(QStringLiteral("scanned.tmp"));
        bool zipped = false;
        try {
            imaging::zipOneFile(work, scan);
            zipped = true;
        } catch (const imaging::ZipError& e) {
            Log(QStringLiteral("SCANNING - ERROR - SCAN.TIF not zipped - %1")
                    .arg(QString::fromLocal8Bit(e.what())));
        }
        if (zipped) {
            services_.clock->pause(150);
            Log(QStringLiteral("SCANNING - SCAN.TIF zipped to scanned.tmp"));
            if (os::dropFileExists(QStringLiteral("scanned.zip"))) {
                os::dropFileDelete(QStringLiteral("scanned.zip"));
                services_.clock->pause(150);
            }
            QString why;
            const bool renamed =
                renameNoReplace(work, os::dropPath(QStringLiteral("SCANNED.ZIP")), &why);
            services_.clock->pause(150);
            Log(QStringLiteral("SCANNING - scanned.tmp renamed to SCANNED.ZIP"));
            if (!renamed) {
                Log(QStringLiteral("SCANNING - ERROR - scanned.tmp not renamed to SCANNED.ZIP - %1")
                        .arg(why));
            }
        }

        QString why;
        if (!copyInBlocks(scan, os::dropPath(QStringLiteral("SCANNED.TIF")), &why)) {
            Log(QStringLiteral("SCANNING - ERROR - SCAN.TIF not copied to SCANNED.TIF - %1")
                    .arg(why));
        }
        services_.clock->pause(150);
        Log(QStringLiteral("SCANNING - SCAN.TIF copied to SCANNED.TIF"));
    }
}

bool TNewScanForm::holdsScannedPages() const {
    // The window removes an old scan file when it opens: one that is there now holds
    // pages this window's scan runs added.
    return !ScanFileName.isEmpty() && os::dropFileExists(QStringLiteral("scan.tif"));
}

bool TNewScanForm::mayDiscardScannedPages() {
    return !holdsScannedPages() ||
           services_.prompts->confirm(this, QStringLiteral("Discard the scanned pages ?"));
}

void TNewScanForm::TavroBitBtn7Click() {
    if (scanRunning_ || closing_ || choosingScanner_) {
        return;
    }
    if (!mayDiscardScannedPages()) {
        return;
    }
    for (const char* name : {"scanned.tif", "scan.tif", "scanned.zip"}) {
        os::dropFileDelete(QString::fromLatin1(name));
    }
    closingByButton_ = true;
    close();
}

QStringList TNewScanForm::resultLines() const {
    QStringList lines{dateFieldText(MaskEdit1), Edit1->text(), CategoryCombo->currentText()};
    if (CheckBox5->isVisibleTo(const_cast<TNewScanForm*>(this)) && CheckBox5->isChecked() &&
        !dxPickEdit1->currentText().isEmpty()) {
        lines.append(dxPickEdit1->currentText());
    }
    return lines;
}

void TNewScanForm::closeEvent(QCloseEvent* event) {
    if (scanRunning_ || closing_ || choosingScanner_) {
        event->ignore();  // the window stays while the scan program runs or a scanner is chosen
        return;
    }
    // The title bar's close button hands no scan back either.
    if (!closingByButton_ && !mayDiscardScannedPages()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TNewScanForm::done(int result) {
    if (scanRunning_ || closing_ || choosingScanner_) {
        return;
    }
    closing_ = true;
    Timer1->stop();
    Timer2->stop();
    FormClose();
    QDialog::done(result);
}

void TNewScanForm::FormClose() {
    Log(QStringLiteral("SCANNING - closing scan form"));
    wk::commitResult(services_, QStringLiteral("scanme"), QStringLiteral("SCANNING"),
                     resultLines());
}

// ---- Keys -------------------------------------------------------------------------------------

bool TNewScanForm::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // The edited date field keeps Escape for itself: the preview then sees it.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && watched == MaskEdit1 && MaskEdit1->isModified()) {
                event->accept();
                return true;
            }
            break;
        }
        case QEvent::KeyPress:
            if (handlePreviewKey(watched, static_cast<QKeyEvent*>(event))) {
                return true;
            }
            break;
        case QEvent::FocusOut: {
            // Leaving the field for another control of this window: not the field's own
            // list opening, not another window taking the focus, not the window closing.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason &&
                !closing_) {
                if (watched == CategoryCombo) {
                    CategoryComboExit();
                } else if (watched == MaskEdit1) {
                    MaskEdit1Exit();
                }
            }
            break;
        }
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

bool TNewScanForm::handlePreviewKey(QObject* watched, QKeyEvent* key) {
    if (key->key() == Qt::Key_Escape) {
        if (scanRunning_ || closing_) {
            return true;
        }
        if (watched == MaskEdit1 && MaskEdit1->isModified()) {
            BitBtn6Click();
            return true;
        }
        return false;  // the Cancel button's own Escape
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (qobject_cast<QAbstractButton*>(watched)) {
            return false;  // a focused button takes Enter as its press
        }
        focusNextChild();
        return true;
    }
    const QString typed = key->text();
    const bool up = typed == QStringLiteral("+") || typed == QStringLiteral("=");
    const bool down = typed == QStringLiteral("-");
    if (!up && !down) {
        return false;
    }
    if (watched == MaskEdit1) {
        up ? SpinButton1UpClick() : SpinButton1DownClick();
        return true;
    }
    if (watched == MaskEdit2) {
        up ? SpinButton3UpClick() : SpinButton3DownClick();
        return true;
    }
    return false;
}

// ---- Page tools -------------------------------------------------------------------------------

void TNewScanForm::SpinButton2DownClick() {
    if (pageIndex_ <= 0 || scanRunning_) {
        return;
    }
    try {
        showPage(pageIndex_ - 1);
    } catch (const std::exception& e) {
        reportFailure(QStringLiteral("the page cannot be shown"), e);
        return;
    }
    if (SpeedButton10->isChecked()) {
        applyPageWidthZoom();
    }
}

void TNewScanForm::SpinButton2UpClick() {
    if (pageIndex_ >= pageCount_ - 1 || scanRunning_) {
        return;
    }
    try {
        showPage(pageIndex_ + 1);
    } catch (const std::exception& e) {
        reportFailure(QStringLiteral("the page cannot be shown"), e);
        return;
    }
    if (SpeedButton10->isChecked()) {
        applyPageWidthZoom();
    }
}

void TNewScanForm::SpeedButton2Click() {
    const double zoom = ImageEnView2->zoom();
    ImageEnView2->setAutoFit(false);
    SpeedButton9->setChecked(false);
    SpeedButton10->setChecked(false);
    ImageEnView2->setZoom(zoom + 5);
}

void TNewScanForm::SpeedButton3Click() {
    const double zoom = ImageEnView2->zoom();
    ImageEnView2->setAutoFit(false);
    SpeedButton9->setChecked(false);
    SpeedButton10->setChecked(false);
    ImageEnView2->setZoom(zoom - 5);
}

void TNewScanForm::SpeedButton9Click() {
    if (SpeedButton9->isChecked()) {
        SpeedButton10->setChecked(false);
    }
    ImageEnView2->setAutoFit(SpeedButton9->isChecked());
}

void TNewScanForm::SpeedButton10Click() {
    if (!SpeedButton10->isChecked()) {
        return;
    }
    SpeedButton9->setChecked(false);
    applyPageWidthZoom();
}

void TNewScanForm::applyPageWidthZoom() {
    ImageEnView2->setAutoFit(false);
    if (ImageEnView2->hasImage()) {
        ImageEnView2->setZoom(double(ImageEnView2->width()) / ImageEnView2->image().width() *
                              100.0);
    }
}

void TNewScanForm::replaceShownPage(const QImage& image, const char* what) {
    ImageEnView2->setImage(image);
    if (ScanFileName.isEmpty()) {
        return;
    }
    try {
        imaging::replaceTiffPage(localScanFile(), pageIndex_, image);
        scanEditedInPlace_ = true;
    } catch (const std::exception& e) {
        // The page on view now differs from the file until it is loaded again.
        Log(QStringLiteral("SCANNING - ERROR - %1 not written to SCAN.TIF - %2")
                .arg(QLatin1String(what), QString::fromLocal8Bit(e.what())));
    }
}

void TNewScanForm::SpeedButton4Click() {
    if (ImageEnView2->hasImage() && !scanRunning_) {
        replaceShownPage(imaging::rotateLeft(ImageEnView2->image()), "rotated page");
    }
}

void TNewScanForm::SpeedButton5Click() {
    if (ImageEnView2->hasImage() && !scanRunning_) {
        replaceShownPage(imaging::rotateRight(ImageEnView2->image()), "rotated page");
    }
}

void TNewScanForm::SpeedButton11Click() {
    if (ImageEnView2->hasImage() && !scanRunning_) {
        replaceShownPage(imaging::invert(ImageEnView2->image()), "inverted page");
    }
}

void TNewScanForm::SpeedButton16Click() {
    ImageEnView2->setMouseMode(TScanPageView::Select);
}

void TNewScanForm::ImageEnView2Click() {
    if (ImageEnView2->mouseMode() != TScanPageView::Select || !ImageEnView2->hasSelection()) {
        return;
    }
    if (services_.prompts->confirm(this, QStringLiteral("Crop Image ?"))) {
        const QImage cropped = imaging::crop(ImageEnView2->image(), ImageEnView2->selection());
        if (!cropped.isNull()) {
            ImageEnView2->setImage(cropped);
            if (!ScanFileName.isEmpty()) {
                try {
                    imaging::replaceTiffPage(localScanFile(), pageIndex_, cropped);
                    scanEditedInPlace_ = true;
                } catch (const std::exception& e) {
                    reportFailure(QStringLiteral("the cropped page cannot be written to SCAN.TIF"),
                                  e);
                }
            }
        }
    }
    ImageEnView2->deselect();
    ImageEnView2->setMouseMode(TScanPageView::Scroll);
}

std::unique_ptr<QDialog> makeNewScanForm(const wk::Services& services) {
    return std::make_unique<TNewScanForm>(services);
}
