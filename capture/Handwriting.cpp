#include "capture/Handwriting.h"

#include "capture/notecanvas.h"
#include "capture/noteclipboard.h"
#include "controls/TavroButtons.h"
#include "core/runhandler.h"
#include "core/waits.h"
#include "platform/imaging/jpegfile.h"
#include "platform/os/crashlog.h"
#include "platform/ui/prompts.h"
#include "platform/ui/screenfit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <stdexcept>

using wk::capture::NotePaintEngine;
using wk::capture::NoteView;
using wk::imaging::LoadedPage;

namespace {

const QString kBlankPaper = QStringLiteral("Blank Paper");
// The window as laid out; smaller screens get what fits.
constexpr QSize kDesignedSize(900, 700);
constexpr int kWheelStep = 25;
constexpr int kHardness = 90;

// The sixteen colours of the colour box, navy first as the pen starts with it.
const QList<QColor>& boxColours() {
    static const QList<QColor> colours = {
        QColor(0, 0, 128),     QColor(0, 0, 0),     QColor(128, 0, 0),   QColor(0, 128, 0),
        QColor(128, 128, 0),   QColor(128, 0, 128), QColor(0, 128, 128), QColor(128, 128, 128),
        QColor(192, 192, 192), QColor(255, 0, 0),   QColor(0, 255, 0),   QColor(255, 255, 0),
        QColor(0, 0, 255),     QColor(255, 0, 255), QColor(0, 255, 255), QColor(255, 255, 255)};
    return colours;
}

// Their names, in the same order, as a screen reader says them.
const QStringList& boxColourNames() {
    static const QStringList names = {
        QStringLiteral("Navy"),  QStringLiteral("Black"),   QStringLiteral("Maroon"),
        QStringLiteral("Green"), QStringLiteral("Olive"),   QStringLiteral("Purple"),
        QStringLiteral("Teal"),  QStringLiteral("Grey"),    QStringLiteral("Silver"),
        QStringLiteral("Red"),   QStringLiteral("Lime"),    QStringLiteral("Yellow"),
        QStringLiteral("Blue"),  QStringLiteral("Fuchsia"), QStringLiteral("Aqua"),
        QStringLiteral("White")};
    return names;
}

QIcon drawSwatch(const QColor& colour) {
    QPixmap pixmap(28, 14);
    pixmap.fill(colour);
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    p.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

// The window's icons, made once for the run. Qt keeps every icon picture it has drawn in
// its pixmap cache under the picture's own key; icons made anew for each window would
// leave new entries at every window shown, and a day's notes would grow the program.
struct NoteIcons {
    QHash<QRgb, QIcon> swatches;
    QIcon undo;
    QIcon redo;
};

NoteIcons& noteIcons() {
    static NoteIcons icons;
    return icons;
}

// The icons go with the application object, before the platform they were drawn for.
void freeNoteIcons() {
    noteIcons() = NoteIcons{};
}

void keepIconsForTheRun() {
    static const bool freedAtEnd = [] {
        qAddPostRoutine(freeNoteIcons);
        return true;
    }();
    Q_UNUSED(freedAtEnd);
}

QIcon swatch(const QColor& colour) {
    keepIconsForTheRun();
    QIcon& icon = noteIcons().swatches[colour.rgba()];
    if (icon.isNull()) {
        icon = drawSwatch(colour);
    }
    return icon;
}

QIcon styleIcon(QIcon NoteIcons::*slot, const QStyle* style, QStyle::StandardPixmap which) {
    keepIconsForTheRun();
    QIcon& icon = noteIcons().*slot;
    if (icon.isNull()) {
        icon = style->standardIcon(which);
    }
    return icon;
}

// The window returned for a refused request: it closes as soon as it is run or shown.
class AnsweredRequestWindow : public QDialog {
public:
    int exec() override {
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
    }
};

}  // namespace

THandwritingForm::THandwritingForm(const wk::Services& services, QWidget* parent)
    : QDialog(parent), services_(services), job_(services) {
    setObjectName(QStringLiteral("HandwritingForm"));
    setWindowTitle(QStringLiteral("Handwritten Notes"));
    // A normal window, not a dialog, so that every window manager maximises it (some offer
    // no maximise to a dialog); exec() keeps it modal.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    resize(kDesignedSize);

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setText(QStringLiteral("Handwriting"));
    SpeedButton1->setCheckable(true);
    SpeedButton1->setChecked(true);
    SpeedButton9 = new QToolButton(this);
    SpeedButton9->setText(QStringLiteral("Copy to clipboard"));
    SpeedButton9->setCheckable(true);
    modeGroup_ = new QButtonGroup(this);
    modeGroup_->addButton(SpeedButton1);
    modeGroup_->addButton(SpeedButton9);

    ColorComboBox1 = new QComboBox(this);
    ColorComboBox1->setObjectName(QStringLiteral("ColorComboBox1"));
    for (qsizetype i = 0; i < boxColours().size(); ++i) {
        ColorComboBox1->addItem(swatch(boxColours()[i]), QString(), boxColours()[i]);
        ColorComboBox1->setItemData(int(i), boxColourNames()[i], Qt::AccessibleTextRole);
        ColorComboBox1->setItemData(int(i), boxColourNames()[i], Qt::ToolTipRole);
    }
    ColorComboBox1->setAccessibleName(QStringLiteral("Pen colour"));
    ColorComboBox1->setToolTip(QStringLiteral("Pen colour"));
    ColorComboBox1->setIconSize(QSize(28, 14));

    sizeGroup_ = new QButtonGroup(this);
    auto makeSize = [this](const QString& text) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setCheckable(true);
        sizeGroup_->addButton(b);
        return b;
    };
    SpeedButton10 = makeSize(QStringLiteral("."));
    SpeedButton11 = makeSize(QStringLiteral("o"));
    SpeedButton12 = makeSize(QStringLiteral("O"));
    // The sizes are drawn as dots; their names say what they are.
    SpeedButton10->setAccessibleName(QStringLiteral("Fine pen"));
    SpeedButton11->setAccessibleName(QStringLiteral("Medium pen"));
    SpeedButton12->setAccessibleName(QStringLiteral("Broad pen"));
    for (QToolButton* b : {SpeedButton10, SpeedButton11, SpeedButton12}) {
        b->setToolTip(b->accessibleName());
    }
    SpeedButton10->setChecked(true);

    SpeedButton2 = new QPushButton(QStringLiteral("&Print"), this);
    Label1 = new QLabel(QStringLiteral("Background"), this);
    ComboBox1 = new QComboBox(this);
    Label1->setBuddy(ComboBox1);
    ComboBox1->setAccessibleName(QStringLiteral("Background"));
    ComboBox1->addItem(kBlankPaper);
    ComboBox1->setCurrentText(kBlankPaper);
    btn_undo = new QToolButton(this);
    btn_undo->setIcon(styleIcon(&NoteIcons::undo, style(), QStyle::SP_ArrowBack));
    btn_undo->setToolTip(QStringLiteral("Undo (Ctrl+Z)"));
    btn_undo->setAccessibleName(QStringLiteral("Undo"));
    btn_undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    btn_redo = new QToolButton(this);
    btn_redo->setIcon(styleIcon(&NoteIcons::redo, style(), QStyle::SP_ArrowForward));
    btn_redo->setToolTip(QStringLiteral("Redo (Ctrl+Y)"));
    btn_redo->setAccessibleName(QStringLiteral("Redo"));
    btn_redo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    Button1 = new QPushButton(QStringLiteral("Paste from clipboard"), this);
    // OK closes the window itself once the page is saved (BitBtn1Click), so that a save
    // that fails keeps the notes on the screen; it carries no modal result of its own.
    BitBtn1 = new TTavroBitBtn(QStringLiteral("&OK"), TTavroBitBtnKind::bkOK, this);
    // Cancel asks first (BitBtn2Click); Esc presses it.
    BitBtn2 = new TTavroBitBtn(QStringLiteral("Cancel"), TTavroBitBtnKind::bkCancel, this);
    BitBtn2->setCancel(true);
    for (QPushButton* b :
         std::initializer_list<QPushButton*>{SpeedButton2, Button1, BitBtn1, BitBtn2}) {
        b->setAutoDefault(false);
    }

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setAlignment(Qt::AlignCenter);
    ScrollBox1->setBackgroundRole(QPalette::Dark);
    ScrollBox1->setFocusPolicy(Qt::StrongFocus);
    ImageEnView1 = new NoteView;
    ImageEnView1->setObjectName(QStringLiteral("ImageEnView1"));
    ScrollBox1->setWidget(ImageEnView1);

    // Two rows of tools, so that the window fits a 1024 pixel wide screen: the pen and
    // the page's own tools, then the background, the edits and the window's buttons.
    auto* penTools = new QHBoxLayout;
    for (QWidget* w :
         std::initializer_list<QWidget*>{SpeedButton1, ColorComboBox1, SpeedButton10, SpeedButton11,
                                         SpeedButton12, SpeedButton2, SpeedButton9}) {
        penTools->addWidget(w);
    }
    penTools->addStretch(1);
    auto* pageTools = new QHBoxLayout;
    for (QWidget* w :
         std::initializer_list<QWidget*>{Label1, ComboBox1, btn_undo, btn_redo, Button1}) {
        pageTools->addWidget(w);
    }
    pageTools->addStretch(1);
    pageTools->addWidget(BitBtn1);
    pageTools->addWidget(BitBtn2);
    // Long background names do not widen the window.
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ComboBox1->setMinimumContentsLength(20);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(penTools);
    layout->addLayout(pageTools);
    layout->addWidget(ScrollBox1, 1);

    Timer1 = new QTimer(this);
    Timer2 = new QTimer(this);

    // Every handler runs through the shared handler runner; a timer's failures are only
    // logged, so that no message boxes stack up at its ticks.
    const QString area = QStringLiteral("TABLET");
    const auto on = [this, &area](auto* sender, auto signal, const char* name,
                                  const QString& userText, void (THandwritingForm::*handler)(),
                                  wk::Telling telling = wk::Telling::LogAndShow) {
        wk::connectHandler(services_, sender, signal, this, handler, name, area, userText, telling);
    };
    on(Timer1, &QTimer::timeout, "Timer1Timer", tr("The window could not be maximised"),
       &THandwritingForm::Timer1Timer, wk::Telling::LogOnly);
    on(Timer2, &QTimer::timeout, "Timer2Timer", tr("The window could not be brought to the front"),
       &THandwritingForm::Timer2Timer, wk::Telling::LogOnly);
    pressConnection_ =
        connect(ImageEnView1, &NoteView::pressed, this, [this](Qt::MouseButton button, QPointF at) {
            runHandler("ImageEnView1MouseDown", tr("The stroke could not be started"),
                       [&] { ImageEnView1MouseDown(button, at); });
        });
    releaseConnection_ = connect(
        ImageEnView1, &NoteView::released, this, [this](Qt::MouseButton button, QPointF at) {
            runHandler("ImageEnView1MouseUp", tr("The stroke could not be finished"),
                       [&] { ImageEnView1MouseUp(button, at); });
        });
    connect(ImageEnView1, &NoteView::zoomRequested, this, [this](bool zoomIn, double* percent) {
        runHandler("ImageEnView1ZoomIn", tr("The page could not be zoomed"),
                   [&] { ImageEnView1ZoomIn(zoomIn, percent); });
    });
    on(ComboBox1, &QComboBox::activated, "ComboBox1Change",
       tr("The background could not be changed"), &THandwritingForm::ComboBox1Change);
    on(btn_undo, &QToolButton::clicked, "btn_undoClick", tr("The last change could not be undone"),
       &THandwritingForm::btn_undoClick);
    on(btn_redo, &QToolButton::clicked, "btn_redoClick", tr("The change could not be redone"),
       &THandwritingForm::btn_redoClick);
    on(SpeedButton9, &QToolButton::clicked, "SpeedButton9Click",
       tr("The page could not be copied to the clipboard"), &THandwritingForm::SpeedButton9Click);
    on(Button1, &QPushButton::clicked, "Button1Click", tr("The clipboard could not be pasted"),
       &THandwritingForm::Button1Click);
    on(SpeedButton2, &QPushButton::clicked, "SpeedButton2Click",
       tr("The page could not be printed"), &THandwritingForm::SpeedButton2Click);
    on(BitBtn1, &TTavroBitBtn::clicked, "BitBtn1Click", tr("The notes could not be saved"),
       &THandwritingForm::BitBtn1Click);
    on(BitBtn2, &TTavroBitBtn::clicked, "BitBtn2Click", tr("The notes could not be cancelled"),
       &THandwritingForm::BitBtn2Click);

    ScrollBox1->viewport()->installEventFilter(this);
    ImageEnView1->installEventFilter(this);
    ScrollBox1->setFocus();

    // FormCreate
    ViewOnly = false;
    NoteDate = QDate(1899, 12, 30);
}

THandwritingForm::~THandwritingForm() {
    if (NotePaintEngine* engine = NotePaintEngine::instance()) {
        engine->detach(ImageEnView1);
    }
    storePenColour();
}

void THandwritingForm::runHandler(const char* name, const QString& userText,
                                  const std::function<void()>& handler) {
    wk::runHandler(services_, this, name, QStringLiteral("TABLET"), userText, handler);
}

wk::capture::NotePage& THandwritingForm::page() {
    return ImageEnView1->page();
}

QColor THandwritingForm::penColour() const {
    return ColorComboBox1->currentData().value<QColor>();
}

void THandwritingForm::setPenColour(const QColor& colour) {
    int index = ColorComboBox1->findData(colour);
    if (index < 0) {
        ColorComboBox1->addItem(swatch(colour), QString(), colour);
        index = ColorComboBox1->count() - 1;
    }
    ColorComboBox1->setCurrentIndex(index);
}

void THandwritingForm::restorePenColour() {
    if (const std::optional<QColor> stored = job_.storedPenColour()) {
        setPenColour(*stored);
    }
}

void THandwritingForm::storePenColour() const {
    if (!shown_) {
        return;  // the stored colour was never read into this window: keep it
    }
    job_.storePenColour(penColour());
}

void THandwritingForm::reportProblem(const QString& where, const QString& message) {
    job_.logProblem(where, message);
    services_.prompts->warn(this, message);
}

void THandwritingForm::reportFailure(const QString& where) {
    // Called inside a catch block: the activity log gets a line and the user a message. A
    // picture file that cannot be read or written is refused, which is no fault of the
    // program; any other failure also goes to the crash log with its stack.
    QString message;
    try {
        throw;
    } catch (const wk::imaging::ImageFileError& e) {
        message = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        wk::os::recordCurrentException(QStringLiteral("THandwritingForm.") + where);
        message = QString::fromUtf8(e.what());
    } catch (...) {
        wk::os::recordCurrentException(QStringLiteral("THandwritingForm.") + where);
        message = QStringLiteral("unknown failure");
    }
    reportProblem(where, message);
}

void THandwritingForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        wk::ui::fitToScreen(this, kDesignedSize);
        shown_ = true;
        restorePenColour();
        FormShow();
    }
}

void THandwritingForm::putPage(LoadedPage loaded) {
    page().setImage(std::move(loaded.image), loaded.dpiX, loaded.dpiY);
    ImageEnView1->pageReplaced();
}

void THandwritingForm::FormShow() {
    wk::bringProgramToFront();
    job_.takeRequest();
    try {
        putPage(job_.openPage(LoadImageName));
    } catch (const wk::imaging::ImageFileError& e) {
        if (LoadImageName.isEmpty()) {
            reportFailure(QStringLiteral("FormShow"));
            return;
        }
        // The note asked for cannot be shown: a refusal, not a fault of the program, so
        // the log gets the reason and the user also what it means for the note and what to do.
        const QString reason = QString::fromUtf8(e.what());
        job_.logProblem(QStringLiteral("FormShow"), reason);
        services_.prompts->warn(
            this, QStringLiteral("The handwritten note could not be opened (%1).\n\nThe page "
                                 "stays empty and the note is not written over. Press Cancel to "
                                 "close this window, then open the note again from Ostrel. If it "
                                 "still cannot be opened, please contact Tavro !")
                      .arg(reason));
        return;
    } catch (...) {
        reportFailure(QStringLiteral("FormShow"));
        return;
    }
    try {
        job_.keepBlankPage(page(), SaveImageName);
    } catch (...) {
        // The window stays open with what it has; nothing more happens at show.
        reportFailure(QStringLiteral("FormShow"));
        return;
    }
    history_.clear();
    history_.saveUndo(page());
    if (ViewOnly) {
        disconnect(pressConnection_);
        disconnect(releaseConnection_);
        Button1->setEnabled(false);
        ComboBox1->setEnabled(false);
    }
    Timer1->start(100);
}

void THandwritingForm::Timer1Timer() {
    Timer1->stop();
    setWindowState(windowState() | Qt::WindowMaximized);
    wk::bringProgramToFront();
    Timer2->start(10000);
}

void THandwritingForm::Timer2Timer() {
    Timer2->stop();
    wk::bringProgramToFront();
    Timer2->start(10000);
}

void THandwritingForm::scrollBy(int pixels) {
    QScrollBar* bar = ScrollBox1->verticalScrollBar();
    bar->setValue(bar->value() + pixels);
}

void THandwritingForm::Image1MouseWheelDown() {
    scrollBy(kWheelStep);
}
void THandwritingForm::Image1MouseWheelUp() {
    scrollBy(-kWheelStep);
}

void THandwritingForm::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().y() < 0) {
        Image1MouseWheelDown();
    } else if (event->angleDelta().y() > 0) {
        Image1MouseWheelUp();
    }
    event->accept();
}

bool THandwritingForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel &&
        (watched == ScrollBox1->viewport() || watched == ImageEnView1)) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (watched == ImageEnView1 && (wheel->modifiers() & Qt::ControlModifier)) {
            return false;  // a zoom request, for the view
        }
        wheelEvent(wheel);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void THandwritingForm::ImageEnView1ZoomIn(bool zoomIn, double* percent) {
    Q_UNUSED(zoomIn);
    // Whatever zoom the view asks for, the page stays at its natural size.
    *percent = 100;
}

void THandwritingForm::DoStartedPainting() {
    paintFinished_ = false;
}
void THandwritingForm::DoFinishedPainting() {
    paintFinished_ = true;
}

void THandwritingForm::bindEngine(NotePaintEngine* engine) {
    connect(engine, &NotePaintEngine::startedPainting, this, &THandwritingForm::DoStartedPainting,
            Qt::UniqueConnection);
    connect(engine, &NotePaintEngine::finishedPainting, this, &THandwritingForm::DoFinishedPainting,
            Qt::UniqueConnection);
}

void THandwritingForm::ImageEnView1MouseDown(Qt::MouseButton button, QPointF at) {
    Q_UNUSED(button);
    for (int attempt = 0; attempt < 5 && !paintFinished_; ++attempt) {
        services_.clock->pause(30);
    }
    if (!paintFinished_) {
        return;  // the previous stroke is still being painted
    }
    NotePaintEngine* engine = NotePaintEngine::ensure();
    bindEngine(engine);
    engine->attach(ImageEnView1);
    const int size = SpeedButton10->isChecked() ? 1 : SpeedButton11->isChecked() ? 3 : 6;
    // A tenth of the pen size, halves to even, at least one pixel.
    const int spacing = std::max(1, int(std::nearbyint(size * 0.1)));
    engine->setPen(size, spacing, penColour(), kHardness);
    engine->startStroke(at);
}

void THandwritingForm::ImageEnView1MouseUp(Qt::MouseButton button, QPointF at) {
    Q_UNUSED(at);
    if (button == Qt::RightButton || paintFinished_) {
        return;
    }
    history_.saveUndo(page());
    if (NotePaintEngine* engine = NotePaintEngine::instance()) {
        engine->stop();
    }
}

void THandwritingForm::ComboBox1Change() {
    if (ComboBox1->currentText() != kBlankPaper) {
        return;
    }
    try {
        putPage(job_.blankPaper());
    } catch (...) {
        reportFailure(QStringLiteral("ComboBox1Change"));
    }
}

void THandwritingForm::btn_undoClick() {
    history_.saveRedo(page());
    history_.restoreUndo(page());
    history_.dropUndo();
    ImageEnView1->pageReplaced();
}

void THandwritingForm::btn_redoClick() {
    history_.saveUndo(page());
    history_.restoreRedo(page());
    history_.dropRedo();
    ImageEnView1->pageReplaced();
}

void THandwritingForm::SpeedButton9Click() {
    wk::capture::copyPageToClipboard(page());
}

void THandwritingForm::Button1Click() {
    LoadedPage pasted;
    switch (wk::capture::pageFromMimeData(QApplication::clipboard()->mimeData(), pasted)) {
        case wk::capture::PasteOutcome::Nothing:
            return;  // nothing on the clipboard that makes a page
        case wk::capture::PasteOutcome::TooLarge:
            reportProblem(QStringLiteral("Button1Click"),
                          QStringLiteral("The picture on the clipboard is too large for a page."));
            return;
        case wk::capture::PasteOutcome::Page:
            break;
    }
    history_.saveUndo(page(), QStringLiteral("PasteFromClipboard"));
    page().setImage(std::move(pasted.image), pasted.dpiX, pasted.dpiY);
    ImageEnView1->pageReplaced();
}

void THandwritingForm::SpeedButton2Click() {
    try {
        job_.print(page().image(),
                   wk::capture::HandwritingJob::printHeading(PatientName, PatientDob, NoteDate));
    } catch (...) {
        reportFailure(QStringLiteral("SpeedButton2Click"));
        return;
    }
    services_.prompts->inform(this, QStringLiteral("Printed."));
}

void THandwritingForm::BitBtn1Click() {
    BitBtn1->setEnabled(false);
    Timer2->stop();
    try {
        job_.savePage(page(), SaveImageName);
    } catch (...) {
        // The notes are still on the screen: the user can try again or cancel.
        reportFailure(QStringLiteral("BitBtn1Click"));
        BitBtn1->setEnabled(true);
        return;
    }
    wk::bringProgramToFront();
    done(QDialog::Accepted);
}

void THandwritingForm::setStayOnTop(bool onTop) {
    const Qt::WindowFlags flags = onTop ? windowFlags() | Qt::WindowStaysOnTopHint
                                        : windowFlags() & ~Qt::WindowStaysOnTopHint;
    if (QWindow* window = windowHandle()) {
        // Changed on the shown window itself: setWindowFlags() would hide and recreate it,
        // which ends the modal run.
        overrideWindowFlags(flags);
        window->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void THandwritingForm::BitBtn2Click() {
    Timer2->stop();
    setStayOnTop(false);
    if (!services_.prompts->confirm(this, QStringLiteral("Are you sure want to cancel ?"))) {
        return;
    }
    job_.discardPage(SaveImageName);
    done(QDialog::Rejected);
}

void THandwritingForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        BitBtn2->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void THandwritingForm::reject() {
    // The close box: the window closes without a question, keeping the note image as is.
    done(QDialog::Rejected);
}

void THandwritingForm::done(int result) {
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    QDialog::done(result);
}

void THandwritingForm::FormClose() {
    Timer1->stop();
    Timer2->stop();
    job_.writeResult();
    if (NotePaintEngine* engine = NotePaintEngine::instance()) {
        if (engine->view() == ImageEnView1) {
            engine->stop();
        }
        engine->detach(ImageEnView1);
    }
    storePenColour();
}

namespace wk::capture {

std::unique_ptr<QDialog> makeHandwritingForm(const wk::Services& services, const QString& loadPath,
                                             const QString& savePath) {
    const std::optional<NotePaths> paths = HandwritingJob(services).acceptPaths(loadPath, savePath);
    if (!paths) {
        return std::make_unique<AnsweredRequestWindow>();
    }
    auto form = std::make_unique<THandwritingForm>(services);
    form->LoadImageName = paths->load;
    form->SaveImageName = paths->save;
    return form;
}

}  // namespace wk::capture
