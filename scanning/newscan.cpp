/*
 * Runs the window in which a user scans a document, looks through and edits its pages, describes
 * it and hands it back. The widgets hold what the user sees and types, while job_ does the work on
 * the request, the scan program and the files. A scan goes from BitBtn1Click through the job to
 * showNewScan and showPage, and the page tools then write each changed picture back through the
 * job. Questions, pauses and scanner dialogs let events in, so a shared set of flags stops one
 * handler from starting inside another. OK, Cancel and the title bar all end in done, which
 * commits the result once.
 */
#include "scanning/newscan.h"

#include "controls/TavroButtons.h"
#include "core/dates.h"
#include "core/runhandler.h"
#include "core/waits.h"
#include "platform/imaging/imageops.h"
#include "platform/os/eventwait.h"
#include "platform/scanner/sanescanner.h"
#include "platform/scanner/sourcedialog.h"
#include "platform/ui/namefield.h"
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
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using namespace wk;
using namespace wk::scanning;

namespace {

// The choices offered until FormShow replaces them, which it does only when the request brings its
// own list of types.
const QStringList kBuiltInScanTypes = {
    QStringLiteral("Scanned Letter"),        QStringLiteral("Scanned Results"),
    QStringLiteral("Scanned Form"),          QStringLiteral("Scanned Notes"),
    QStringLiteral("Radiology Report"),      QStringLiteral("Pathology Report"),
    QStringLiteral("Histopathology Report"), QStringLiteral("Referral Letter")};

// Panel heights at 100 percent; the panels are laid out by hand so that they can be
// enlarged as a whole on large screens.
constexpr int kPanel1Height = 92;
constexpr int kPanel3Height = 44;

// Makes a tool button together with an action that carries its keys. The action clicks the button
// instead of calling a handler, so a checkable tool toggles and signals the same way from the
// keyboard as from the mouse.
QToolButton* speedButton(QWidget* parent, const QString& hint, const QString& face,
                         const QList<QKeySequence>& keys) {
    auto* b = new QToolButton(parent);
    // The keys reach the tool from anywhere in the window; the tooltip names the first.
    auto* action = new QAction(hint, b);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, b, [b] {
        // A disabled ToolStrip disables the buttons in it, so this test also keeps the keys from
        // reaching a tool while a scan is running.
        if (b->isEnabled() && b->isVisible()) {
            b->click();
        }
    });
    parent->addAction(action);  // not the button's own: that would give it a menu
    b->setToolTip(
        QStringLiteral("%1 (%2)").arg(hint, keys.value(0).toString(QKeySequence::NativeText)));
    b->setText(face);
    // The face is only a symbol, so assistive software is given the hint as the name.
    b->setAccessibleName(hint);
    // Clicking a tool leaves the focus where it was, so it does not count as leaving the type or
    // date field in eventFilter.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    b->setMinimumSize(28, 28);
    return b;
}

// Uses displayText because text() drops the mask's blanks: an empty date is "__/__/____" on
// display and comes out of here as two, two and four spaces between the slashes.
QString dateFieldText(const QLineEdit* edit) {
    // The mask's blanks read as spaces, as the result file has always had them.
    QString text = edit->displayText();
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    return text;
}

}  // namespace

TNewScanForm::TNewScanForm(const wk::Services& services, QWidget* parent)
    : QDialog(parent), services_(services), job_(services) {
    setWindowTitle(QStringLiteral(".Scan Document"));
    // A normal window, not a dialog: window managers (mutter, metacity) offer no maximise
    // to a dialog and ignore a maximise asked for it, and this window works maximised.
    // exec() keeps it modal all the same.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    designFont_ = QFont(QStringLiteral("Arial"));
    setFont(designFont_);
    resize(626, 412);
    // The order matters: installKeyPreview finds only the children that exist by then, and
    // FormCreate places and labels the controls made here.
    buildControls();
    installKeyPreview();
    FormCreate();
}

TNewScanForm::~TNewScanForm() = default;

// For code that is not started by a connected signal, such as the first show, the closing, key
// presses and focus changes. It gives them the same log area as the connected handlers.
void TNewScanForm::runHandler(const char* name, const QString& userText,
                              const std::function<void()>& handler) {
    wk::runHandler(services_, this, name, QStringLiteral("SCANNING"), userText, handler);
}

// Connects a signal to a member function through the shared runner, so that each button's failure
// is reported with its own userText. name is the handler's name for the log.
template <typename Sender, typename Signal>
void TNewScanForm::connectHandler(Sender* sender, Signal signal, const char* name,
                                  const QString& userText, void (TNewScanForm::*handler)()) {
    wk::connectHandler(services_, sender, signal, this, handler, name, QStringLiteral("SCANNING"),
                       userText);
}

// Creates, arranges and connects every control. The toolbar and the page area use layouts; the top
// and bottom panels have none, so their controls have no useful position until placePanelControls
// has run.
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
    // Eight digits with fixed slashes, and "_" where a digit is still to come. The mask checks
    // only that digits are typed, not that they make a date.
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
    Label2->setBuddy(NameEdit);
    Label3->setBuddy(Edit1);
    Label1->setBuddy(MaskEdit1);
    Label5->setBuddy(CategoryCombo);
    CategoryCombo->setAccessibleName(QStringLiteral("Type"));
    SpinButton1->setNames(QStringLiteral("Date: one day later"),
                          QStringLiteral("Date: one day earlier"));
    // Left, top, width and height at 100 percent, relative to the control's own panel. At 150
    // percent the scan button's {344, 52, 130, 34} becomes {516, 78, 195, 51}, before any push
    // from a neighbour. A panel control left out of this table would never be placed.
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
    Label4->setBuddy(MaskEdit2);
    SpinButton3->setNames(QStringLiteral("Pages to add: one more"),
                          QStringLiteral("Pages to add: one fewer"));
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
    SpinButton2->setNames(QStringLiteral("Page shown: the next one"),
                          QStringLiteral("Page shown: the one before"));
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
    // Ctrl and "=" is taken as well, because on many keyboards "+" is the shifted "=" and would
    // need a third key.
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
    // These two exclude each other through their click handlers and not through a button group,
    // because after a step of zooming in or out both must be off. Page width is on from the start.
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
    ImageEnMView1->setAccessibleName(QStringLiteral("Scanned pages"));
    ImageEnView2->setAccessibleName(QStringLiteral("Page shown"));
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
    // Stays off until showNewScan has put a scan on screen.
    BitBtn6->setEnabled(false);
    TavroBitBtn7 = new TTavroBitBtn(QStringLiteral("Cancel"), TTavroBitBtnKind::bkCancel, Panel3);
    TavroBitBtn7->setCancel(true);
    CheckBox5 = new QCheckBox(QStringLiteral("send notification ?"), Panel3);
    Label7 = new QLabel(QStringLiteral("to:"), Panel3);
    dxPickEdit1 = new QComboBox(Panel3);
    dxPickEdit1->setEditable(true);
    dxPickEdit1->setInsertPolicy(QComboBox::NoInsert);
    Label7->setBuddy(dxPickEdit1);
    dxPickEdit1->setAccessibleName(QStringLiteral("Send notification to"));
    // The bottom panel's controls share the table with the top panel's; placePanelControls tells
    // them apart by their parent.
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

    // Gets its interval when FormShow starts it. Both timers repeat by nature, and their handlers
    // stop them to make each fire once.
    Timer1 = new QTimer(this);
    Timer2 = new QTimer(this);
    Timer2->setInterval(1000);

    // Tab order: the fields of the top panel, the scan button, then the rest.
    setTabOrder(Edit1, MaskEdit1);
    setTabOrder(MaskEdit1, CategoryCombo);
    setTabOrder(CategoryCombo, BitBtn1);
    setTabOrder(BitBtn1, MaskEdit2);

    const QString front = QStringLiteral("The window could not be brought to the front");
    connectHandler(Timer1, &QTimer::timeout, "Timer1Timer", front, &TNewScanForm::Timer1Timer);
    connectHandler(Timer2, &QTimer::timeout, "Timer2Timer", front, &TNewScanForm::Timer2Timer);
    connectHandler(BitBtn1, &QPushButton::clicked, "BitBtn1Click",
                   QStringLiteral("The pages could not be scanned"), &TNewScanForm::BitBtn1Click);
    connectHandler(BitBtn5, &QPushButton::clicked, "BitBtn5Click",
                   QStringLiteral("The scanner could not be selected"),
                   &TNewScanForm::BitBtn5Click);
    connectHandler(BitBtn2, &QPushButton::clicked, "BitBtn2Click",
                   QStringLiteral("The scanner could not be configured"),
                   &TNewScanForm::BitBtn2Click);
    connectHandler(BitBtn6, &QPushButton::clicked, "BitBtn6Click",
                   QStringLiteral("The scan could not be handed back"),
                   &TNewScanForm::BitBtn6Click);
    connectHandler(TavroBitBtn7, &QPushButton::clicked, "TavroBitBtn7Click",
                   QStringLiteral("The scan could not be discarded"),
                   &TNewScanForm::TavroBitBtn7Click);
    const QString date = QStringLiteral("The date could not be changed");
    connectHandler(SpinButton1, &TSpinButton::UpClick, "SpinButton1UpClick", date,
                   &TNewScanForm::SpinButton1UpClick);
    connectHandler(SpinButton1, &TSpinButton::DownClick, "SpinButton1DownClick", date,
                   &TNewScanForm::SpinButton1DownClick);
    const QString pages = QStringLiteral("The page count could not be changed");
    connectHandler(SpinButton3, &TSpinButton::UpClick, "SpinButton3UpClick", pages,
                   &TNewScanForm::SpinButton3UpClick);
    connectHandler(SpinButton3, &TSpinButton::DownClick, "SpinButton3DownClick", pages,
                   &TNewScanForm::SpinButton3DownClick);
    const QString turn = QStringLiteral("The page could not be turned");
    connectHandler(SpinButton2, &TSpinButton::UpClick, "SpinButton2UpClick", turn,
                   &TNewScanForm::SpinButton2UpClick);
    connectHandler(SpinButton2, &TSpinButton::DownClick, "SpinButton2DownClick", turn,
                   &TNewScanForm::SpinButton2DownClick);
    // The Previous and Next tools run the same handlers as the page spin button, under the same
    // log names. Down is the earlier page and up the later one.
    connectHandler(SpeedButton8, &QToolButton::clicked, "SpinButton2DownClick", turn,
                   &TNewScanForm::SpinButton2DownClick);
    connectHandler(SpeedButton7, &QToolButton::clicked, "SpinButton2UpClick", turn,
                   &TNewScanForm::SpinButton2UpClick);
    const QString zoom = QStringLiteral("The zoom could not be changed");
    connectHandler(SpeedButton2, &QToolButton::clicked, "SpeedButton2Click", zoom,
                   &TNewScanForm::SpeedButton2Click);
    connectHandler(SpeedButton3, &QToolButton::clicked, "SpeedButton3Click", zoom,
                   &TNewScanForm::SpeedButton3Click);
    connectHandler(SpeedButton9, &QToolButton::clicked, "SpeedButton9Click", zoom,
                   &TNewScanForm::SpeedButton9Click);
    connectHandler(SpeedButton10, &QToolButton::clicked, "SpeedButton10Click", zoom,
                   &TNewScanForm::SpeedButton10Click);
    const QString edit = QStringLiteral("The page could not be changed");
    connectHandler(SpeedButton4, &QToolButton::clicked, "SpeedButton4Click", edit,
                   &TNewScanForm::SpeedButton4Click);
    connectHandler(SpeedButton5, &QToolButton::clicked, "SpeedButton5Click", edit,
                   &TNewScanForm::SpeedButton5Click);
    connectHandler(SpeedButton11, &QToolButton::clicked, "SpeedButton11Click", edit,
                   &TNewScanForm::SpeedButton11Click);
    connectHandler(SpeedButton16, &QToolButton::clicked, "SpeedButton16Click", edit,
                   &TNewScanForm::SpeedButton16Click);
    connectHandler(ImageEnView2, &TScanPageView::clicked, "ImageEnView2Click",
                   QStringLiteral("The page could not be cropped"),
                   &TNewScanForm::ImageEnView2Click);
}

void TNewScanForm::scalePanels(int percent) {
    // Kept so that the panels can be laid out again at the same scale when FormShow finds the
    // request in notes mode.
    panelScale_ = percent;
    placePanelControls();
}

// Lays out both panels from designRects_ and panelScale_ alone, never from the current geometry,
// so it can be run again without the scaling adding up.
void TNewScanForm::placePanelControls() {
    const double s = panelScale_ / 100.0;
    QFont font = designFont_;
    // A font sized in pixels reports -1 points; it then keeps its size while the rectangles still
    // scale.
    if (designFont_.pointSizeF() > 0) {
        font.setPointSizeF(designFont_.pointSizeF() * s);
    }
    Panel1->setFont(font);
    Panel3->setFont(font);
    // The tick box grows with its caption (the style draws it at one size whatever the
    // font).
    const int tick = int(CheckBox5->style()->pixelMetric(QStyle::PM_IndicatorWidth) * s);
    CheckBox5->setStyleSheet(
        QStringLiteral("QCheckBox::indicator { width: %1px; height: %1px; }").arg(tick));
    // The panels are at least as wide as their enlarged controls, so that the window
    // never cuts them off (it is laid out for its designed size until it is maximised).
    QHash<QWidget*, int> rightEdge;
    // Left to right, so that a caption that needs more room than designed (a wider font,
    // a tick box that does not shrink with the panel) pushes what stands to its right on
    // the same row along, instead of being cut off under it.
    QList<QWidget*> order = designRects_.keys();
    // The push below looks only at controls already placed, so everything to the left must come
    // first.
    std::sort(order.begin(), order.end(), [this](QWidget* a, QWidget* b) {
        return designRects_.value(a).left() < designRects_.value(b).left();
    });
    // Two sets of rectangles are kept: the design ones decide who shares a row and who stands to
    // the left, the placed ones say how far the neighbour really reaches. Placed ones could not
    // decide it, as a control that has grown may already cover its neighbour.
    QHash<QWidget*, QRect> designed;
    QHash<QWidget*, QRect> placedRects;
    for (QWidget* w : order) {
        QRect r = designRects_.value(w);
        // Notes mode hides the date and type fields, so the scan button moves from 344 to the date
        // field's left edge at 8.
        if (w == BitBtn1 && notesMode_) {
            r.moveLeft(designRects_.value(MaskEdit1).left());
        }
        QRect placed(int(r.x() * s), int(r.y() * s), int(r.width() * s), int(r.height() * s));
        if (qobject_cast<QCheckBox*>(w) || qobject_cast<QLabel*>(w)) {
            // Only captions and tick boxes may grow beyond their scaled width; edit fields, combo
            // boxes and buttons keep theirs.
            placed.setWidth(std::max(placed.width(), w->sizeHint().width()));
        }
        for (auto it = placedRects.cbegin(); it != placedRects.cend(); ++it) {
            const QRect before = designed.value(it.key());
            // True when the two design rectangles overlap in height. "send notification ?" spans
            // 12 to 31 and "to:" 14 to 29, so they share a row; the "Type" caption ends at 63 and
            // the date field starts at 64, so they do not.
            const bool sameRow = before.top() < r.bottom() && r.top() < before.bottom();
            // Controls in the other panel and hidden ones push nothing, so the layout must be run
            // again after hiding some.
            if (it.key()->parentWidget() == w->parentWidget() && !it.key()->isHidden() && sameRow &&
                before.right() < r.left()) {
                const int gap = std::max(2, int(4 * s));
                // At 100 percent, if the tick box at 210 needs 160 instead of 140, its right edge
                // is 369 and "to:" moves from 354 to 374. The push passes on: "to:" then ends at
                // 393 and the list beside it moves from 376 to 398. The larger value wins, so
                // nothing moves left of its designed place.
                placed.moveLeft(std::max(placed.left(), it.value().right() + 1 + gap));
            }
        }
        w->setGeometry(placed);
        designed.insert(w, r);
        placedRects.insert(w, placed);
        int& edge = rightEdge[w->parentWidget()];
        // right() is the last pixel inside, hence the 1; the rest is a margin that scales with the
        // panel. The entry starts at 0 for a panel not met before.
        edge = std::max(edge, placed.right() + 1 + int(8 * s));
    }
    Panel1->setFixedHeight(int(kPanel1Height * s));
    Panel3->setFixedHeight(int(kPanel3Height * s));
    Panel1->setMinimumWidth(rightEdge.value(Panel1));
    Panel3->setMinimumWidth(rightEdge.value(Panel3));
}

void TNewScanForm::installKeyPreview() {
    // Takes in nested children too, but only those that exist now. A control added later would
    // bypass the key handling and the leave checks until it is given the filter as well.
    for (QWidget* w : findChildren<QWidget*>()) {
        w->installEventFilter(this);
    }
}

// ---- Opening and showing -----------------------------------------------------------------

void TNewScanForm::FormCreate() {
    AddScanTypeToList = false;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Falls back to 100 percent when there is no screen to measure.
    const int p = screen ? screenPercent(screen->geometry().size()) : 100;
    scalePanels(panelScale(p));
    job_.removeOldScanFiles();
    pageCounterText_ = QStringLiteral("Page 1 \r of 1");
    Label6->setText(QStringLiteral("Page 1 \nof 1"));
}

void TNewScanForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        // Set before FormShow runs, so that a further show event, even one arriving during it,
        // does not read the request again and clear what was typed.
        shown_ = true;
        runHandler("FormShow", QStringLiteral("The scan request could not be taken"),
                   [this] { FormShow(); });
        // After the show's pause, in which the window's layout settles.
        ui::fitToScreen(this);
    }
}

// Fills the window from the request: the description fields first, then the scanner settings, the
// recipients and the types. An optional list that is empty means that the request brought none,
// and that part of the window is hidden or left as built.
void TNewScanForm::FormShow() {
    wk::bringProgramToFront();
    Edit1->setFocus();
    Edit1->clear();
    MaskEdit1->setText(ShortDateText(QDate::currentDate()));
    const ScanDocumentOpening opening = job_.readRequest();

    wk::ui::showName(NameEdit, opening.request.name);
    if (!opening.request.notesMode()) {
        Label2->setText(opening.request.caption);
    } else {
        notesMode_ = true;
        for (QWidget* w :
             std::initializer_list<QWidget*>{Label3, Edit1, Label5, CategoryCombo, CheckBox5,
                                             Label7, dxPickEdit1, Label1, MaskEdit1, SpinButton1}) {
            w->hide();
        }
        // Placed again because the hidden controls no longer push the others and the scan button
        // has a new place.
        placePanelControls();
    }
    showScannerSettings(opening.scanner);

    if (opening.users) {
        dxPickEdit1->clear();
        dxPickEdit1->addItems(*opening.users);
        // No recipient is preselected; without this the first name in the list would be.
        dxPickEdit1->setCurrentIndex(-1);
        dxPickEdit1->setEditText(QString());
    }
    // Without a list of users there is nobody to notify, so the whole row goes. resultLines counts
    // a hidden tick box as not ticked.
    CheckBox5->setVisible(opening.users.has_value());
    Label7->setVisible(opening.users.has_value());
    dxPickEdit1->setVisible(opening.users.has_value());

    if (opening.types) {
        KnownScanTypes = opening.knownScanTypes;
        // clear() also empties the text, so it is saved and put back. It may then be a type that
        // the new list does not contain.
        const QString kept = CategoryCombo->currentText();
        CategoryCombo->clear();
        CategoryCombo->addItems(*opening.types);
        CategoryCombo->setCurrentIndex(-1);
        CategoryCombo->setEditText(kept);
    }

    // Starts the chain that brings the window to the front: Timer1Timer runs after half a second
    // and starts Timer2, whose handler tries once more about 1.6 seconds (500 + 100 + 1000 ms)
    // after this line.
    Timer1->start(500);
}

void TNewScanForm::FormActivate() {
    // Adds the maximised bit and leaves the other state bits as they are.
    setWindowState(windowState() | Qt::WindowMaximized);
}

void TNewScanForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Activation changes come for losing the focus too; only gaining it maximises the window, and
    // it does so each time.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        FormActivate();
    }
}

void TNewScanForm::Timer1Timer() {
    // Stopped before anything else, or the timer would fire again every half second.
    Timer1->stop();
    FormActivate();
    wk::bringProgramToFront();
    services_.clock->pause(100);
    Timer2->start();
}

void TNewScanForm::Timer2Timer() {
    // One try only; nothing starts this timer again afterwards.
    Timer2->stop();
    FormActivate();
    services_.clock->pause(200);
    wk::bringProgramToFront();
    services_.clock->pause(200);
    raise();
}

void TNewScanForm::ReadScannerSettings() {
    showScannerSettings(job_.readScannerSettings());
}

void TNewScanForm::showScannerSettings(const StoredScannerSettings& stored) {
    // The settings are replaced as a whole, but the Duplex and Colour ticks change only when a
    // value is stored, so without one the user's own ticks stay.
    ScannerSettings = stored.settings;
    if (stored.Duplex) {
        CheckBox4->setChecked(*stored.Duplex);
    }
    if (stored.Colour) {
        CheckBox3->setChecked(*stored.Colour);
    }
}

// ---- Scanning -------------------------------------------------------------------------------

void TNewScanForm::setScanRunning(bool running) {
    scanRunning_ = running;
    if (running) {
        // Taken only at the start of a run, because the button is switched off below. Calling this
        // with true twice in a row would record the off state and lose the real one.
        okEnabledBeforeRun_ = BitBtn6->isEnabled();
    }
    // Nothing that starts a run, ends the window or touches the scan file while the scan
    // program is writing it.
    for (QWidget* w : std::initializer_list<QWidget*>{BitBtn1, BitBtn2, BitBtn5, TavroBitBtn7,
                                                      ToolStrip, SpinButton2}) {
        w->setEnabled(!running);
    }
    // A run that brings no new scan leaves OK as it was, so an earlier scan can still be handed
    // back; a new one is decided by showNewScan.
    BitBtn6->setEnabled(running ? false : okEnabledBeforeRun_);
}

void TNewScanForm::BitBtn1Click() {
    // closing_ is also held while OK hands the scan back, so no new run can start over the file at
    // that time.
    if (scanRunning_ || closing_) {
        return;
    }
    ImageEnView2->blank();
    if (!job_.mayScan(this)) {
        return;
    }
    // The window is locked while the scan program runs, also when the run is cut short.
    setScanRunning(true);
    bool found = false;
    try {
        found = job_.runScanProgram(MaskEdit2->text(), ScannerSettings, CheckBox4->isChecked(),
                                    CheckBox3->isChecked());
    } catch (...) {
        // Unlocked before the failure goes on to the handler runner; otherwise closeEvent and done
        // would keep refusing and the window could not be left.
        setScanRunning(false);
        throw;
    }
    setScanRunning(false);
    // Without a scan the page index and count stay as they were. The run's problem, if there is
    // one, is told in both cases, after the pages are on screen.
    if (found) {
        ScanFileName = job_.scanFileName();
        showNewScan();
    }
    job_.tellRunProblem(this);
    wk::bringProgramToFront();
}

void TNewScanForm::showNewScan() {
    try {
        // Done before the first page is loaded, so that the page count showPage gets no longer
        // includes the dropped page.
        if (ScannerSettings.DeleteLastPage) {
            removeLastPage();
        }
        ImageEnView2->blank();
        showPage(0);
    } catch (const std::exception& e) {
        ImageEnView2->blank();
        // With index and count at 0, both page handlers return at once, so nobody can turn to a
        // page of a file that could not be read.
        pageIndex_ = 0;
        pageCount_ = 0;
        updatePageCounter();
        BitBtn6->setEnabled(false);  // a file that cannot be read is not offered
        job_.reportFailure(this, QStringLiteral("SCAN.TIF cannot be shown"), e);
        return;
    }
    // Only now is OK offered, after the first page has been read and shown.
    BitBtn6->setEnabled(true);
    job_.scanShown(this);
}

// Lists the pages in the strip while the job drops the last one, then hides the strip again. With
// a count of 3 it lists Page 1 to Page 3 and takes Page 3 away; with a count of 1 the single entry
// stays.
void TNewScanForm::removeLastPage() {
    // The page strip shows the pages while the last one goes.
    ImageEnMView1->setVisible(true);
    ImageEnMView1->clear();
    const int count = job_.dropLastPage();
    for (int i = 0; i < count; ++i) {
        ImageEnMView1->addItem(QStringLiteral("Page %1").arg(i + 1));
    }
    if (count > 1) {
        // takeItem hands ownership to the caller, so the item must be deleted here.
        delete ImageEnMView1->takeItem(count - 1);
    }
    ImageEnMView1->setVisible(false);
}

void TNewScanForm::showPage(int index) {
    int count = 0;
    // Loaded before anything in the window changes: if this throws, the picture, the index and the
    // counter still belong to the page shown before. The callers catch it and tell the user.
    const QImage page = job_.loadPage(index, &count);
    ImageEnView2->setImage(page);
    pageIndex_ = index;
    pageCount_ = count;
    updatePageCounter();
}

void TNewScanForm::updatePageCounter() {
    // pageIndex_ counts from 0 and the text from 1. The kept text breaks with a carriage return,
    // the label with a line feed, so the two cannot share one string.
    pageCounterText_ = QStringLiteral("Page %1\r of %2").arg(pageIndex_ + 1).arg(pageCount_);
    Label6->setText(QStringLiteral("Page %1\n of %2").arg(pageIndex_ + 1).arg(pageCount_));
}

void TNewScanForm::BitBtn5Click() {
    if (scanRunning_ || choosingScanner_) {
        return;
    }
    // Stays empty when nothing was chosen, and the scanner remembered before is then kept.
    std::optional<QString> chosen;
    {
        // The flag holds for just this block. While it is set, closeEvent and done refuse, so the
        // viewer that owns the dialog cannot go away under it.
        const os::BusyScope busy(choosingScanner_);
        // A scanner service with its own dialog is asked directly; otherwise the window lists the
        // devices and shows the source dialog itself.
        if (services_.scanners->hasDialog()) {
            chosen = services_.scanners->ask(ImageEnView2);
        } else {
            chosen = chooseScanner();
        }
    }
    // The choice holds for the scan programs started from now on, in this window and later.
    if (chosen) {
        job_.rememberScanner(*chosen);
    }
}

std::optional<QString> TNewScanForm::chooseScanner() {
    // The scanners of this workstation in the source dialog, owned by the viewer's window.
    const QList<scanner::DeviceInfo> devices = job_.listScanners(this);
    if (devices.isEmpty()) {
        // Looks to the caller like a cancelled choice, so nothing is remembered.
        return std::nullopt;
    }
    // The dialog is given the earlier choice, or the default device when none has been made.
    const QString chosenBefore = job_.chosenScanner();
    return scanner::SourceDialog::choose(
        ImageEnView2, devices,
        chosenBefore.isEmpty() ? scanner::defaultDeviceName(devices) : chosenBefore);
}

void TNewScanForm::BitBtn2Click() {
    if (scanRunning_) {
        return;
    }
    {
        // In a block of its own so that the settings window is gone before its values are read.
        TConfigScanForm settings(this);
        settings.exec();
    }
    // Read after Cancel as well. Stored Duplex and Colour values then set the ticks in this window
    // again, replacing any change made here by hand.
    ReadScannerSettings();
}

// ---- Describing the document ----------------------------------------------------------------

void TNewScanForm::CategoryComboExit() {
    // Asks only about a type that is not in the known list. The answer is kept in
    // AddScanTypeToList until OK passes it to handBack.
    if (ScanDocumentJob::isNewScanType(KnownScanTypes, CategoryCombo->currentText())) {
        AddScanTypeToList = job_.confirmAddToList(this);
    }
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
    const QString shown = dateFieldText(MaskEdit1);
    const std::optional<QString> stepped = job_.steppedDate(shown, days);
    // An empty result means that the text could not be stepped. An unchanged date is not set
    // again, because setText would clear the field's modified mark, which the Escape handling
    // reads.
    if (stepped && *stepped != shown) {
        MaskEdit1->setText(*stepped);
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
    // Not in the middle of a page edit: its question lets the click through, and the page
    // it is about to write would not be in what goes back.
    if (scanRunning_ || closing_ || choosingScanner_ || okBegun_ || pageEditing_) {
        // Further clicks are dropped, not queued.
        return;
    }
    // From here on OK alone ends the window: a close path already waiting on its question
    // (whose box lets this click through) does nothing once it is answered.
    okBegun_ = true;
    bool handedBack = false;
    {
        // The block must end before close() below: closing_ would still be set and closeEvent
        // would refuse.
        const os::BusyScope busy(closing_);  // no second OK or Cancel while the steps pause
        handedBack = job_.handBack(CategoryCombo->currentText(), AddScanTypeToList, KnownScanTypes);
    }
    if (!handedBack) {
        // Nothing half-written went back: the window stays with the pages for another try.
        okBegun_ = false;
        job_.tellHandBackFailed(this);
        return;
    }
    // Must be set before close(): it lets closeEvent and done pass although okBegun_ is set, and
    // skips the question about discarding the pages.
    closingByButton_ = true;
    close();
}

void TNewScanForm::TavroBitBtn7Click() {
    if (scanRunning_ || closing_ || choosingScanner_ || okBegun_) {
        return;
    }
    // okBegun_ is tested again because the question lets events in: if OK was clicked meanwhile,
    // the scan is going back and must not be discarded.
    if (!job_.mayDiscardScannedPages(this) || okBegun_) {
        return;
    }
    // Discarded before closing, since done goes on to FormClose and commits the result for this
    // way out too.
    job_.discardScan();
    closingByButton_ = true;
    close();
}

QStringList TNewScanForm::resultLines() const {
    // Reads the fields as they stand at the call. isVisibleTo asks whether the tick box is shown
    // within the window, whatever the state of the window itself, so a tick in a hidden row never
    // counts.
    return ScanDocumentJob::resultLines(
        dateFieldText(MaskEdit1), Edit1->text(), CategoryCombo->currentText(),
        CheckBox5->isVisibleTo(const_cast<TNewScanForm*>(this)) && CheckBox5->isChecked(),
        dxPickEdit1->currentText());
}

void TNewScanForm::closeEvent(QCloseEvent* event) {
    if (scanRunning_ || closing_ || choosingScanner_ || (okBegun_ && !closingByButton_)) {
        event->ignore();  // the window stays while the scan program runs or a scanner is chosen
        return;
    }
    // The title bar's close button hands no scan back either.
    if (!closingByButton_) {
        // The question runs its own event loop, so the flags tested above may have changed by the
        // time it returns.
        const bool mayDiscard = job_.mayDiscardScannedPages(this);
        // OK may have run while the question was up: then OK decides, and this close (its
        // own, which could not start inside this one) goes on.
        if (okBegun_ ? !closingByButton_ : !mayDiscard) {
            event->ignore();
            return;
        }
    }
    // For a visible dialog the base class calls reject, which leads to done; the result is
    // committed there and not here.
    QDialog::closeEvent(event);
}

// The single way out of exec(). The same states as in closeEvent are refused here, because reject
// can be called without a close event, as by Escape.
void TNewScanForm::done(int result) {
    if (scanRunning_ || closing_ || choosingScanner_ || (okBegun_ && !closingByButton_)) {
        return;
    }
    // Not reset afterwards, so a second call returns above and FormClose runs only once. It also
    // keeps focus changes during the closing from asking about the document type.
    closing_ = true;
    // A timer still waiting would otherwise pull the closing window to the front.
    Timer1->stop();
    Timer2->stop();
    // Run through the handler runner so that a failed write is logged and told; the dialog must
    // still end on the line after it.
    runHandler("FormClose", QStringLiteral("The scan result could not be written"),
               [this] { FormClose(); });
    QDialog::done(result);
}

void TNewScanForm::FormClose() {
    // Collected now, while the fields still hold what the user entered.
    job_.commitResult(resultLines());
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
        case QEvent::KeyPress: {
            // Stays false when the handler fails, so the key then goes on to the control as usual.
            bool handled = false;
            runHandler("FormKeyPress", QStringLiteral("The key could not be handled"), [&] {
                handled = handlePreviewKey(watched, static_cast<QKeyEvent*>(event));
            });
            if (handled) {
                // Returning true swallows the key, and the control it was meant for never sees it.
                return true;
            }
            break;
        }
        case QEvent::FocusOut: {
            // Leaving the field for another control of this window: not the field's own
            // list opening, not another window taking the focus, not the window closing.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason &&
                !closing_) {
                if (watched == CategoryCombo) {
                    // Goes through the handler runner because it may put up a question and can
                    // fail; resetting the field's colour needs no such care.
                    runHandler("CategoryComboExit",
                               QStringLiteral("The document type could not be checked"),
                               [this] { CategoryComboExit(); });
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

// Sees each key before the control does and returns true when the key is used up. Escape is
// handled first, then Enter, then the plus and minus keys for the date and page count fields.
bool TNewScanForm::handlePreviewKey(QObject* watched, QKeyEvent* key) {
    if (key->key() == Qt::Key_Escape) {
        if (scanRunning_ || closing_ || okBegun_) {
            // Swallowed, so that Escape does not reach the Cancel button while a scan runs or the
            // window is already ending.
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
        if (watched == ImageEnView2 && ImageEnView2->mouseMode() == TScanPageView::Select) {
            return false;  // Enter crops to the frame chosen with the keys
        }
        // Enter moves on to the next field, as Tab does, and is kept from pressing a default
        // button.
        focusNextChild();
        return true;
    }
    const QString typed = key->text();
    // "=" counts as up because it often shares its key with "+", which saves the user the Shift
    // key.
    const bool up = typed == QStringLiteral("+") || typed == QStringLiteral("=");
    const bool down = typed == QStringLiteral("-");
    if (!up && !down) {
        return false;
    }
    if (watched == MaskEdit1) {
        // Steps the date by a day; the character itself is used up and does not reach the field.
        up ? SpinButton1UpClick() : SpinButton1DownClick();
        return true;
    }
    if (watched == MaskEdit2) {
        up ? SpinButton3UpClick() : SpinButton3DownClick();
        return true;
    }
    // In other fields these are ordinary characters, so a "-" can be typed into the comment.
    return false;
}

// ---- Page tools -------------------------------------------------------------------------------

void TNewScanForm::SpinButton2DownClick() {
    // The first page has index 0, so there is nothing before it.
    if (pageIndex_ <= 0 || scanRunning_) {
        return;
    }
    try {
        showPage(pageIndex_ - 1);
    } catch (const std::exception& e) {
        job_.reportFailure(this, QStringLiteral("the page cannot be shown"), e);
        return;
    }
    // Pages may differ in width, so the page width zoom is worked out anew for each one.
    if (SpeedButton10->isChecked()) {
        applyPageWidthZoom();
    }
}

void TNewScanForm::SpinButton2UpClick() {
    // With 3 pages the last index is 2, and 2 >= 2 stops here. Before any scan the count must not
    // let a page through either: 0 >= -1 stops with a count of 0.
    if (pageIndex_ >= pageCount_ - 1 || scanRunning_) {
        return;
    }
    try {
        showPage(pageIndex_ + 1);
    } catch (const std::exception& e) {
        job_.reportFailure(this, QStringLiteral("the page cannot be shown"), e);
        return;
    }
    if (SpeedButton10->isChecked()) {
        applyPageWidthZoom();
    }
}

void TNewScanForm::SpeedButton2Click() {
    // Read before automatic fitting is switched off, so the step starts from the zoom the user
    // sees: a page fitted at 60 percent goes to 65.
    const double zoom = ImageEnView2->zoom();
    ImageEnView2->setAutoFit(false);
    SpeedButton9->setChecked(false);
    SpeedButton10->setChecked(false);
    ImageEnView2->setZoom(zoom + 5);
}

void TNewScanForm::SpeedButton3Click() {
    const double zoom = ImageEnView2->zoom();
    // Both fit buttons go off, since the zoom no longer follows the window or the page; the next
    // page turned to is then not fitted to the width.
    ImageEnView2->setAutoFit(false);
    SpeedButton9->setChecked(false);
    SpeedButton10->setChecked(false);
    ImageEnView2->setZoom(zoom - 5);
}

void TNewScanForm::SpeedButton9Click() {
    // clicked comes after the button has toggled, so isChecked is already the new state. Releasing
    // the button switches automatic fitting off and leaves page width off too.
    if (SpeedButton9->isChecked()) {
        SpeedButton10->setChecked(false);
    }
    ImageEnView2->setAutoFit(SpeedButton9->isChecked());
}

void TNewScanForm::SpeedButton10Click() {
    // Releasing the button changes no zoom; it only stops later pages from being fitted to the
    // width.
    if (!SpeedButton10->isChecked()) {
        return;
    }
    SpeedButton9->setChecked(false);
    applyPageWidthZoom();
}

void TNewScanForm::applyPageWidthZoom() {
    ImageEnView2->setAutoFit(false);
    // Guards the division, as an empty image has width 0. A view 800 pixels wide and a page of
    // 1600 give 50 percent; the cast keeps the division from being cut down to a whole number.
    if (ImageEnView2->hasImage()) {
        ImageEnView2->setZoom(double(ImageEnView2->width()) / ImageEnView2->image().width() *
                              100.0);
    }
}

void TNewScanForm::replaceShownPage(const QImage& image, const char* what) {
    // The new picture is shown first and then written over the page at pageIndex_, so that index
    // must still belong to the picture in the viewer. what describes the edit to the job.
    ImageEnView2->setImage(image);
    job_.writeEditedPage(pageIndex_, image, QLatin1String(what));
}

void TNewScanForm::SpeedButton4Click() {
    // Works from the picture in the viewer, which already holds earlier edits, so two turns to the
    // left make a half turn. Nothing is written while the scan program has the file.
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
    // Only switches the mouse to drawing a frame; the crop itself waits for a click, which
    // ImageEnView2Click handles.
    ImageEnView2->setMouseMode(TScanPageView::Select);
    // The frame can be drawn with the mouse or moved and sized with the keys.
    ImageEnView2->setFocus(Qt::OtherFocusReason);
}

void TNewScanForm::ImageEnView2Click() {
    // Every click on the page arrives here, so those made while scrolling or without a frame are
    // dropped. The two flags keep out a click that comes while OK is at work or the crop question
    // is still open.
    if (ImageEnView2->mouseMode() != TScanPageView::Select || !ImageEnView2->hasSelection() ||
        okBegun_ || pageEditing_) {
        return;
    }
    // Held through the question and the writing, up to the return. BitBtn6Click refuses while it
    // is set.
    const os::BusyScope editing(pageEditing_);
    if (services_.prompts->confirm(this, QStringLiteral("Crop Image ?"))) {
        const QImage cropped = imaging::crop(ImageEnView2->image(), ImageEnView2->selection());
        // A frame that yields no picture leaves the page as it is, both on screen and in the file.
        if (!cropped.isNull()) {
            ImageEnView2->setImage(cropped);
            job_.writeCroppedPage(pageIndex_, cropped, this);
        }
    }
    // Also reached after a "no": the frame goes and the mouse scrolls again, so the next crop
    // starts with the tool button.
    ImageEnView2->deselect();
    ImageEnView2->setMouseMode(TScanPageView::Scroll);
}

std::unique_ptr<QDialog> makeNewScanForm(const wk::Services& services) {
    // The form has no parent here, so the returned pointer is its only owner.
    return std::make_unique<TNewScanForm>(services);
}
