/*
 * Runs a dialog that takes one photo from a scanner or a picture file and hands it back with a
 * date, a kind and notes. The constructor builds and scales the controls; the first showEvent
 * places the window and fills the fields from the request. The picture is held by PMultiImage1:
 * scanning, opening and turning replace it, and OK passes it to job_ with the texts of the fields.
 * Events still run during a scan and a scanner choice, so acquiring_ and choosingScanner_ hold off
 * the scan, select, OK and close paths meanwhile. The progress timer and Cancel reach a running
 * scan through scan_.
 */
#include "scanning/ScanPhoto.h"

#include "controls/TavroButtons.h"
#include "core/dates.h"
#include "core/runhandler.h"
#include "core/waits.h"
#include "platform/os/eventwait.h"
#include "platform/scanner/offthread.h"
#include "platform/scanner/sanescanner.h"
#include "platform/scanner/scancontrol.h"
#include "platform/scanner/sourcedialog.h"
#include "platform/text/ansitext.h"
#include "platform/ui/namefield.h"
#include "platform/ui/progresspanel.h"
#include "platform/ui/prompts.h"
#include "platform/ui/screenfit.h"
#include "scanning/photojpeg.h"
#include "scanning/photoview.h"
#include "scanning/scanphotojob.h"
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

TScanPhotoForm::TScanPhotoForm(const wk::Services& services, QWidget* parent)
    : QDialog(parent), services_(services), job_(services) {
    setWindowTitle(QStringLiteral("Scan Photo / Image"));
    QFont formFont(QStringLiteral("Arial"));
    formFont.setBold(true);
    setFont(formFont);

    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    NameEdit->setToolTip(QStringLiteral("Patient"));
    NameEdit->setPlaceholderText(QStringLiteral("Patient"));
    // The fields carry no drawn labels: their names say what each holds.
    NameEdit->setAccessibleName(QStringLiteral("Patient"));

    MaskEdit1 = new QLineEdit(this);
    MaskEdit1->setObjectName(QStringLiteral("MaskEdit1"));
    // Eight digit places, each of which may stay blank, between fixed slashes; an unfilled place
    // shows as an underscore.
    MaskEdit1->setInputMask(QStringLiteral("00/00/0000;_"));
    MaskEdit1->setToolTip(QStringLiteral("Date of Photograph"));
    MaskEdit1->setAccessibleName(QStringLiteral("Date of Photograph"));

    DBLookupComboPlus1 = new QComboBox(this);
    DBLookupComboPlus1->setObjectName(QStringLiteral("DBLookupComboPlus1"));
    DBLookupComboPlus1->setEditable(true);
    // The user may type a kind that is not in the list. It is handed back through currentText, but
    // Enter does not add it to the choices.
    DBLookupComboPlus1->setInsertPolicy(QComboBox::NoInsert);
    DBLookupComboPlus1->setMinimumContentsLength(20);
    DBLookupComboPlus1->setAccessibleName(QStringLiteral("Kind of photo"));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setToolTip(QStringLiteral("Notes/Comments"));
    Memo1->setPlaceholderText(QStringLiteral("Notes/Comments"));
    Memo1->setAccessibleName(QStringLiteral("Notes/Comments"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFixedHeight(Memo1->fontMetrics().lineSpacing() * 4);
    // A field among fields: Tab moves on rather than typing a tab into the notes.
    Memo1->setTabChangesFocus(true);

    ILMultiImageToolBar1 = new QToolBar(this);
    ILMultiImageToolBar1->setObjectName(QStringLiteral("ILMultiImageToolBar1"));

    PMultiImage1 = new wk::PhotoView(this);
    PMultiImage1->setObjectName(QStringLiteral("PMultiImage1"));
    // This minimum also sets the designed size of the window: FormCreate measures the layout with
    // it and lowers it afterwards.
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
    // Stays off until a first scan has ended; the scope in BitBtn1Click switches it on.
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

    // NameEdit is left out of the chain, as FormShow takes its focus away.
    setTabOrder(MaskEdit1, DBLookupComboPlus1);
    setTabOrder(DBLookupComboPlus1, Memo1);
    setTabOrder(Memo1, BitBtn3);
    setTabOrder(BitBtn3, BitBtn1);
    setTabOrder(BitBtn1, BitBtn6);
    setTabOrder(BitBtn6, Cancel);

    // Has to come before FormCreate, which measures the layout with the tool bar's contents in it.
    buildToolBar();

    // Enter in a field moves on to the next one (see eventFilter).
    for (QWidget* field :
         {static_cast<QWidget*>(NameEdit), static_cast<QWidget*>(MaskEdit1),
          static_cast<QWidget*>(DBLookupComboPlus1),
          static_cast<QWidget*>(DBLookupComboPlus1->lineEdit()), static_cast<QWidget*>(Memo1)}) {
        // The editable combo box and its inner line edit are separate widgets, so each needs the
        // filter for Enter to be caught whichever of them receives the key.
        field->installEventFilter(this);
    }

    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        runHandler("BitBtn1Click", QStringLiteral("The photo could not be scanned"),
                   [this] { BitBtn1Click(); });
    });
    connect(BitBtn3, &QPushButton::clicked, this, [this] {
        runHandler("BitBtn3Click", QStringLiteral("The scanner could not be selected"),
                   [this] { BitBtn3Click(); });
    });
    connect(BitBtn6, &TTavroBitBtn::clicked, this, [this] {
        runHandler("BitBtn6Click", QStringLiteral("The photo could not be handed back"),
                   [this] { BitBtn6Click(); });
    });
    connect(Cancel, &TTavroBitBtn::clicked, this, [this] {
        runHandler("CancelClick", QStringLiteral("The window could not be closed"),
                   [this] { reject(); });
    });

    FormCreate();
}

TScanPhotoForm::~TScanPhotoForm() = default;

// Adds what the handlers of this window have in common, the services, the parent window and the
// name SCANPHOTO, so that a caller gives just the handler's name and the text for the user.
void TScanPhotoForm::runHandler(const char* name, const QString& userText,
                                const std::function<void()>& handler) {
    wk::runHandler(services_, this, name, QStringLiteral("SCANPHOTO"), userText, handler);
}

void TScanPhotoForm::FormCreate() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const int percent = screen ? wk::scanning::screenPercent(screen->size()) : 100;
    // 100 needs no work, and a percentage of 0 or less would leave fonts and picture area without
    // a size.
    if (percent != 100 && percent > 0) {
        scaleBy(percent);
    }
    adjustSize();
    // Taken after the scaling and before the minimum is lowered, so it is the size with the full
    // picture area. showEvent passes it to fitToScreen as the size to aim for.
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
    // At 150 percent 620x320 becomes 930x480.
    const QSize picture = PMultiImage1->minimumSize() * percent / 100;
    PMultiImage1->setMinimumSize(picture);
    // Multiplies the four-line height set in the constructor; it is not measured again with the
    // new font.
    Memo1->setFixedHeight(Memo1->height() * percent / 100);
    ILMultiImageToolBar1->setIconSize(ILMultiImageToolBar1->iconSize() * percent / 100);
}

void TScanPhotoForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can get several show events, for instance when it is shown again after being
    // hidden. Running FormShow a second time would wipe what the user has typed.
    if (!shown_) {
        wk::ui::fitToScreen(this, designedSize_, wk::ui::Placement::Centre);
        // Set before the handler runs, so that a show event arriving during FormShow does not
        // start it once more.
        shown_ = true;
        runHandler("FormShow", QStringLiteral("The scan photo request could not be taken"),
                   [this] { FormShow(); });
    }
}

void TScanPhotoForm::FormShow() {
    wk::bringProgramToFront();
    MaskEdit1->setFocus();
    MaskEdit1->clear();
    MaskEdit1->setText(wk::ShortDateText(QDate::currentDate()));

    // The request: the patient's name, then the choices for the pick list.
    const wk::text::NameAndList asked = job_.readRequest();
    wk::ui::showName(NameEdit, asked.name, QStringLiteral("Patient"));
    DBLookupComboPlus1->clear();
    DBLookupComboPlus1->addItems(asked.list);
    // A combo box selects its first entry when items are added to an empty list. Clearing index
    // and text makes sure that no kind goes back unless the user picked or typed one.
    DBLookupComboPlus1->setCurrentIndex(-1);
    DBLookupComboPlus1->setEditText(QString());

    // The name comes from the request and is not among the texts BitBtn6Click hands back, so it is
    // shown without being editable.
    NameEdit->setReadOnly(true);
    NameEdit->setFocusPolicy(Qt::NoFocus);
}

// Runs one scan and returns its picture, or nothing when there is none. The call to scanPhoto
// lasts as long as the scan, but events are handled meanwhile, so the timer can refresh the panel
// and Cancel can act. Both work on the control object that the scan was given. The caller must
// have set acquiring_ first, as reject and closeEvent go by that flag.
std::optional<QImage> TScanPhotoForm::acquirePhoto() {
    // The scan's progress shows while it runs; Cancel, Escape and the title bar stop it.
    auto control = std::make_shared<wk::scanner::ScanControl>();
    scan_ = control;
    // Being local, the timer stops on each way out of this method, an exception included.
    QTimer progress;
    connect(&progress, &QTimer::timeout, this, &TScanPhotoForm::showScanProgress);
    progress.start(100);
    // Called once directly, or the panel would show the previous scan's text and bar until the
    // first tick after 100 ms.
    showScanProgress();
    ScanProgress->show();
    std::optional<QImage> photo;
    try {
        // An exception must not leave the panel visible or scan_ pointing at a finished scan, so
        // the catch block repeats the clean-up below before passing the exception on to
        // runHandler.
        photo = job_.scanPhoto(chosenDevice_, control, this);
    } catch (...) {
        ScanProgress->hide();
        scan_.reset();
        throw;
    }
    ScanProgress->hide();
    scan_.reset();
    return photo;
}

void TScanPhotoForm::showScanProgress() {
    if (!scan_) {
        return;
    }
    // Once a stop has been asked for, the text says so and the bar stays where it was until the
    // scan really ends.
    if (scan_->cancelled()) {
        ScanProgress->setText(QStringLiteral("Stopping the scan..."));
        return;
    }
    const wk::scanner::ScanControl::Progress now = scan_->progress();
    ScanProgress->setText(QStringLiteral("Scanning the photo..."));
    // An expected amount of 0 or less makes the bar run to and fro (see
    // ProgressPanel::setProgress).
    ScanProgress->setProgress(now.read, now.expected);
}

// Only asks the scan to stop. The window becomes free again when scanPhoto returns in
// acquirePhoto, so nothing is hidden or reset here; the text is refreshed at once instead of at
// the next tick.
void TScanPhotoForm::cancelAcquisition() {
    if (scan_) {
        scan_->cancel();
        showScanProgress();
    }
}

void TScanPhotoForm::BitBtn1Click() {
    // This button stays enabled while a scanner is being chosen, so the flag has to keep a click
    // from starting a scan then.
    if (acquiring_ || choosingScanner_) {
        return;
    }
    // An earlier picture must never go back with this request: whatever happens to the
    // new scan, the old file is gone first. One that cannot be removed stops the scan.
    if (!job_.removeOldPhoto(this)) {
        return;
    }
    PMultiImage1->clear();
    {
        // Sets acquiring_ for this block and switches the buttons back on when the block is left,
        // also by an exception. The block ends before the lines below it because a disabled OK
        // button could not take the focus.
        const wk::os::BusyScope busy(acquiring_, [this] {
            BitBtn1->setEnabled(true);
            BitBtn3->setEnabled(true);
            BitBtn6->setEnabled(true);
        });
        BitBtn1->setEnabled(false);
        BitBtn3->setEnabled(false);
        BitBtn6->setEnabled(false);
        // Without a photo the view stays empty, as it was cleared above.
        if (const std::optional<QImage> photo = acquirePhoto()) {
            PMultiImage1->setImage(*photo);
        }
    }
    wk::bringProgramToFront();
    BitBtn6->setFocus();
}

void TScanPhotoForm::BitBtn3Click() {
    if (acquiring_ || choosingScanner_) {
        return;
    }
    // Events run while the scanners are listed and the source dialog is up: OK, Cancel
    // and the title bar's close wait until the choice is over.
    const wk::os::BusyScope busy(choosingScanner_);
    const QList<wk::scanner::DeviceInfo> devices = job_.listScanners(this);
    if (devices.isEmpty()) {
        return;
    }
    // Preselects the scanner chosen earlier in this window, or else the default one of the list.
    const QString current =
        chosenDevice_.isEmpty() ? wk::scanner::defaultDeviceName(devices) : chosenDevice_;
    // A dismissed dialog gives no value, and the earlier choice stays in force.
    if (const std::optional<QString> choice =
            wk::scanner::SourceDialog::choose(this, devices, current)) {
        chosenDevice_ = *choice;
    }
}

void TScanPhotoForm::BitBtn6Click() {
    if (acquiring_ || choosingScanner_) {
        return;
    }
    // Comes before accept(), so that an exception here leaves the window open with the picture and
    // the notes still in it.
    job_.handBack(
        PMultiImage1->image(),
        wk::scanning::ScanPhotoJob::resultLines(MaskEdit1->displayText(), Memo1->toPlainText(),
                                                DBLookupComboPlus1->currentText()),
        this);
    accept();
}

void TScanPhotoForm::reject() {
    // Escape or Cancel while a scan runs stops the scan; the window stays, as it does
    // while a scanner is chosen.
    if (acquiring_) {
        cancelAcquisition();
        return;
    }
    if (choosingScanner_) {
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
    if (choosingScanner_) {
        event->ignore();
        return;
    }
    // QDialog::closeEvent calls reject() in turn, so the title bar's close ends with the same
    // result as Cancel.
    QDialog::closeEvent(event);
}

// Keys of the fields reach the window first.
bool TScanPhotoForm::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested first, since only a KeyPress event may be cast to QKeyEvent.
    if (event->type() == QEvent::KeyPress &&
        FormKeyPress(watched, static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Enter in a field (a button takes Enter as its own press) is swallowed and moves on to
// the next control.
bool TScanPhotoForm::FormKeyPress(QObject* field, QKeyEvent* key) {
    // Unless it is swallowed, Enter would add a line to the notes, or reach QDialog and press its
    // default button from another field. Modifiers are not looked at, so Shift+Enter moves on too.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !qobject_cast<QAbstractButton*>(field)) {
        focusNextChild();
        return true;
    }
    return false;
}

void TScanPhotoForm::buildToolBar() {
    QToolBar* bar = ILMultiImageToolBar1;
    // Adds one action whose click goes through runHandler. The connection outlives this method, so
    // it captures by value; 'name' is kept as a bare pointer and therefore has to be a string
    // literal.
    const auto addTool = [this, bar](const QString& text, const char* name, const QString& userText,
                                     std::function<void()> handler) {
        QAction* action = bar->addAction(text);
        connect(action, &QAction::triggered, this,
                [this, name, userText, handler] { runHandler(name, userText, handler); });
        return action;
    };
    QAction* open =
        addTool(QStringLiteral("Open..."), "OpenClick",
                QStringLiteral("The picture could not be loaded"), [this] {
                    const QString path = QFileDialog::getOpenFileName(
                        this, QStringLiteral("Open Picture"), QString(),
                        QStringLiteral("Pictures (*.jpg *.jpeg *.png *.bmp *.tif *.tiff)"));
                    if (path.isEmpty()) {
                        return;
                    }
                    QImageReader reader(path);
                    // Cameras often store a picture unturned with a note of its orientation; this
                    // applies the note while reading, so the picture comes up the right way round.
                    reader.setAutoTransform(true);
                    const QImage picture = reader.read();
                    // A failed read gives a null image; the picture on show is then kept.
                    if (picture.isNull()) {
                        services_.prompts->warn(this, reader.errorString());
                        return;
                    }
                    PMultiImage1->setImage(picture);
                });
    open->setToolTip(QStringLiteral("Load a picture from a file"));
    QAction* save = addTool(
        QStringLiteral("Save As..."), "SaveAsClick",
        QStringLiteral("The picture could not be saved"), [this] {
            if (PMultiImage1->image().isNull()) {
                return;
            }
            const QString path = QFileDialog::getSaveFileName(
                this, QStringLiteral("Save Picture"), QString(), QStringLiteral("JPEG (*.jpg)"));
            if (path.isEmpty()) {
                return;
            }
            try {
                // A PhotoSaveError is shown with its own reason; other exceptions pass on to
                // runHandler and the general text given above.
                wk::scanning::ScanPhotoJob::savePhoto(PMultiImage1->image(), path);
            } catch (const wk::PhotoSaveError& e) {
                services_.prompts->warn(this, QString::fromStdString(e.what()));
            }
        });
    save->setToolTip(QStringLiteral("Save the picture to a file"));
    QAction* print =
        addTool(QStringLiteral("Print..."), "PrintClick",
                QStringLiteral("The picture could not be printed"), [this] {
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
                    // Read before setViewport below changes it.
                    const QRect page = painter.viewport();
                    QSize size = picture.size();
                    // Takes the largest size with the picture's proportions that fits the page:
                    // 1000x1200 on a page of 2000x3000 becomes 2000x2400.
                    size.scale(page.size(), Qt::KeepAspectRatio);
                    painter.setViewport(page.x(), page.y(), size.width(), size.height());
                    // The window is in picture pixels and the viewport in printer pixels, so
                    // drawing at 0,0 in the picture's own size fills the scaled area at the page's
                    // top left.
                    painter.setWindow(picture.rect());
                    painter.drawImage(0, 0, picture);
                });
    print->setToolTip(QStringLiteral("Print the picture"));
    bar->addSeparator();
    auto addRotation = [this, addTool](const QString& text, qreal degrees) {
        return addTool(text, "RotateClick", QStringLiteral("The picture could not be turned"),
                       [this, degrees] {
                           if (!PMultiImage1->image().isNull()) {
                               // Each turn starts from the picture on show, so turns add up, and
                               // the result is what Save, Print and OK then use. A quarter turn
                               // swaps the sides: 1000x1200 becomes 1200x1000.
                               PMultiImage1->setImage(
                                   PMultiImage1->image().transformed(QTransform().rotate(degrees)));
                           }
                       });
    };
    // Negative degrees turn the picture counter-clockwise. Both actions share the handler name
    // RotateClick, so the object names tell them apart.
    addRotation(QStringLiteral("Rotate Left"), -90)->setObjectName(QStringLiteral("rotateLeft"));
    addRotation(QStringLiteral("Rotate Right"), 90)->setObjectName(QStringLiteral("rotateRight"));
}

// The caller owns the dialog, which has no parent widget, and sees it as a plain QDialog.
std::unique_ptr<QDialog> makeScanPhotoForm(const wk::Services& services) {
    return std::make_unique<TScanPhotoForm>(services);
}
