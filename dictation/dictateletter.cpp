#include "dictation/dictateletter.h"

#include "core/log.h"
#include "core/waits.h"
#include "dictation/devicebuttons.h"
#include "platform/db/practicetables.h"
#include "platform/os/dropfolder.h"
#ifdef WK_HAVE_RECORDER
#include "platform/audio/leftrecordings.h"
#include "platform/audio/soundengine.h"
#endif
#include "platform/text/ansitext.h"
#include "platform/ui/prompts.h"
#include "platform/ui/screenfit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>

using wk::Log;
using wk::dictation::DictationRequest;
using wk::dictation::PanelNames;
using wk::dictation::RecordingPanel;

namespace wk::dictation {
namespace {

const QString kCloseQuestion = QStringLiteral("Are you sure you want to close dictation ?");

const QString kSecretary = QStringLiteral("Secretary");
const QString kBureau = QStringLiteral("Transcription Bureau");
const QString kXoVox = QStringLiteral("XoVox");
const QString kNotesCaption = QStringLiteral("Instructions To Transcriptionist");
const QString kBureauNotesCaption = QStringLiteral("Notes To Secretary (not sent to bureau)");
// The converter's output when it converted nothing.
constexpr qint64 kNoConversionSize = 5035;
// The show state asked of the converter's window: minimised.
constexpr std::uint16_t kShowConverterMinimised = 2;

// What was noticed when a table was opened (a header without a code page, say).
void LogTableWarnings(const wk::db::ParadoxTable& table) {
    for (const QString& warning : table.warnings()) {
        Log(QStringLiteral("DICTATION - WARNING - ") + warning);
    }
}

}  // namespace

wk::RecorderFactory systemRecorders() {
#ifdef WK_HAVE_RECORDER
    return [] { return audio::createRecorder(); };
#else
    return {};
#endif
}

DictationRequest requestFromLines(const QStringList& lines) {
    DictationRequest r;
    r.Patient = text::lineAt(lines, 1);
    r.Author = text::lineAt(lines, 2);
    r.NotesFileName = text::lineAt(lines, 3);
    r.BodyFileName = text::lineAt(lines, 4);
    r.WmaFileName = text::lineAt(lines, 5);
    r.Bureau = lines.size() >= 6 ? lines[5] : QStringLiteral("NONE");
    r.Method = lines.size() >= 7 ? lines[6] : kSecretary;
    return r;
}

QString fileNameProblem(const QString& name) {
    if (name.trimmed().isEmpty()) {
        return QStringLiteral("no file name is given");
    }
    if (name == QLatin1String(".") || name == QLatin1String("..")) {
        return QStringLiteral("\"%1\" is not a file name").arg(name);
    }
    for (const QChar c : name) {
        if (c.unicode() < 32 || QStringLiteral("\\/:*?\"<>|").contains(c)) {
            return QStringLiteral("\"%1\" is not a plain file name in the drop folder").arg(name);
        }
    }
    return {};
}

void fillOutline(QTreeWidget* tree, const QStringList& lines) {
    tree->clear();
    QList<QTreeWidgetItem*> parents;  // the last item of each depth
    for (const QString& line : lines) {
        int depth = 0;
        while (depth < line.size() &&
               (line[depth] == QLatin1Char(' ') || line[depth] == QLatin1Char('\t'))) {
            ++depth;
        }
        if (depth > parents.size()) {
            throw std::runtime_error(
                QStringLiteral("the letter type \"%1\" is more than one level deeper than the "
                               "letter type before it")
                    .arg(line.mid(depth))
                    .toStdString());
        }
        parents.resize(depth);
        auto* item = depth == 0 ? new QTreeWidgetItem(tree) : new QTreeWidgetItem(parents.last());
        item->setText(0, line.mid(depth));
        parents.append(item);
    }
}

}  // namespace wk::dictation

// ---- the window ----

using namespace wk::dictation;

TDictateLetterForm::TDictateLetterForm(const wk::Services& services, QWidget* parent)
    : QDialog(parent), services_(services) {
    setObjectName(QStringLiteral("DictateLetterForm"));
    setWindowTitle(QStringLiteral("Ostrel Dictation"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(452, 439);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    SurnameEdit = new QLineEdit(this);
    SurnameEdit->setObjectName(QStringLiteral("SurnameEdit"));
    SurnameEdit->setReadOnly(true);
    SurnameEdit->setToolTip(QStringLiteral(
        "Select Patient whose the invoice relates to.  Enter surname & press F2 to select "
        "patient"));
    form->addRow(QStringLiteral("Patient"), SurnameEdit);
    SpecialistEdit = new QComboBox(this);
    SpecialistEdit->setObjectName(QStringLiteral("SpecialistEdit"));
    SpecialistEdit->setEditable(true);
    SpecialistEdit->setInsertPolicy(QComboBox::NoInsert);
    form->addRow(QStringLiteral("Author"), SpecialistEdit);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    form->addRow(QStringLiteral("Comments"), Edit1);
    layout->addLayout(form);

    layout->addWidget(new QLabel(QStringLiteral("Select Type of Letter"), this));
    Outline1 = new QTreeWidget(this);
    Outline1->setObjectName(QStringLiteral("Outline1"));
    Outline1->setHeaderHidden(true);
    Outline1->setToolTip(QStringLiteral("Select style of letter."));
    layout->addWidget(Outline1, 1);
    connect(Outline1, &QTreeWidget::itemClicked, this, [this] { UpdateButtons(); });
    connect(Outline1, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });

    PanelNames notesNames{QStringLiteral("MediaPlayer1"), QStringLiteral("Label1"),
                          QStringLiteral("Shape1"),       QStringLiteral("NoteLengthLbl"),
                          QStringLiteral("TrackBar1"),    QStringLiteral("NoteTimer"),
                          QStringLiteral("RadioGroup2"),  true};
    PanelNames bodyNames{QStringLiteral("MediaPlayer2"), QStringLiteral("Label2"),
                         QStringLiteral("Shape2"),       QStringLiteral("BodyLengthLbl"),
                         QStringLiteral("TrackBar2"),    QStringLiteral("BodyTimer"),
                         QStringLiteral("RadioGroup1"),  false};
    notes_ = new RecordingPanel(this, notesNames, this);
    notes_->setObjectName(QStringLiteral("NotesPanel"));
    body_ = new RecordingPanel(this, bodyNames, this);
    body_->setObjectName(QStringLiteral("BodyPanel"));
    Label1 = notes_->caption();
    Label1->setText(kNotesCaption);
    body_->caption()->setText(QStringLiteral("Body Of Letter"));
    if (services_.recorders) {
        notes_->setRecorder(services_.recorders());
        body_->setRecorder(services_.recorders());
    }
    layout->addWidget(notes_);
    layout->addWidget(body_);

    auto* bottom = new QHBoxLayout;
    auto* methodBox = new QFormLayout;
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItem(kSecretary);
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    methodBox->addRow(QStringLiteral("Transcription Method"), ComboBox1);
    bottom->addLayout(methodBox, 1);
    BitBtn4 = new TTavroBitBtn(QStringLiteral("&OK"), TTavroBitBtnKind::bkOK, this);
    BitBtn4->setObjectName(QStringLiteral("BitBtn4"));
    BitBtn4->setAutoDefault(false);
    BitBtn4->setEnabled(false);
    connect(BitBtn4, &TTavroBitBtn::clicked, this, [this] { BitBtn4Click(); });
    TavroBitBtn1 = new TTavroBitBtn(QStringLiteral("Cancel"), TTavroBitBtnKind::bkCancel, this);
    TavroBitBtn1->setObjectName(QStringLiteral("TavroBitBtn1"));
    TavroBitBtn1->setAutoDefault(false);
    connect(TavroBitBtn1, &TTavroBitBtn::clicked, this, [this] { TavroBitBtn1Click(); });
    bottom->addWidget(BitBtn4);
    bottom->addWidget(TavroBitBtn1);
    layout->addLayout(bottom);

    // Key preview: the window sees every key before the focused control.
    installKeyPreview(this);
}

TDictateLetterForm::~TDictateLetterForm() = default;

void TDictateLetterForm::installKeyPreview(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
}

void TDictateLetterForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        wk::ui::fitToScreen(this, {}, wk::ui::Placement::Centre);
        FormShow();
    }
}

// ---- preparing for a request ----

void TDictateLetterForm::FormShow() {
    try {
        wk::bringProgramToFront();
    } catch (...) {
    }
    TavroBitBtn1->setEnabled(false);
    // Nothing is recorded yet, whatever state the last request left the button in.
    BitBtn4->setEnabled(false);
    recordingsAtRisk_ = false;
    closeConfirmed_ = false;
    prepared_ = false;
    Log(QStringLiteral("DICTATION - Dictation screen displayed"));
    notes_->resetForShowing();
    body_->resetForShowing();

    bool readable = true;
    try {
        ReadRequest();
    } catch (const std::exception& e) {
        readable = false;
        // Nothing of an earlier request may stand in for what this one did not say.
        request_ = DictationRequest{};
        SurnameEdit->clear();
        Log(QStringLiteral("DICTATION - ERROR - dictateme.msg could not be read: ") +
            QString::fromLocal8Bit(e.what()));
    }
    SetUpMethodList();
    wk::os::dropFileDelete(QStringLiteral("dictateme.msg"));
    Log(QStringLiteral("DICTATION - deleted dictateme.msg"));
    if (!readable) {
        PreparationFailed(QStringLiteral("The dictation request could not be read."));
        return;
    }
    const QList<std::pair<QString, QString>> names = {
        {QStringLiteral("instructions recording"), request_.NotesFileName},
        {QStringLiteral("letter recording"), request_.BodyFileName},
        {QStringLiteral("compressed letter"), request_.WmaFileName}};
    for (const auto& [role, name] : names) {
        if (const QString problem = wk::dictation::fileNameProblem(name); !problem.isEmpty()) {
            Log(QStringLiteral("DICTATION - ERROR - request refused, file name not allowed: ") +
                name);
            PreparationFailed(QStringLiteral("The dictation request cannot be used: for the %1 %2.")
                                  .arg(role, problem));
            return;
        }
    }
    // The window's own files in the drop folder: a recording or the converter's output
    // under one of these names would destroy the site's template, tables or converter, or
    // pass for a request or result.
    static const QStringList kOwnFiles = {
        QStringLiteral("empty.wav"),     QStringLiteral("specialist.DB"),
        QStringLiteral("PLETS.DB"),      QStringLiteral("WAV2WMA.exe"),
        QStringLiteral("dictateme.msg"), QStringLiteral("dictateme.tok"),
        QStringLiteral("dictateme.ok")};
    const QStringList requested = {request_.NotesFileName, request_.BodyFileName,
                                   request_.WmaFileName};
    const bool ownFile = std::any_of(requested.begin(), requested.end(), [](const QString& n) {
        return kOwnFiles.contains(n, Qt::CaseInsensitive);
    });
    if (request_.NotesFileName.compare(request_.BodyFileName, Qt::CaseInsensitive) == 0 ||
        request_.WmaFileName.compare(request_.BodyFileName, Qt::CaseInsensitive) == 0 ||
        request_.WmaFileName.compare(request_.NotesFileName, Qt::CaseInsensitive) == 0 || ownFile) {
        Log(QStringLiteral("DICTATION - ERROR - request refused, file names clash: ") +
            QStringList{request_.NotesFileName, request_.BodyFileName, request_.WmaFileName}.join(
                QStringLiteral(", ")));
        PreparationFailed(QStringLiteral(
            "The dictation request cannot be used: it names the same file twice, or one of "
            "the dictation's own files (such as the template \"empty.wav\"), for its "
            "recordings."));
        return;
    }

    try {
        OpenSpecialists();
        FillLetterTypes();
        Log(QStringLiteral("DICTATION - list of types of letter loaded -ok"));
        NewLetter();
        prepared_ = true;
    } catch (const std::exception& e) {
        PreparationFailed(
            QStringLiteral("Dictation cannot start: %1.").arg(QString::fromLocal8Bit(e.what())));
    }
}

void TDictateLetterForm::PreparationFailed(const QString& reason) {
    Log(QStringLiteral("DICTATION - ERROR - ") + reason);
    notes_->disableTimer();
    body_->disableTimer();
    notes_->closePlayer();
    body_->closePlayer();
    BitBtn4->setEnabled(false);
    TavroBitBtn1->setEnabled(true);
    services_.prompts->warn(
        this, reason + QStringLiteral("\n\nNothing will be sent back. Press Cancel to "
                                      "close the dictation window."));
}

void TDictateLetterForm::ReadRequest() {
    const QString path = wk::os::dropPath(QStringLiteral("dictateme.msg"));
    const QStringList lines = wk::text::readLines(path);
    Log(QStringLiteral("DICTATION - opened dictateme.msg"));
    request_ = wk::dictation::requestFromLines(lines);
    SurnameEdit->setText(request_.Patient);
    Log(QStringLiteral("DICTATION - read dictateme.msg"));
    Log(QStringLiteral("DICTATION - closed dictateme.msg"));
}

void TDictateLetterForm::SetUpMethodList() {
    ComboBox1->clear();
    ComboBox1->addItem(kSecretary);
    if (!request_.Bureau.isEmpty() && request_.Bureau != QLatin1String("NONE")) {
        ComboBox1->addItem(kBureau);
        ComboBox1->setCurrentIndex(1);
    } else {
        ComboBox1->setCurrentIndex(0);
    }
    if (request_.Method == kSecretary) {
        ComboBox1->setCurrentIndex(0);
    }
    ComboBox1Change();
}

void TDictateLetterForm::ComboBox1Change() {
    Label1->setText(ComboBox1->currentText() == kBureau ? kBureauNotesCaption : kNotesCaption);
}

void TDictateLetterForm::OpenSpecialists() {
    SpecialistT.reset();
    specialistRecord_ = -1;
    SpecialistT = wk::db::ParadoxTable::open(wk::os::dropPath(wk::db::kSpecialistTable));
    LogTableWarnings(*SpecialistT);
    SpecialistT->requireFields(wk::db::specialistFields());
    // Opening rests the table on its first record.
    specialistRecord_ = SpecialistT->recordCount() > 0 ? 0 : -1;
    SpecialistRDataChange();

    if (!request_.Author.isEmpty()) {
        SpecialistEdit->setEditText(request_.Author);
        const int found = SpecialistT->findRecord(QStringLiteral("Specialist"), request_.Author);
        if (found >= 0) {
            SetSpecialistRecord(found);
        }
    } else {
        SpecialistEdit->clear();
        for (int r = 0; r < SpecialistT->recordCount(); ++r) {
            SetSpecialistRecord(r);
            if (!SpecialistT->isTrue(r, QStringLiteral("Inactive"))) {
                SpecialistEdit->addItem(SpecialistT->text(r, QStringLiteral("Specialist")));
            }
        }
        SpecialistEdit->setCurrentIndex(-1);
        SpecialistEdit->setEditText(QString());
    }
}

void TDictateLetterForm::SetSpecialistRecord(int record) {
    if (record != specialistRecord_) {
        specialistRecord_ = record;
        SpecialistRDataChange();
    }
}

void TDictateLetterForm::SpecialistRDataChange() {
    if (const int at = ComboBox1->findText(kXoVox); at >= 0) {
        ComboBox1->removeItem(at);
    }
    if (SpecialistT && specialistRecord_ >= 0 &&
        SpecialistT->isTrue(specialistRecord_, QStringLiteral("VavadevEnabled"))) {
        ComboBox1->addItem(kXoVox);
        ComboBox1->setCurrentIndex(ComboBox1->count() - 1);
    }
}

void TDictateLetterForm::FillLetterTypes() {
    Outline1->clear();
    PletsT.reset();
    PletsT = wk::db::ParadoxTable::open(wk::os::dropPath(wk::db::kLetterTypeTable));
    LogTableWarnings(*PletsT);
    PletsT->requireFields(wk::db::letterTypeFields());
    QStringList lines;
    // The table is read as a loop whose body runs before the first end test: an empty
    // table gives one empty line.
    const int count = std::max(1, PletsT->recordCount());
    for (int r = 0; r < count; ++r) {
        QString description;
        double level = 0;
        if (r < PletsT->recordCount()) {
            description = PletsT->text(r, QStringLiteral("Description"));
            level = PletsT->value(r, QStringLiteral("Level")).toDouble();
        }
        const auto whole = static_cast<long>(std::nearbyint(level));
        lines.append(QString(static_cast<int>(std::max(0L, whole - 1)), QLatin1Char(' ')) +
                     description);
    }
    wk::dictation::fillOutline(Outline1, lines);
    Outline1->expandAll();
}

void TDictateLetterForm::Copy_File(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly) || in.size() <= 0) {
        return;
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    char block[4096];
    for (;;) {
        const qint64 got = in.read(block, sizeof block);
        if (got <= 0) {
            break;
        }
        const qint64 put = out.write(block, got);
        // The window keeps repainting during a long copy: one pass of pending events.
        services_.clock->pause(0);
        if (put < got) {
            break;
        }
    }
}

void TDictateLetterForm::NewLetter() {
    Log(QStringLiteral("DICTATION - NewLetter procedure called"));
    const QString empty = wk::os::dropPath(QStringLiteral("empty.wav"));
    const QFileInfo template_(empty);
    if (!template_.isFile() || template_.size() <= 0) {
        throw std::runtime_error("the recording template \"empty.wav\" is missing or empty");
    }
    const QString bodyPath = wk::os::dropPath(request_.BodyFileName);
    const QString notesPath = wk::os::dropPath(request_.NotesFileName);
    Copy_File(empty, bodyPath);
    Copy_File(empty, notesPath);
    for (const QString& path : {bodyPath, notesPath}) {
        if (QFileInfo(path).size() != template_.size()) {
            throw std::runtime_error(
                QStringLiteral("the recording \"%1\" could not be made from \"empty.wav\"")
                    .arg(QFileInfo(path).fileName())
                    .toStdString());
        }
    }
    notes_->openPlayer(notesPath);
    body_->openPlayer(bodyPath);
    body_->player()->setAutoEnable(false);
    body_->enableTimer();
    notes_->enableTimer();
    Log(QStringLiteral("DICTATION - NewLetter procedure ended"));
}

// ---- OK ----

void TDictateLetterForm::UpdateButtons() {
    if (okRunning_ || !body_->playerOpen()) {
        return;
    }
    try {
        const QTreeWidgetItem* item = Outline1->currentItem();
        const bool leaf = item && item->childCount() == 0;
        BitBtn4->setEnabled(leaf && body_->recorder()->lengthMs() > 500);
    } catch (const std::exception&) {
    }
}

bool TDictateLetterForm::SaveRecording(RecordingPanel* panel, const QString& playerName) {
    wk::audio::Recorder* recorder = panel->recorder();
    try {
        recorder->stop();
    } catch (const std::exception&) {
        Log(QStringLiteral("DICTATION - exception stopping ") + playerName);
    }
    try {
        recorder->save();
        return true;
    } catch (const std::exception&) {
        Log(QStringLiteral("DICTATION - exception saving ") + playerName);
    }
    try {
        recorder->stop();
        recorder->save();
        return true;
    } catch (const std::exception& e) {
        Log(QStringLiteral("DICTATION - ERROR - %1 could not be saved: %2")
                .arg(playerName, QString::fromLocal8Bit(e.what())));
        return false;
    }
}

void TDictateLetterForm::BitBtn4Click() {
    if (okRunning_ || !prepared_) {
        return;
    }
    okRunning_ = true;
    BitBtn4->setEnabled(false);
    TavroBitBtn1->setEnabled(false);
    Log(QStringLiteral("DICTATION - OK button pressed"));
    notes_->disableTimer();
    body_->disableTimer();

    QString bodyLength = QStringLiteral("0");
    const bool bodySaved = SaveRecording(body_, QStringLiteral("mediaplayer2"));
    bool notesSaved = false;
    if (bodySaved) {
        try {
            bodyLengthMs_ = body_->recorder()->lengthMs();
            bodyLength = QString::number(bodyLengthMs_);
        } catch (const std::exception&) {
            Log(QStringLiteral("DICTATION - exception getting length of mediaplayer2"));
            bodyLength = QStringLiteral("0");
        }
        notesSaved = SaveRecording(notes_, QStringLiteral("mediaplayer1"));
    }
    if (!bodySaved || !notesSaved) {
        // Closing a player discards what it holds: keep both open so that nothing
        // dictated is lost, and let the user try again.
        Log(QStringLiteral("DICTATION - ERROR - recordings not saved, nothing sent"));
        okRunning_ = false;
        recordingsAtRisk_ = true;
        TavroBitBtn1->setEnabled(true);
        notes_->enableTimer();
        body_->enableTimer();
        UpdateButtons();
        services_.prompts->warn(
            this, QStringLiteral("The recordings could not be saved in the drop folder, so the "
                                 "letter has not been sent.\n\nPress OK to try again. Cancel "
                                 "closes dictation and the recordings are lost."));
        return;
    }
    for (RecordingPanel* panel : {body_, notes_}) {
        const QString name =
            panel == body_ ? QStringLiteral("mediaplayer2") : QStringLiteral("mediaplayer1");
        try {
            panel->closePlayer();
        } catch (const std::exception&) {
            Log(QStringLiteral("DICTATION - exception closing ") + name);
        }
    }
    Log(QStringLiteral("DICTATION - Media Player controls saved and closed"));
    recordingsAtRisk_ = false;
    TavroBitBtn1->setEnabled(true);

    try {
        Log(QStringLiteral("DICTATION - WAV2WMA.EXE run"));
        const QString folder = QString::fromUtf16(wk::os::kWindowsDropFolder);
        const QString commandLine = folder + QStringLiteral("WAV2WMA.exe ") + QLatin1Char('"') +
                                    folder + request_.BodyFileName + QStringLiteral("\" \"") +
                                    folder + request_.WmaFileName + QLatin1Char('"');
        const QString wma = request_.WmaFileName;
        // A file of that name from before must not pass for this conversion.
        wk::os::dropFileDelete(wma);
        RunConverter(commandLine);
        const QFileInfo first(wk::os::dropPath(wma));
        if (first.isFile() && first.size() != kNoConversionSize) {
            Log(QStringLiteral("DICTATION - WAV2WMA.EXE completed OK"));
        } else {
            Log(QStringLiteral(
                "DICTATION - WAV2WMA.EXE FAILED - no WMA file created !! - retrying....."));
            notes_->disableTimer();
            body_->disableTimer();
            notes_->closePlayer();
            body_->closePlayer();
            wk::os::dropFileDelete(wma);
            RunConverter(commandLine);
            if (!wk::os::dropFileExists(wma)) {
                Log(QStringLiteral(
                    "DICTATION - WAV2WMA.EXE FAILED AGAIN !!- no WMA file created."));
            }
        }
        WriteResult(bodyLength);
    } catch (const std::exception& e) {
        Log(QStringLiteral("DICTATION - ERROR - ") + QString::fromLocal8Bit(e.what()));
    }
    okRunning_ = false;
    closePending_ = false;
    close();
}

bool TDictateLetterForm::RunConverter(const QString& commandLine) {
    const qint64 limit = converterBaseLimitMs_ + std::max<qint64>(0, bodyLengthMs_);
    QElapsedTimer clock;
    clock.start();
    QTimer wake;  // makes the wait look at the clock now and then
    wake.start(250);
    wk::os::ProgramOutcome outcome;
    converting_ = true;
    const std::uint32_t rc = runAndWaitOrStop(
        services_, commandLine, kShowConverterMinimised, QStringLiteral("c:\\corbeck"),
        [&clock, limit] { return clock.elapsed() >= limit; }, &outcome);
    converting_ = false;
    if (outcome.abandoned) {
        Log(QStringLiteral("DICTATION - ERROR - WAV2WMA.EXE still running after %1 seconds - "
                           "stopped")
                .arg(limit / 1000));
        // What it wrote so far is no conversion.
        wk::os::dropFileDelete(request_.WmaFileName);
        return false;
    }
    return rc == 0;
}

void TDictateLetterForm::WriteResult(const QString& bodyLength) {
    const QTreeWidgetItem* item = Outline1->currentItem();
    const QStringList lines = {SpecialistEdit->currentText(),    Edit1->text(),
                               item ? item->text(0) : QString(), bodyLength,
                               QStringLiteral("COMPLETED"),      ComboBox1->currentText()};
    QFile file(wk::os::dropPath(QStringLiteral("dictateme.ok")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error(
            ("dictateme.ok cannot be created: " + file.errorString()).toStdString());
    }
    Log(QStringLiteral("DICTATION - dictateme.ok opened"));
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += wk::text::toAnsi(line) + "\r\n";
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw std::runtime_error(
            ("dictateme.ok cannot be written: " + file.errorString()).toStdString());
    }
    Log(QStringLiteral("DICTATION - dictateme.ok written"));
    file.close();
    Log(QStringLiteral("DICTATION - dictateme.ok closed"));
}

// ---- closing ----

void TDictateLetterForm::TavroBitBtn1Click() {
    if (!services_.prompts->confirm(this, kCloseQuestion)) {
        return;
    }
    if (okRunning_) {
        // The running OK sequence finishes, writes its result and closes the window.
        closePending_ = true;
        return;
    }
    closeConfirmed_ = true;
    close();
}

bool TDictateLetterForm::FormCloseQuery() {
    return TavroBitBtn1->isEnabled();
}

void TDictateLetterForm::FormClose() {
    try {
        SpecialistT.reset();
        specialistRecord_ = -1;
        PletsT.reset();
    } catch (...) {
    }
    try {
        notes_->disableTimer();
        body_->disableTimer();
        notes_->closePlayer();
        body_->closePlayer();
    } catch (...) {
    }
    prepared_ = false;
    Log(QStringLiteral("DICTATION - DictateLetter screen closed"));
}

void TDictateLetterForm::closeEvent(QCloseEvent* event) {
    if (closing_) {
        QDialog::closeEvent(event);
        return;
    }
    if (okRunning_ || !FormCloseQuery()) {
        event->ignore();
        return;
    }
    if (recordingsAtRisk_ && !closeConfirmed_) {
        // The players hold the only copy of recordings that could not be saved: Escape or
        // the title bar asks first, as Cancel does.
        if (!services_.prompts->confirm(this, kCloseQuestion)) {
            event->ignore();
            return;
        }
        closeConfirmed_ = true;
    }
    FormClose();
    closing_ = true;
    QDialog::closeEvent(event);
    closing_ = false;
}

void TDictateLetterForm::reject() {
    if (closing_) {
        QDialog::reject();
        return;
    }
    close();
}

// ---- panels and keys ----

void TDictateLetterForm::activatePanel(RecordingPanel* panel) {
    panel->setFrameVisible(true);
    (panel == notes_ ? body_ : notes_)->setFrameVisible(false);
}

RecordingPanel* TDictateLetterForm::activePanel() const {
    if (notes_->frameVisible()) {
        return notes_;
    }
    if (body_->frameVisible()) {
        return body_;
    }
    return nullptr;
}

void TDictateLetterForm::SwitchPanel() {
    activatePanel(notes_->frameVisible() ? body_ : notes_);
}

void TDictateLetterForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    notes_->player()->setAutoEnable(false);
    body_->player()->setAutoEnable(false);
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    if (ctrl && shift && key == Qt::Key_E) {
        SwitchPanel();
    }
    const auto apply = [&](RecordingPanel* panel) {
        if (ctrl && shift) {
            switch (key) {
                case Qt::Key_W:
                    panel->BackOneSecond();
                    break;
                case Qt::Key_F:
                    panel->ForwardOneSecond();
                    break;
                case Qt::Key_P:
                    panel->PlayOrPause();
                    break;
                case Qt::Key_R:
                    panel->RecordOrStop();
                    break;
                case Qt::Key_I:
                    panel->SwitchRecordMode();
                    break;
                default:
                    break;
            }
        }
        if (ctrl && key == Qt::Key_B) {
            panel->ToStart();
        }
        if (ctrl && key == Qt::Key_E) {
            panel->ToEnd();
        }
    };
    if (notes_->frameVisible()) {
        apply(notes_);
    }
    if (body_->frameVisible()) {
        apply(body_);
    }
}

bool TDictateLetterForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // Each key is seen once: where it is delivered first (the focused control, or
        // the window when nothing has the focus), not again as it travels up.
        QWidget* focus = QApplication::focusWidget();
        const bool first = watched == focus || (!focus && watched == this) ||
                           (focus && !isAncestorOf(focus) && focus != this && watched == this);
        if (first) {
            auto* key = static_cast<QKeyEvent*>(event);
            FormKeyDown(key->key(), key->modifiers());
            // Enter moves on to the next control, as Tab would (not in the letter types).
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                watched != Outline1 && !Outline1->isAncestorOf(qobject_cast<QWidget*>(watched))) {
                focusNextChild();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TDictateLetterForm::FlashRecordingButton(bool on) {
    const int kind = deviceKind_ ? deviceKind_() : 0;
    if (kind == 0) {
        return;
    }
    Log(QStringLiteral("Watchkeep - DICTATE - flashing recording button"));
    try {
        if (lightWriter_) {
            lightWriter_(on);
        }
    } catch (...) {
        Log(QStringLiteral("Watchkeep - DICTATE - ERROR flashing recording button"));
    }
}

void TDictateLetterForm::SpeechMikeShowRead(wk::hid::HidDevice& /*device*/, quint8 /*reportId*/,
                                            const QByteArray& data) {
    // The buttons drive the players, which are open only while a dictation runs.
    if (!AcceptsDeviceButtons()) {
        return;
    }
    body_->player()->setAutoEnable(false);
    notes_->player()->setAutoEnable(false);
    const wk::dictation::DecodedButtons decoded =
        wk::dictation::decodeDeviceButtons(deviceKind_ ? deviceKind_() : 0, data);
    if (decoded.logSpeechMikeII) {
        Log(QStringLiteral("Watchkeep - SPEECHMIKE II FOUND:") + decoded.code);
    }
    using wk::dictation::ButtonAction;
    const auto apply = [&decoded](RecordingPanel* panel) {
        for (const ButtonAction action : decoded.actions) {
            switch (action) {
                case ButtonAction::BackOneSecond:
                    panel->BackOneSecond();
                    break;
                case ButtonAction::ForwardOneSecond:
                    panel->ForwardOneSecond();
                    break;
                case ButtonAction::PlayOrPause:
                    panel->PlayOrPause();
                    break;
                case ButtonAction::Stop:
                    panel->StopPlayer();
                    break;
                case ButtonAction::StopEventOnly:
                    panel->StopEventOnly();
                    break;
                case ButtonAction::RecordOrStop:
                    panel->RecordOrStop();
                    break;
                case ButtonAction::SwitchRecordMode:
                    panel->SwitchRecordMode();
                    break;
                case ButtonAction::SwitchPanel:
                    break;  // after the panel's own actions
            }
        }
    };
    if (notes_->frameVisible()) {
        apply(notes_);
    }
    if (body_->frameVisible()) {
        apply(body_);
    }
    if (decoded.actions.contains(ButtonAction::SwitchPanel)) {
        SwitchPanel();
    }
}

void TDictateLetterForm::SessionEnded() {
    if (!notes_->playerOpen() && !body_->playerOpen()) {
        return;
    }
    notes_->disableTimer();
    body_->disableTimer();
    const std::pair<RecordingPanel*, QString> recordings[] = {{body_, request_.BodyFileName},
                                                              {notes_, request_.NotesFileName}};
    for (const auto& [panel, name] : recordings) {
        if (!panel->playerOpen()) {
            continue;
        }
        wk::audio::Recorder* recorder = panel->recorder();
        try {
            recorder->stop();
            recorder->save();
            Log(QStringLiteral("DICTATION - session ended - %1 saved").arg(name));
        } catch (const std::exception& e) {
            // The working store still holds it: kept, the next start puts it back.
            Log(QStringLiteral("DICTATION - ERROR - session ended - %1 could not be saved, kept "
                               "for the next start: %2")
                    .arg(name, QString::fromLocal8Bit(e.what())));
            recorder->closeKeepingStore();
            panel->player()->refresh();
            continue;
        }
        if (wk::tidyUpFiles().contains(name, Qt::CaseInsensitive)) {
            // The tidy-up about to run removes files of this name: the store keeps a copy.
            recorder->closeKeepingStore();
            panel->player()->refresh();
        }
    }
    FormClose();
    closing_ = true;
    done(QDialog::Rejected);
    closing_ = false;
}

void TDictateLetterForm::reportSoundFailure(const QString& what) {
    Log(QStringLiteral("DICTATION - ERROR - sound: ") + what);
    services_.prompts->warn(this, QStringLiteral("The recorder reported a problem: %1").arg(what));
}

namespace wk::dictation {

void RecoverLeftRecordings() {
#ifdef WK_HAVE_RECORDER
    const QString folder = audio::SoundEngine::defaultWorkFolder();
    for (const audio::LeftRecording& left : audio::putBackLeftRecordings(folder)) {
        const QString file = QFileInfo(left.file).fileName();
        if (left.putBack) {
            Log(QStringLiteral("DICTATION - recording left by an earlier run put back into %1 "
                               "(%2 ms)")
                    .arg(file)
                    .arg(left.lengthMs));
        } else if (left.heldNothing) {
            Log(QStringLiteral("DICTATION - empty recording store left by an earlier run "
                               "removed: %1")
                    .arg(left.store));
        } else {
            Log(QStringLiteral("DICTATION - recording left by an earlier run kept in %1 (%2, %3 "
                               "ms): %4")
                    .arg(left.store, left.file.isEmpty() ? QStringLiteral("file unknown") : file)
                    .arg(left.lengthMs)
                    .arg(left.keptBecause));
        }
    }
#endif
}

}  // namespace wk::dictation

std::unique_ptr<TDictateLetterForm> makeDictateLetterForm(const wk::Services& services) {
    // Lives for the whole run; the device detection hands devices to it at any time.
    return std::make_unique<TDictateLetterForm>(services);
}
