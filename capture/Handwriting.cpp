#include "capture/Handwriting.h"

#include "capture/notecanvas.h"
#include "capture/noteclipboard.h"
#include "capture/noteprint.h"
#include "controls/TavroButtons.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/waits.h"
#include "platform/imaging/jpegfile.h"
#include "platform/os/crashlog.h"
#include "platform/os/dropfolder.h"
#include "platform/os/settingsstore.h"
#include "platform/text/ansitext.h"
#include "platform/ui/prompts.h"
#include "platform/ui/screenfit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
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
const QString kBlankPaperFile = QStringLiteral("blankpaper.jpg");
const QString kRequestFile = QStringLiteral("tabletme.msg");
const QString kResultFile = QStringLiteral("tabletme.ok");
const QString kStoreKey = QStringLiteral("HandwrittenNotes/ColorComboBox1.ColorValue");
constexpr int kJpegQuality = 90;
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

QIcon swatch(const QColor& colour) {
    QPixmap pixmap(28, 14);
    pixmap.fill(colour);
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    p.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

// The stored colour value is the colour box's own: 0x00BBGGRR.
int colourValue(const QColor& c) {
    return (c.blue() << 16) | (c.green() << 8) | c.red();
}
QColor colourFromValue(int v) {
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

// Deletes the request file as the window takes it: twice if need be, with a pause after each
// attempt. Failures are of no consequence.
void takeRequestFile(const wk::Services& services_) {
    try {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (wk::os::dropFileExists(kRequestFile)) {
                wk::os::dropFileDelete(kRequestFile);
            }
            services_.clock->pause(150);
        }
    } catch (...) {
    }
}

// "tabletme.ok" with its one line, written in place.
void writeResultFile() {
    try {
        wk::text::writeLines(wk::os::dropPath(kResultFile), {QStringLiteral("done")});
    } catch (const std::exception& e) {
        wk::Log(QStringLiteral("TABLET - could not write tabletme.ok : ") +
                QString::fromLocal8Bit(e.what()));
    }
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
    : QDialog(parent), services_(services) {
    setObjectName(QStringLiteral("HandwritingForm"));
    setWindowTitle(QStringLiteral("Handwritten Notes"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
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
    for (const QColor& c : boxColours()) {
        ColorComboBox1->addItem(swatch(c), QString(), c);
    }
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
    SpeedButton10->setChecked(true);

    SpeedButton2 = new QPushButton(QStringLiteral("&Print"), this);
    Label1 = new QLabel(QStringLiteral("Background"), this);
    ComboBox1 = new QComboBox(this);
    ComboBox1->addItem(kBlankPaper);
    ComboBox1->setCurrentText(kBlankPaper);
    btn_undo = new QToolButton(this);
    btn_undo->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    btn_undo->setToolTip(QStringLiteral("Undo"));
    btn_redo = new QToolButton(this);
    btn_redo->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    btn_redo->setToolTip(QStringLiteral("Redo"));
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

    connect(Timer1, &QTimer::timeout, this, &THandwritingForm::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &THandwritingForm::Timer2Timer);
    connect(ImageEnView1, &NoteView::pressed, this, &THandwritingForm::ImageEnView1MouseDown);
    connect(ImageEnView1, &NoteView::released, this, &THandwritingForm::ImageEnView1MouseUp);
    connect(ImageEnView1, &NoteView::zoomRequested, this, &THandwritingForm::ImageEnView1ZoomIn);
    connect(ComboBox1, &QComboBox::activated, this, &THandwritingForm::ComboBox1Change);
    connect(btn_undo, &QToolButton::clicked, this, &THandwritingForm::btn_undoClick);
    connect(btn_redo, &QToolButton::clicked, this, &THandwritingForm::btn_redoClick);
    connect(SpeedButton9, &QToolButton::clicked, this, &THandwritingForm::SpeedButton9Click);
    connect(Button1, &QPushButton::clicked, this, &THandwritingForm::Button1Click);
    connect(SpeedButton2, &QPushButton::clicked, this, &THandwritingForm::SpeedButton2Click);
    connect(BitBtn1, &TTavroBitBtn::clicked, this, &THandwritingForm::BitBtn1Click);
    connect(BitBtn2, &TTavroBitBtn::clicked, this, &THandwritingForm::BitBtn2Click);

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
    const auto settings = wk::os::openSettings();
    const QVariant stored = settings->value(kStoreKey);
    bool ok = false;
    const int value = stored.toInt(&ok);
    if (stored.isValid() && ok && value >= 0 && value <= 0xFFFFFF) {
        setPenColour(colourFromValue(value));
    }
}

void THandwritingForm::storePenColour() const {
    if (!shown_) {
        return;  // the stored colour was never read into this window: keep it
    }
    const auto settings = wk::os::openSettings();
    settings->setValue(kStoreKey, colourValue(penColour()));
}

void THandwritingForm::reportProblem(const QString& where, const QString& message) {
    wk::Log(QStringLiteral("TABLET - ERROR - ") + where + QStringLiteral(" : ") + message);
    services_.prompts->warn(this, message);
}

void THandwritingForm::reportFailure(const QString& where) {
    // Called inside a catch block: the crash log gets the failure with its stack, the
    // activity log a line, and the user a message.
    wk::os::recordCurrentException(QStringLiteral("THandwritingForm.") + where);
    QString message = QStringLiteral("unknown failure");
    try {
        throw;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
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
    if (autoAdjustDpi_) {
        wk::imaging::makeResolutionsEqual(loaded);
    }
    page().setImage(loaded.image, loaded.dpiX, loaded.dpiY);
    ImageEnView1->pageReplaced();
}

void THandwritingForm::FormShow() {
    wk::bringProgramToFront();
    takeRequestFile(services_);
    try {
        if (!LoadImageName.isEmpty()) {
            putPage(wk::imaging::loadJpeg(LoadImageName));
        } else {
            autoAdjustDpi_ = true;
            putPage(wk::imaging::loadImageByExtension(wk::os::dropPath(kBlankPaperFile)));
            if (!SaveImageName.isEmpty()) {
                wk::imaging::saveJpeg(page().image(), SaveImageName, kJpegQuality, page().dpiX(),
                                      page().dpiY());
            }
        }
    } catch (...) {
        // The window stays open with what it has; nothing more happens at show.
        reportFailure(QStringLiteral("FormShow"));
        return;
    }
    history_.clear();
    history_.saveUndo(page());
    if (ViewOnly) {
        disconnect(ImageEnView1, &NoteView::pressed, this,
                   &THandwritingForm::ImageEnView1MouseDown);
        disconnect(ImageEnView1, &NoteView::released, this, &THandwritingForm::ImageEnView1MouseUp);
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
        putPage(wk::imaging::loadImageByExtension(wk::os::dropPath(kBlankPaperFile)));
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
    page().setImage(pasted.image, pasted.dpiX, pasted.dpiY);
    ImageEnView1->pageReplaced();
}

void THandwritingForm::SpeedButton2Click() {
    const QString heading = QStringLiteral("Handwritten Notes for ") + PatientName +
                            QStringLiteral(" dob:") + PatientDob + QStringLiteral(" dated ") +
                            wk::ShortDateText(NoteDate);
    try {
        wk::capture::printNotePage(*wk::capture::makePrinter(services_.printers), page().image(),
                                   heading);
    } catch (...) {
        reportFailure(QStringLiteral("SpeedButton2Click"));
        return;
    }
    services_.prompts->inform(this, QStringLiteral("Printed."));
}

void THandwritingForm::BitBtn1Click() {
    BitBtn1->setEnabled(false);
    Timer2->stop();
    if (!SaveImageName.isEmpty()) {
        if (page().isNull()) {
            // The note image could not be read at show: it is not replaced by nothing.
            wk::Log(QStringLiteral("TABLET - no page to save, ") + SaveImageName +
                    QStringLiteral(" left as it was"));
        } else {
            try {
                wk::imaging::saveJpeg(page().image(), SaveImageName, kJpegQuality, page().dpiX(),
                                      page().dpiY());
            } catch (...) {
                // The notes are still on the screen: the user can try again or cancel.
                reportFailure(QStringLiteral("BitBtn1Click"));
                BitBtn1->setEnabled(true);
                return;
            }
        }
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
    if (!SaveImageName.isEmpty() && QFile::exists(SaveImageName) && !QFile::remove(SaveImageName)) {
        wk::Log(QStringLiteral("TABLET - could not delete ") + SaveImageName);
    }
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
    writeResultFile();
    if (NotePaintEngine* engine = NotePaintEngine::instance()) {
        if (engine->view() == ImageEnView1) {
            engine->stop();
        }
        engine->detach(ImageEnView1);
    }
    storePenColour();
}

namespace wk::capture {

bool noteImageNameAccepted(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c.unicode() < 0x20) {
            return false;
        }
    }
    return true;
}

namespace {

// The local path of a page path "c:\corbeck\NAME"; false when NAME is not acceptable.
bool localNotePath(const QString& windowsPath, QString* local, QString* name) {
    const QString prefix = QString::fromUtf16(wk::os::kWindowsDropFolder);
    *name = windowsPath.startsWith(prefix, Qt::CaseInsensitive) ? windowsPath.mid(prefix.size())
                                                                : windowsPath;
    if (!windowsPath.startsWith(prefix, Qt::CaseInsensitive) || !noteImageNameAccepted(*name)) {
        return false;
    }
    *local = wk::os::localFromWindowsPath(windowsPath);
    return true;
}

}  // namespace

std::unique_ptr<QDialog> makeHandwritingForm(const wk::Services& services, const QString& loadPath,
                                             const QString& savePath) {
    QString loadLocal;
    QString saveLocal;
    QString name;
    bool accepted = true;
    if (!loadPath.isEmpty()) {
        accepted = localNotePath(loadPath, &loadLocal, &name);
    }
    if (accepted && !savePath.isEmpty()) {
        accepted = localNotePath(savePath, &saveLocal, &name);
    }
    if (!accepted) {
        // Answer the request without touching anything outside the drop folder, so
        // that Ostrel is not left waiting and the request is not tried again.
        wk::Log(QStringLiteral("TABLET - ERROR - note image name refused : ") + name);
        wk::os::dropFileDelete(kRequestFile);
        writeResultFile();
        return std::make_unique<AnsweredRequestWindow>();
    }
    auto form = std::make_unique<THandwritingForm>(services);
    form->LoadImageName = loadLocal;
    form->SaveImageName = saveLocal;
    return form;
}

}  // namespace wk::capture
