#include "capture/VideoCapture.h"

#include "controls/TavroButtons.h"
#include "core/dates.h"
#include "core/runhandler.h"
#include "core/waits.h"
#include "platform/camera/capturecontrol.h"
#include "platform/os/eventwait.h"
#include "platform/ui/prompts.h"
#include "platform/ui/screenfit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using wk::camera::CaptureControl;

namespace {

const QString kNoDevices = QStringLiteral("No Capture Devices");
const QString kConnected = QStringLiteral("Disconnect");
const QString kNoCamera = QStringLiteral(
    "No camera was found, so there is no picture to capture.\n\nCheck that the camera is "
    "connected and switched on, then open this window again.");
// The window's modal result for Cancel (the house's number for cancel).
constexpr int kModalResultCancel = 2;

// The hourglass for the length of a step, also when it fails.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Keeps a button disabled for the length of a step that waits with events processed.
class DisabledDuring {
public:
    explicit DisabledDuring(QWidget* w) : w_(w) { w_->setEnabled(false); }
    ~DisabledDuring() { w_->setEnabled(true); }

private:
    QWidget* w_;
};

QFont boldArial() {
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    return font;
}

QString today() {
    return wk::ShortDateText(QDate::currentDate());
}

}  // namespace

TVideoCaptureForm::TVideoCaptureForm(const wk::Services& services, QWidget* parent)
    : QDialog(parent), services_(services), job_(services) {
    setObjectName(QStringLiteral("VideoCaptureForm"));
    setWindowTitle(QStringLiteral("Capture Image From Video Source"));
    // A normal window, not a dialog, so that every window manager maximises it and lets
    // the user restore and maximise it again; exec() keeps it modal.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFont(boldArial());
    BitBtn4 = new TTavroBitBtn(QString(), TTavroBitBtnKind::bkSearch, this);
    BitBtn4->setObjectName(QStringLiteral("BitBtn4"));
    BitBtn4->setFixedSize(25, 25);
    BitBtn4->setEnabled(false);
    BitBtn4->setFocusPolicy(Qt::NoFocus);
    BitBtn4->setAccessibleName(QStringLiteral("Find patient"));

    MaskEdit1 = new QLineEdit(this);
    MaskEdit1->setObjectName(QStringLiteral("MaskEdit1"));
    MaskEdit1->setInputMask(QStringLiteral("99/99/9999;_"));
    MaskEdit1->setMaxLength(10);
    SpinButton1 = new QWidget(this);
    SpinButton1->setObjectName(QStringLiteral("SpinButton1"));
    {
        auto* spin = new QVBoxLayout(SpinButton1);
        spin->setContentsMargins(0, 0, 0, 0);
        spin->setSpacing(0);
        for (Qt::ArrowType arrow : {Qt::UpArrow, Qt::DownArrow}) {
            auto* b = new QToolButton(SpinButton1);
            b->setArrowType(arrow);
            b->setFixedSize(16, 11);
            b->setFocusPolicy(Qt::NoFocus);
            b->setAccessibleName(arrow == Qt::UpArrow ? QStringLiteral("Date: one day later")
                                                      : QStringLiteral("Date: one day earlier"));
            spin->addWidget(b);
        }
    }

    CategoryCombo = new QComboBox(this);
    CategoryCombo->setObjectName(QStringLiteral("CategoryCombo"));
    CategoryCombo->setEditable(true);
    CategoryCombo->setInsertPolicy(QComboBox::NoInsert);
    CategoryCombo->setMinimumWidth(200);
    CategoryCombo->setAccessibleName(QStringLiteral("Category"));

    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setFont(boldArial());
    Edit2->setMinimumWidth(400);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    auto* deviceTab = new QWidget;
    Combo1 = new QComboBox(deviceTab);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setFocusPolicy(Qt::ClickFocus);
    Combo1->setMinimumWidth(220);
    Combo1->setAccessibleName(QStringLiteral("Capture device"));
    CmdConnect = new QPushButton(QStringLiteral("&Connect"), deviceTab);
    CmdConnect->setObjectName(QStringLiteral("CmdConnect"));
    {
        auto* row = new QHBoxLayout(deviceTab);
        row->addWidget(Combo1, 1);
        row->addWidget(CmdConnect);
    }
    auto* prefsTab = new QWidget;
    CmdFormat = new QPushButton(QStringLiteral("Video Format"), prefsTab);
    CmdSource = new QPushButton(QStringLiteral("Video Source"), prefsTab);
    CmdDisplay = new QPushButton(QStringLiteral("Video Display"), prefsTab);
    CmdCompress = new QPushButton(QStringLiteral("Compression"), prefsTab);
    CheckBox1 = new QCheckBox(QStringLiteral("Multiple Captures ?"), prefsTab);
    CheckBox1->setEnabled(false);
    CheckBox1->setMinimumWidth(CheckBox1->sizeHint().width());  // the caption whole
    {
        auto* grid = new QGridLayout(prefsTab);
        grid->addWidget(CmdFormat, 0, 0);
        grid->addWidget(CmdSource, 0, 1);
        grid->addWidget(CmdDisplay, 1, 0);
        grid->addWidget(CmdCompress, 1, 1);
        grid->addWidget(CheckBox1, 0, 2);
    }
    CmdFormat->setObjectName(QStringLiteral("CmdFormat"));
    CmdSource->setObjectName(QStringLiteral("CmdSource"));
    CmdDisplay->setObjectName(QStringLiteral("CmdDisplay"));
    CmdCompress->setObjectName(QStringLiteral("CmdCompress"));
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    for (QPushButton* b : {CmdFormat, CmdSource, CmdDisplay, CmdCompress}) {
        b->setEnabled(false);
    }
    PageControl1->addTab(deviceTab, QStringLiteral("Capture Device"));
    PageControl1->addTab(prefsTab, QStringLiteral("Preferences"));
    PageControl1->setCurrentIndex(1);

    BitBtn1 = new TTavroBitBtn(QStringLiteral("&Save"), TTavroBitBtnKind::bkOK, this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new TTavroBitBtn(QString(), TTavroBitBtnKind::bkCancel, this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setCancel(true);
    BitBtn2->setModalResult(kModalResultCancel);
    // Drawn as the house's cancel picture without a caption.
    BitBtn2->setAccessibleName(QStringLiteral("Cancel"));
    BitBtn2->setToolTip(QStringLiteral("Cancel (Esc)"));

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    Panel1->setMinimumSize(320, 240);
    Capture1 = new CaptureControl(services_.cameras, services_.prompts, Panel1);
    Capture1->setObjectName(QStringLiteral("Capture1"));
    PreviewNotice = new QLabel(Panel1);
    PreviewNotice->setObjectName(QStringLiteral("PreviewNotice"));
    PreviewNotice->setAlignment(Qt::AlignCenter);
    PreviewNotice->setWordWrap(true);
    PreviewNotice->setFont(boldArial());
    PreviewNotice->hide();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(false);

    // Layout: the request's fields and the device tabs on top, live video below.
    auto* fields = new QGridLayout;
    const auto label = [this](const QString& text, QWidget* field) {
        auto* l = new QLabel(text, this);
        l->setBuddy(field);
        return l;
    };
    fields->addWidget(label(QStringLiteral("Name"), Edit1), 0, 0);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(Edit1, 1);
    nameRow->addWidget(BitBtn4);
    fields->addLayout(nameRow, 0, 1);
    fields->addWidget(label(QStringLiteral("Date"), MaskEdit1), 0, 2);
    auto* dateRow = new QHBoxLayout;
    dateRow->setSpacing(0);
    dateRow->addWidget(MaskEdit1);
    dateRow->addWidget(SpinButton1);
    fields->addLayout(dateRow, 0, 3);
    fields->addWidget(label(QStringLiteral("Category"), CategoryCombo), 1, 0);
    fields->addWidget(CategoryCombo, 1, 1);
    fields->addWidget(label(QStringLiteral("Description"), Edit2), 2, 0);
    fields->addWidget(Edit2, 2, 1, 1, 3);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addStretch();
    auto* top = new QHBoxLayout;
    top->addLayout(fields, 1);
    top->addWidget(PageControl1);
    top->addLayout(buttons);
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(top);
    whole->addWidget(Panel1, 1);

    setTabOrder(Edit1, MaskEdit1);
    setTabOrder(MaskEdit1, CategoryCombo);
    setTabOrder(CategoryCombo, Edit2);
    setTabOrder(Edit2, PageControl1);
    setTabOrder(PageControl1, CmdConnect);
    setTabOrder(CmdConnect, CmdFormat);
    setTabOrder(CmdFormat, CmdSource);
    setTabOrder(CmdSource, CmdDisplay);
    setTabOrder(CmdDisplay, CmdCompress);
    setTabOrder(CmdCompress, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);

    connect(Timer1, &QTimer::timeout, this, [this] {
        runHandler("Timer1Timer", tr("The capture device could not be connected"),
                   [this] { Timer1Timer(); });
    });
    connect(CmdConnect, &QPushButton::clicked, this, [this] {
        runHandler("CmdConnectClick", tr("The capture device could not be connected"),
                   [this] { CmdConnectClick(); });
    });
    connect(CmdFormat, &QPushButton::clicked, this, [this] {
        runHandler("CmdFormatClick", tr("The video format could not be changed"),
                   [this] { CmdFormatClick(); });
    });
    connect(CmdSource, &QPushButton::clicked, this, [this] {
        runHandler("CmdSourceClick", tr("The video source could not be set"),
                   [this] { CmdSourceClick(); });
    });
    connect(CmdDisplay, &QPushButton::clicked, this, [this] {
        runHandler("CmdDisplayClick", tr("The video display could not be set"),
                   [this] { CmdDisplayClick(); });
    });
    connect(CmdCompress, &QPushButton::clicked, this, [this] {
        runHandler("CmdCompressClick", tr("The compression could not be set"),
                   [this] { CmdCompressClick(); });
    });
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        runHandler("BitBtn1Click", tr("The picture could not be saved"),
                   [this] { BitBtn1Click(); });
    });
    connect(BitBtn2, &QPushButton::clicked, this, [this] {
        runHandler("BitBtn2Click", tr("The capture could not be cancelled"),
                   [this] { BitBtn2Click(); });
    });
    connect(Capture1, &CaptureControl::deviceLost, this, [this](const QString& reason) {
        runHandler("Capture1DeviceLost", tr("The capture device was lost"),
                   [this, reason] { Capture1DeviceLost(reason); });
    });

    // Key preview: the window sees every key before the focused control.
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }

    setWindowState(Qt::WindowMaximized);
    FormCreate();
}

TVideoCaptureForm::~TVideoCaptureForm() = default;

void TVideoCaptureForm::runHandler(const char* name, const QString& userText,
                                   const std::function<void()>& handler) {
    wk::runHandler(services_, this, name, QStringLiteral("CAPTURE"), userText, handler);
}

void TVideoCaptureForm::FormCreate() {
    Timer1->setInterval(300);
}

void TVideoCaptureForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        wk::ui::fitToScreen(this);
        shown_ = true;
        FormShow();
    }
}

void TVideoCaptureForm::showRequest(const wk::capture::CaptureRequest& request) {
    Edit1->setText(request.name);
    CategoryCombo->clear();
    CategoryCombo->addItems(request.categories);
    // The list offers the categories; the field starts empty.
    CategoryCombo->setCurrentIndex(-1);
    CategoryCombo->clearEditText();
}

void TVideoCaptureForm::FormShow() {
    wk::bringProgramToFront();
    showRequest(job_.takeRequest());

    Combo1->clear();
    if (Capture1->NumDevices() <= 0) {
        Combo1->addItem(kNoDevices);
    } else {
        for (int i = 0; i < Capture1->NumDevices(); ++i) {
            Combo1->addItem(Capture1->DeviceName(i));
        }
    }
    Combo1->setCurrentIndex(0);

    MaskEdit1->setText(today());
    Edit1->setFocus();
    Timer1->start();
}

void TVideoCaptureForm::Timer1Timer() {
    Timer1->stop();
    CmdConnectClick();
}

void TVideoCaptureForm::CmdConnectClick() {
    if (Capture1->NumDevices() <= 0) {
        PreviewNotice->setText(kNoCamera);
        PreviewNotice->setGeometry(Panel1->rect());
        PreviewNotice->show();
        PreviewNotice->raise();
        Capture1->hide();  // no empty black video box beside the notice
        services_.prompts->inform(
            this, QStringLiteral("No MCI capture devices are installed on this system"));
        return;
    }
    PreviewNotice->hide();
    Capture1->show();
    // The step waits with events processed: no second press may start inside it.
    DisabledDuring guard(CmdConnect);
    if (Capture1->DeviceIndex() < 0) {
        // The area the picture may take: the whole panel.
        Capture1->setGeometry(Panel1->rect());
        services_.clock->pause(150);
        const int w = Capture1->width();
        const int h = Capture1->height();
        {
            WaitCursor hourglass;
            Capture1->Connect(Combo1->currentIndex());
            Capture1->setPreview(true);
        }
        const QSize preview = wk::capture::fitPreview(w, h, Capture1->width(), Capture1->height());
        Capture1->setAutoStretch(CaptureControl::StretchPreview);
        Capture1->setPreviewHeight(preview.height());
        Capture1->setPreviewWidth(preview.width());
        CmdCompress->setEnabled(false);
        CmdDisplay->setEnabled(Capture1->HasDlgVideoDisplay());
        CmdFormat->setEnabled(Capture1->HasDlgVideoFormat());
        CmdSource->setEnabled(Capture1->HasDlgVideoSource());
        CmdConnect->setText(kConnected);
    } else {
        Capture1->setPreview(false);
        Capture1->Disconnect();
        disableDeviceDialogs();
    }
}

void TVideoCaptureForm::disableDeviceDialogs() {
    CmdConnect->setText(QStringLiteral("Connect"));
    for (QPushButton* b : {CmdDisplay, CmdFormat, CmdCompress, CmdSource}) {
        b->setEnabled(false);
    }
}

void TVideoCaptureForm::Capture1DeviceLost(const QString& reason) {
    job_.deviceLost(reason);
    disableDeviceDialogs();
    if (isVisible()) {
        services_.prompts->warn(this, tr("The capture device was lost: %1. Connect it again before "
                                         "saving.")
                                          .arg(reason));
    }
}

void TVideoCaptureForm::CmdFormatClick() {
    Capture1->ShowVideoFormatDlg();
}

void TVideoCaptureForm::CmdSourceClick() {
    Capture1->ShowVideoSourceDlg();
}

void TVideoCaptureForm::CmdDisplayClick() {
    Capture1->ShowVideoDisplayDlg();
}

void TVideoCaptureForm::CmdCompressClick() {
    Capture1->ShowVideoCompressionDlg();
}

void TVideoCaptureForm::BitBtn1Click() {
    BitBtn1->setEnabled(false);
    // The save waits with events processed; Cancel, Escape and the title bar's close wait
    // until it has finished, so a result never goes out without its picture.
    DisabledDuring noCancel(BitBtn2);
    QString written;
    {
        const wk::os::BusyScope saving(saving_);
        // A failure here leaves Save disabled: no result is written and the user cancels.
        written = job_.save(
            [this](const QString& framePath) {
                Capture1->setSaveJPGLumFactor(0);
                Capture1->setSaveJPGProgressive(false);
                Capture1->setFrameFile(framePath);
                Capture1->CaptureFrame();
            },
            Edit2->text(), CategoryCombo->currentText());
    }
    MaskEdit1->setText(written);
    accept();
    BitBtn1->setEnabled(true);
}

void TVideoCaptureForm::BitBtn2Click() {
    if (saving_) {
        return;
    }
    job_.cancel();
}

void TVideoCaptureForm::FormClose() {
    if (CmdConnect->text() == kConnected) {
        try {
            Capture1->Disconnect();
        } catch (const std::exception& e) {
            // The window closes all the same.
            services_.log(QStringLiteral("CAPTURE - device not disconnected at close - ") +
                          QString::fromLocal8Bit(e.what()));
        }
    }
}

void TVideoCaptureForm::done(int result) {
    if (saving_) {
        // Escape or the title bar during Save: the save ends the window itself.
        return;
    }
    Timer1->stop();
    FormClose();
    QDialog::done(result);
}

bool TVideoCaptureForm::isTextField(QObject* object) const {
    return qobject_cast<QLineEdit*>(object) || qobject_cast<QComboBox*>(object);
}

bool TVideoCaptureForm::Edit1KeyPress(QChar typed) {
    if (typed < u'a' || typed > u'z') {
        return false;
    }
    const int caret = Edit1->hasSelectedText() ? Edit1->selectionStart() : Edit1->cursorPosition();
    if (caret == 0 || Edit1->text().at(caret - 1) == u' ') {
        Edit1->insert(typed.toUpper());
        return true;
    }
    return false;
}

bool TVideoCaptureForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Panel1 && event->type() == QEvent::Resize) {
        PreviewNotice->setGeometry(Panel1->rect());
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && isTextField(watched)) {
            // Enter in a field moves on; it never saves.
            focusNextPrevChild(true);
            return true;
        }
        if (watched == Edit1 && key->text().size() == 1 &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
            Edit1KeyPress(key->text().at(0))) {
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

std::unique_ptr<QDialog> makeVideoCaptureForm(const wk::Services& services) {
    return std::make_unique<TVideoCaptureForm>(services);
}
