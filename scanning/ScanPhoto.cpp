#include "scanning/ScanPhoto.h"

#include "controls/TavroButtons.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/waits.h"
#include "platform/os/dropfolder.h"
#include "platform/scanner/offthread.h"
#include "platform/scanner/sanescanner.h"
#include "platform/scanner/scancontrol.h"
#include "platform/scanner/sourcedialog.h"
#include "platform/text/ansitext.h"
#include "platform/ui/progresspanel.h"
#include "platform/ui/prompts.h"
#include "platform/ui/screenfit.h"
#include "scanning/photojpeg.h"
#include "scanning/photoview.h"
#include "scanning/scanrules.h"

#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QTransform>
#include <QVBoxLayout>
#include <cmath>

namespace {

const QString kRequest = QStringLiteral("scanphotome.msg");
const QString kPhoto = QStringLiteral("scanned.jpg");
const QString kResult = QStringLiteral("scanphotome.ok");

// The photo as the practice system takes it.
constexpr int kJpegQuality = 25;
constexpr int kJpegSmoothing = 5;
// A photo is scanned in colour at this resolution (or the nearest the scanner has).
constexpr int kPhotoResolution = 300;

// No scanner at all on this machine.
struct NoScannerFound {};

// How long a cancelled scan may take to stop before the window gives it up.
constexpr std::chrono::seconds kCancelGrace{10};

const QString kNoScanner = QStringLiteral(
    "No scanner was found. Check that the scanner is connected and switched on, then try "
    "again.");

const QString kScannerStuck = QStringLiteral(
    "The scanner does not respond, so the scan was given up. Switch the scanner off and on "
    "again before the next scan; if it still does not respond, restart Watchkeep.");

const QString kOldPhotoStays = QStringLiteral(
    "An earlier scanned.jpg could not be removed from the drop folder, so no new photo can "
    "be scanned. Please contact Tavro !");

}  // namespace

TScanPhotoForm::TScanPhotoForm(const wk::Services& services, QWidget* parent)
    : QDialog(parent), services_(services) {
    setWindowTitle(QStringLiteral("Scan Photo / Image"));
    QFont formFont(QStringLiteral("Arial"));
    formFont.setBold(true);
    setFont(formFont);

    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    NameEdit->setToolTip(QStringLiteral("Patient"));
    NameEdit->setPlaceholderText(QStringLiteral("Patient"));

    MaskEdit1 = new QLineEdit(this);
    MaskEdit1->setObjectName(QStringLiteral("MaskEdit1"));
    MaskEdit1->setInputMask(QStringLiteral("00/00/0000;_"));
    MaskEdit1->setToolTip(QStringLiteral("Date of Photograph"));

    DBLookupComboPlus1 = new QComboBox(this);
    DBLookupComboPlus1->setObjectName(QStringLiteral("DBLookupComboPlus1"));
    DBLookupComboPlus1->setEditable(true);
    DBLookupComboPlus1->setInsertPolicy(QComboBox::NoInsert);
    DBLookupComboPlus1->setMinimumContentsLength(20);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setToolTip(QStringLiteral("Notes/Comments"));
    Memo1->setPlaceholderText(QStringLiteral("Notes/Comments"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFixedHeight(Memo1->fontMetrics().lineSpacing() * 4);

    ILMultiImageToolBar1 = new QToolBar(this);
    ILMultiImageToolBar1->setObjectName(QStringLiteral("ILMultiImageToolBar1"));

    PMultiImage1 = new wk::PhotoView(this);
    PMultiImage1->setObjectName(QStringLiteral("PMultiImage1"));
    PMultiImage1->setMinimumSize(620, 320);

    ScanProgress = new wk::ui::ProgressPanel(this);
    ScanProgress->setObjectName(QStringLiteral("ScanProgress"));
    ScanProgress->hide();

    BitBtn3 = new QPushButton(QStringLiteral("Select Scanner"), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn1 = new QPushButton(QStringLiteral("&Scan Photo"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    // OK closes the window itself once its files are written; Cancel goes through
    // reject(), which stops a running scan instead of closing.
    BitBtn6 = new TTavroBitBtn(QStringLiteral("&OK"), TTavroBitBtnKind::bkOK, this);
    BitBtn6->setObjectName(QStringLiteral("BitBtn6"));
    BitBtn6->setEnabled(false);
    Cancel = new TTavroBitBtn(QStringLiteral("Cancel"), TTavroBitBtnKind::bkCancel, this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    Cancel->setCancel(true);

    auto* fields = new QHBoxLayout;
    fields->addWidget(NameEdit, 2);
    fields->addWidget(MaskEdit1, 1);
    fields->addWidget(DBLookupComboPlus1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn3);
    buttons->addWidget(BitBtn1);
    buttons->addStretch(1);
    buttons->addWidget(BitBtn6);
    buttons->addWidget(Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(Memo1);
    layout->addWidget(ILMultiImageToolBar1);
    layout->addWidget(PMultiImage1, 1);
    layout->addWidget(ScanProgress);
    layout->addLayout(buttons);

    setTabOrder(MaskEdit1, DBLookupComboPlus1);
    setTabOrder(DBLookupComboPlus1, Memo1);
    setTabOrder(Memo1, BitBtn3);
    setTabOrder(BitBtn3, BitBtn1);
    setTabOrder(BitBtn1, BitBtn6);
    setTabOrder(BitBtn6, Cancel);

    buildToolBar();

    // Enter in a field moves on to the next one (see eventFilter).
    for (QWidget* field :
         {static_cast<QWidget*>(NameEdit), static_cast<QWidget*>(MaskEdit1),
          static_cast<QWidget*>(DBLookupComboPlus1),
          static_cast<QWidget*>(DBLookupComboPlus1->lineEdit()), static_cast<QWidget*>(Memo1)}) {
        field->installEventFilter(this);
    }

    connect(BitBtn1, &QPushButton::clicked, this, &TScanPhotoForm::BitBtn1Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TScanPhotoForm::BitBtn3Click);
    connect(BitBtn6, &TTavroBitBtn::clicked, this, &TScanPhotoForm::BitBtn6Click);
    connect(Cancel, &TTavroBitBtn::clicked, this, &TScanPhotoForm::reject);

    FormCreate();
}

TScanPhotoForm::~TScanPhotoForm() = default;

void TScanPhotoForm::FormCreate() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const int percent = screen ? wk::scanning::screenPercent(screen->size()) : 100;
    if (percent != 100 && percent > 0) {
        scaleBy(percent);
    }
    adjustSize();
    designedSize_ = size();
    // The picture area gives way first where the designed window is taller or wider than
    // the screen (see showEvent).
    PMultiImage1->setMinimumSize(PMultiImage1->minimumSize() / 3);
}

// The whole window grows or shrinks with the screen: its fonts and its picture area.
void TScanPhotoForm::scaleBy(int percent) {
    QFont scaled = font();
    scaled.setPointSizeF(scaled.pointSizeF() * percent / 100.0);
    setFont(scaled);
    const QSize picture = PMultiImage1->minimumSize() * percent / 100;
    PMultiImage1->setMinimumSize(picture);
    Memo1->setFixedHeight(Memo1->height() * percent / 100);
    ILMultiImageToolBar1->setIconSize(ILMultiImageToolBar1->iconSize() * percent / 100);
}

void TScanPhotoForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        wk::ui::fitToScreen(this, designedSize_, wk::ui::Placement::Centre);
        shown_ = true;
        FormShow();
    }
}

void TScanPhotoForm::FormShow() {
    wk::bringProgramToFront();
    MaskEdit1->setFocus();
    MaskEdit1->clear();
    MaskEdit1->setText(wk::ShortDateText(QDate::currentDate()));

    // The request: the patient's name, then the choices for the pick list.
    QStringList lines;
    try {
        lines = wk::text::readLines(wk::os::dropPath(kRequest));
    } catch (const wk::text::TextFileError&) {
        // Read without failure reports: a missing request leaves the fields empty.
    }
    const wk::text::NameAndList asked = wk::text::nameAndListFromLines(lines);
    NameEdit->setText(asked.name);
    DBLookupComboPlus1->clear();
    DBLookupComboPlus1->addItems(asked.list);
    DBLookupComboPlus1->setCurrentIndex(-1);
    DBLookupComboPlus1->setEditText(QString());
    wk::os::dropFileDelete(kRequest);

    NameEdit->setReadOnly(true);
    NameEdit->setFocusPolicy(Qt::NoFocus);
}

QImage TScanPhotoForm::acquirePhoto() {
    // The scan runs on a thread of its own, which owns all it touches: a scanner that
    // never returns from a call is given up, and its thread may outlive this window.
    auto control = std::make_shared<wk::scanner::ScanControl>();
    auto photo = std::make_shared<QImage>();
    auto work = [device = chosenDevice_, control, photo] {
        wk::scanner::Session session;
        QString name = device;
        if (name.isEmpty()) {
            name = wk::scanner::defaultDeviceName(session.devices());
            if (name.isEmpty()) {
                throw NoScannerFound{};
            }
        }
        auto scanner = std::make_shared<wk::scanner::Scanner>(name);
        if (scanner->sources().contains(wk::scanner::Source::Flatbed)) {
            scanner->setSource(wk::scanner::Source::Flatbed);
        }
        scanner->setColourMode(wk::scanner::ColourMode::Colour);
        scanner->setResolution(kPhotoResolution);
        control->startPage(1);
        control->attach(scanner);
        try {
            *photo = scanner->acquire();
        } catch (...) {
            control->detach();
            throw;
        }
        control->detach();
    };
    scan_ = control;
    QTimer progress;
    connect(&progress, &QTimer::timeout, this, &TScanPhotoForm::showScanProgress);
    progress.start(100);
    showScanProgress();
    ScanProgress->show();
    try {
        wk::scanner::runOffThread(
            work, [control] { return control->cancelled(); }, kCancelGrace);
    } catch (...) {
        ScanProgress->hide();
        scan_.reset();
        throw;
    }
    ScanProgress->hide();
    scan_.reset();
    return *photo;
}

void TScanPhotoForm::showScanProgress() {
    if (!scan_) {
        return;
    }
    if (scan_->cancelled()) {
        ScanProgress->setText(QStringLiteral("Stopping the scan..."));
        return;
    }
    const wk::scanner::ScanControl::Progress now = scan_->progress();
    ScanProgress->setText(QStringLiteral("Scanning the photo..."));
    ScanProgress->setProgress(now.read, now.expected);
}

void TScanPhotoForm::cancelAcquisition() {
    if (scan_) {
        scan_->cancel();
        showScanProgress();
    }
}

void TScanPhotoForm::BitBtn1Click() {
    if (acquiring_) {
        return;
    }
    // An earlier picture must never go back with this request: whatever happens to the
    // new scan, the old file is gone first. One that cannot be removed stops the scan.
    if (!wk::os::dropFileDelete(kPhoto)) {
        services_.prompts->warn(this, kOldPhotoStays);
        return;
    }
    PMultiImage1->clear();
    acquiring_ = true;
    BitBtn1->setEnabled(false);
    BitBtn3->setEnabled(false);
    BitBtn6->setEnabled(false);
    try {
        PMultiImage1->setImage(acquirePhoto());
    } catch (const NoScannerFound&) {
        services_.prompts->warn(this, kNoScanner);
    } catch (const wk::scanner::WorkAbandoned&) {
        // The scan's thread stays behind, stuck in the scanner's driver; the window goes on.
        wk::Log(QStringLiteral("SCANPHOTO - ERROR - the scanner did not stop within %1 s of "
                               "the cancel - the scan was given up")
                    .arg(kCancelGrace.count()));
        services_.prompts->warn(this, kScannerStuck);
    } catch (const wk::scanner::ScannerError& e) {
        if (!e.cancelled()) {
            services_.prompts->warn(this, e.message());
        }
    } catch (const std::exception& e) {
        // Any other failure of the scan (such as no memory for a huge picture).
        services_.prompts->warn(
            this, QStringLiteral("The scan failed: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    acquiring_ = false;
    BitBtn1->setEnabled(true);
    BitBtn3->setEnabled(true);
    BitBtn6->setEnabled(true);
    wk::bringProgramToFront();
    BitBtn6->setFocus();
}

void TScanPhotoForm::BitBtn3Click() {
    if (acquiring_) {
        return;
    }
    QList<wk::scanner::DeviceInfo> devices;
    try {
        wk::scanner::runOffThread([&] { devices = wk::scanner::Session().devices(); });
    } catch (const wk::scanner::ScannerError& e) {
        services_.prompts->warn(this, e.message());
        return;
    }
    if (devices.isEmpty()) {
        services_.prompts->warn(this, kNoScanner);
        return;
    }
    const QString current =
        chosenDevice_.isEmpty() ? wk::scanner::defaultDeviceName(devices) : chosenDevice_;
    if (const std::optional<QString> choice =
            wk::scanner::SourceDialog::choose(this, devices, current)) {
        chosenDevice_ = *choice;
    }
}

void TScanPhotoForm::BitBtn6Click() {
    try {
        wk::savePhotoJpeg(PMultiImage1->image(), wk::os::dropPath(kPhoto), kJpegQuality,
                          kJpegSmoothing);
    } catch (const wk::PhotoSaveError& e) {
        services_.prompts->warn(this, QString::fromStdString(e.what()));
    }
    // The date line, the notes (one or more lines), the pick list's line.
    // The date as the masked field holds it, its unfilled places as blanks ("  /  /    "
    // when emptied).
    QStringList lines{MaskEdit1->displayText().replace(u'_', u' ')};
    lines += Memo1->toPlainText().split(QLatin1Char('\n'));
    lines.append(DBLookupComboPlus1->currentText());
    try {
        wk::text::writeLines(wk::os::dropPath(kResult), lines);
    } catch (const wk::text::TextFileError&) {
        // A result that cannot be written is not reported; the window still closes.
    }
    accept();
}

void TScanPhotoForm::reject() {
    // Escape or Cancel while a scan runs stops the scan; the window stays.
    if (acquiring_) {
        cancelAcquisition();
        return;
    }
    QDialog::reject();
}

void TScanPhotoForm::closeEvent(QCloseEvent* event) {
    if (acquiring_) {
        cancelAcquisition();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Keys of the fields reach the window first.
bool TScanPhotoForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        FormKeyPress(watched, static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Enter in a field (a button takes Enter as its own press) is swallowed and moves on to
// the next control.
bool TScanPhotoForm::FormKeyPress(QObject* field, QKeyEvent* key) {
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !qobject_cast<QAbstractButton*>(field)) {
        focusNextChild();
        return true;
    }
    return false;
}

void TScanPhotoForm::buildToolBar() {
    QToolBar* bar = ILMultiImageToolBar1;
    QAction* open = bar->addAction(QStringLiteral("Open..."));
    open->setToolTip(QStringLiteral("Load a picture from a file"));
    connect(open, &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, QStringLiteral("Open Picture"), QString(),
            QStringLiteral("Pictures (*.jpg *.jpeg *.png *.bmp *.tif *.tiff)"));
        if (path.isEmpty()) {
            return;
        }
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage picture = reader.read();
        if (picture.isNull()) {
            services_.prompts->warn(this, reader.errorString());
            return;
        }
        PMultiImage1->setImage(picture);
    });
    QAction* save = bar->addAction(QStringLiteral("Save As..."));
    save->setToolTip(QStringLiteral("Save the picture to a file"));
    connect(save, &QAction::triggered, this, [this] {
        if (PMultiImage1->image().isNull()) {
            return;
        }
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save Picture"), QString(), QStringLiteral("JPEG (*.jpg)"));
        if (path.isEmpty()) {
            return;
        }
        try {
            wk::savePhotoJpeg(PMultiImage1->image(), path, kJpegQuality, kJpegSmoothing);
        } catch (const wk::PhotoSaveError& e) {
            services_.prompts->warn(this, QString::fromStdString(e.what()));
        }
    });
    QAction* print = bar->addAction(QStringLiteral("Print..."));
    print->setToolTip(QStringLiteral("Print the picture"));
    connect(print, &QAction::triggered, this, [this] {
        const QImage picture = PMultiImage1->image();
        if (picture.isNull()) {
            return;
        }
        QPrinter printer;
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() != QDialog::Accepted) {
            return;
        }
        QPainter painter(&printer);
        const QRect page = painter.viewport();
        QSize size = picture.size();
        size.scale(page.size(), Qt::KeepAspectRatio);
        painter.setViewport(page.x(), page.y(), size.width(), size.height());
        painter.setWindow(picture.rect());
        painter.drawImage(0, 0, picture);
    });
    bar->addSeparator();
    auto addRotation = [this, bar](const QString& text, qreal degrees) {
        QAction* rotate = bar->addAction(text);
        connect(rotate, &QAction::triggered, this, [this, degrees] {
            if (!PMultiImage1->image().isNull()) {
                PMultiImage1->setImage(
                    PMultiImage1->image().transformed(QTransform().rotate(degrees)));
            }
        });
        return rotate;
    };
    addRotation(QStringLiteral("Rotate Left"), -90)->setObjectName(QStringLiteral("rotateLeft"));
    addRotation(QStringLiteral("Rotate Right"), 90)->setObjectName(QStringLiteral("rotateRight"));
}

std::unique_ptr<QDialog> makeScanPhotoForm(const wk::Services& services) {
    return std::make_unique<TScanPhotoForm>(services);
}
