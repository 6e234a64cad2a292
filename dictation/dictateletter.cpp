/*
 * Runs the window in which one letter is dictated, from reading a request to handing back the
 * result. Each showing goes through FormShow, which has job_ read and check the request, fills the
 * lists and opens two recording panels on fresh files. Keys and device reports go to the panel
 * whose frame is visible, while UpdateButtons decides when OK may be pressed. OK saves both
 * recordings, has the body converted and closes the window; a failed save keeps the players open
 * for another try. The flags prepared_, okRunning_, closing_ and recordingsAtRisk_ settle what may
 * run when an event arrives in the middle of something else.
 */
#include "dictation/dictateletter.h"

#include "core/log.h"
#include "core/runhandler.h"
#include "core/waits.h"
#include "dictation/devicebuttons.h"
#include "platform/os/eventwait.h"
#ifdef WK_HAVE_RECORDER
#include "platform/audio/leftrecordings.h"
#include "platform/audio/soundengine.h"
#endif
#include "platform/ui/namefield.h"
#include "platform/ui/prompts.h"
#include "platform/ui/screenfit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <stdexcept>

using wk::dictation::PanelNames;
using wk::dictation::RecordingPanel;

namespace wk::dictation {
namespace {

const QString kNotesCaption = QStringLiteral("Instructions To Transcriptionist");
const QString kPatientHint = QStringLiteral(
    "Select Patient whose the invoice relates to.  Enter surname & press F2 to select patient");
const QString kBureauNotesCaption = QStringLiteral("Notes To Secretary (not sent to bureau)");

}  // namespace

// Without the recorder built in, the returned factory is empty; the window's constructor tests it
// before calling it, and the panels then get no recorder.
wk::RecorderFactory systemRecorders() {
#ifdef WK_HAVE_RECORDER
    return [] { return audio::createRecorder(); };
#else
    return {};
#endif
}

// Builds the tree in one pass from the leading blanks or tabs, each counting as one level. The
// list parents holds the path down to the item added last, so its size is the deepest level the
// next line may have. For "A", " B", "C" the path goes [A], [A, B], [C], which makes B a child of
// A and C a second top-level item. The first line must have no indent, since the path is still
// empty then.
void fillOutline(QTreeWidget* tree, const QStringList& lines) {
    tree->clear();
    QList<QTreeWidgetItem*> parents;  // the last item of each depth
    for (const QString& line : lines) {
        int depth = 0;
        while (depth < line.size() &&
               (line[depth] == QLatin1Char(' ') || line[depth] == QLatin1Char('\t'))) {
            ++depth;
        }
        // A depth equal to the size makes a child of the last item; one more would have no parent
        // to hang from. Items added before the throw stay in the tree.
        if (depth > parents.size()) {
            throw std::runtime_error(
                QStringLiteral("the letter type \"%1\" is more than one level deeper than the "
                               "letter type before it")
                    .arg(line.mid(depth))
                    .toStdString());
        }
        // Cutting the path to depth entries drops siblings and deeper items, which leaves the new
        // item's parent last. At depth 0 the path is empty, hence the test before last() is used.
        parents.resize(depth);
        auto* item = depth == 0 ? new QTreeWidgetItem(tree) : new QTreeWidgetItem(parents.last());
        item->setText(0, line.mid(depth));
        parents.append(item);
    }
}

}  // namespace wk::dictation

// ---- the window ----

using namespace wk::dictation;

// Builds the controls once for the life of the window; what belongs to a single request is set in
// FormShow. The widgets are children of the window, so Qt deletes them with it.
TDictateLetterForm::TDictateLetterForm(const wk::Services& services, QWidget* parent)
    : QDialog(parent), services_(services), job_(services) {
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
    SurnameEdit->setToolTip(kPatientHint);
    form->addRow(QStringLiteral("Patient"), SurnameEdit);
    SpecialistEdit = new QComboBox(this);
    SpecialistEdit->setObjectName(QStringLiteral("SpecialistEdit"));
    SpecialistEdit->setEditable(true);
    // An author typed by hand is used as it stands and is not added to the list.
    SpecialistEdit->setInsertPolicy(QComboBox::NoInsert);
    SpecialistEdit->setAccessibleName(QStringLiteral("Author"));
    form->addRow(QStringLiteral("Author"), SpecialistEdit);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    form->addRow(QStringLiteral("Comments"), Edit1);
    layout->addLayout(form);

    auto* typeLabel = new QLabel(QStringLiteral("Select Type of Letter"), this);
    layout->addWidget(typeLabel);
    Outline1 = new QTreeWidget(this);
    typeLabel->setBuddy(Outline1);
    Outline1->setAccessibleName(QStringLiteral("Type of letter"));
    Outline1->setObjectName(QStringLiteral("Outline1"));
    Outline1->setHeaderHidden(true);
    Outline1->setToolTip(QStringLiteral("Select style of letter."));
    layout->addWidget(Outline1, 1);
    connect(Outline1, &QTreeWidget::itemClicked, this, [this] {
        runHandler("Outline1Click", tr("The letter type could not be chosen"),
                   [this] { UpdateButtons(); });
    });
    // Arrow keys and code change the current item without a click, so this signal is needed beside
    // itemClicked to keep OK in step with the selection.
    connect(Outline1, &QTreeWidget::currentItemChanged, this, [this] {
        runHandler("Outline1Change", tr("The letter type could not be chosen"),
                   [this] { UpdateButtons(); });
    });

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
    body_->setSpokenName(QStringLiteral("Body of letter"));
    notes_->setSpokenName(kNotesCaption);
    // The factory is called once for each panel, so that the notes and the body are recorded
    // separately.
    if (services_.recorders) {
        notes_->setRecorder(services_.recorders());
        body_->setRecorder(services_.recorders());
    }
    layout->addWidget(notes_);
    layout->addWidget(body_);

    auto* bottom = new QHBoxLayout;
    auto* methodBox = new QFormLayout;
    // The caption over its list: both show whole beside OK and Cancel at the designed width.
    methodBox->setRowWrapPolicy(QFormLayout::WrapAllRows);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItem(kSecretaryMethod);
    // As wide as its longest method, whichever is shown ("Transcription Bureau" whole).
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ComboBox1->setAccessibleName(QStringLiteral("Transcription Method"));
    connect(ComboBox1, &QComboBox::activated, this, [this] {
        runHandler("ComboBox1Change", tr("The transcription method could not be chosen"),
                   [this] { ComboBox1Change(); });
    });
    methodBox->addRow(QStringLiteral("Transcription Method"), ComboBox1);
    bottom->addLayout(methodBox, 1);
    BitBtn4 = new TTavroBitBtn(QStringLiteral("&OK"), TTavroBitBtnKind::bkOK, this);
    BitBtn4->setObjectName(QStringLiteral("BitBtn4"));
    // With auto-default off, QDialog does not pick this button as the one that Enter presses.
    BitBtn4->setAutoDefault(false);
    BitBtn4->setEnabled(false);
    connect(BitBtn4, &TTavroBitBtn::clicked, this, [this] {
        runHandler("BitBtn4Click", tr("The letter could not be sent"), [this] { BitBtn4Click(); });
    });
    TavroBitBtn1 = new TTavroBitBtn(QStringLiteral("Cancel"), TTavroBitBtnKind::bkCancel, this);
    TavroBitBtn1->setObjectName(QStringLiteral("TavroBitBtn1"));
    TavroBitBtn1->setAutoDefault(false);
    connect(TavroBitBtn1, &TTavroBitBtn::clicked, this, [this] {
        runHandler("TavroBitBtn1Click", tr("Dictation could not be closed"),
                   [this] { TavroBitBtn1Click(); });
    });
    bottom->addWidget(BitBtn4);
    bottom->addWidget(TavroBitBtn1);
    layout->addLayout(bottom);
    ConvertingLabel = new QLabel(QStringLiteral("Compressing the dictation..."), this);
    ConvertingLabel->setObjectName(QStringLiteral("ConvertingLabel"));
    ConvertingLabel->hide();
    layout->addWidget(ConvertingLabel);

    // Key preview: the window sees every key before the focused control.
    installKeyPreview(this);
}

TDictateLetterForm::~TDictateLetterForm() = default;

// findChildren searches the whole widget tree, so inner parts such as the line edit of an editable
// combo box are covered too. It finds what exists at the time of the call: the constructor
// therefore runs this last, and a control added later would need a filter of its own.
void TDictateLetterForm::installKeyPreview(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
}

void TDictateLetterForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Running FormShow for those would look for a new request and reset the panels in
    // the middle of a dictation.
    if (!event->spontaneous()) {
        wk::ui::fitToScreen(this, {}, wk::ui::Placement::Centre);
        runHandler("FormShow", tr("Dictation could not be prepared"), [this] { FormShow(); });
    }
}

void TDictateLetterForm::runHandler(const char* name, const QString& userText,
                                    const std::function<void()>& handler) {
    wk::runHandler(services_, this, name, QStringLiteral("DICTATION"), userText, handler);
}

// ---- preparing for a request ----

void TDictateLetterForm::FormShow() {
    wk::bringProgramToFront();
    // FormCloseQuery reads this button's state, so disabling Cancel also holds back Escape and the
    // title bar until the button is enabled again.
    TavroBitBtn1->setEnabled(false);
    // Nothing is recorded yet, whatever state the last request left the button in.
    BitBtn4->setEnabled(false);
    recordingsAtRisk_ = false;
    closeConfirmed_ = false;
    // This stays false until the last step of the preparation has worked; until then OK and the
    // device buttons have no effect.
    prepared_ = false;
    job_.shown();
    notes_->resetForShowing();
    body_->resetForShowing();

    // A failed read leaves an empty request behind, so the name, the method list and the deletion
    // can still be dealt with before the result is tested. The request file is thus removed in
    // both cases.
    const bool readable = job_.readRequest();
    wk::ui::showName(SurnameEdit, job_.request().patient, kPatientHint);
    // This has to come before OpenSpecialists, whose record callback may add a method: filling the
    // list here clears it first.
    SetUpMethodList();
    job_.deleteRequest();
    if (!readable) {
        PreparationFailed(QStringLiteral("The dictation request could not be read."));
        return;
    }
    if (const QString problem = job_.requestProblem(); !problem.isEmpty()) {
        PreparationFailed(problem);
        return;
    }
    try {
        OpenSpecialists();
        FillLetterTypes();
        job_.letterTypesLoaded();
        NewLetter();
        prepared_ = true;
    } catch (const wk::ApplicationEnding&) {
        // The end of the program is not a failed preparation, so it is passed on without a warning
        // to the user.
        throw;
    } catch (const std::exception& e) {
        PreparationFailed(
            QStringLiteral("Dictation cannot start: %1.").arg(QString::fromLocal8Bit(e.what())));
    }
}

// Leaves Cancel as the way on: the timers are stopped, the players closed and OK is off. Cancel is
// enabled before the warning appears, because the window refuses to close without it.
void TDictateLetterForm::PreparationFailed(const QString& reason) {
    job_.preparationFailed(reason);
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

void TDictateLetterForm::SetUpMethodList() {
    const MethodChoice choice = methodChoice(job_.request());
    ComboBox1->clear();
    ComboBox1->addItems(choice.methods);
    ComboBox1->setCurrentIndex(choice.current);
    // Setting the index from code does not send the activated signal, so the caption has to be
    // brought up to date by a direct call.
    ComboBox1Change();
}

// The caption over the notes depends on the method, because notes for a bureau letter stay with
// the secretary. The spoken name is taken from the caption, so both say the same.
void TDictateLetterForm::ComboBox1Change() {
    Label1->setText(ComboBox1->currentText() == kBureauMethod ? kBureauNotesCaption
                                                              : kNotesCaption);
    notes_->setSpokenName(Label1->text());
}

// With an author in the request the box shows that name; otherwise the active specialists are
// offered. The callback already runs inside openSpecialists, once for the first record and again
// at each change of record, so the method list may have changed before that call returns.
void TDictateLetterForm::OpenSpecialists() {
    const QStringList active = job_.openSpecialists([this] { SpecialistRDataChange(); });
    if (!job_.request().author.isEmpty()) {
        SpecialistEdit->setEditText(job_.request().author);
    } else {
        SpecialistEdit->clear();
        SpecialistEdit->addItems(active);
        // Adding items to an empty combo box selects the first one. Clearing the index and the
        // text leaves the author open instead of presetting that name.
        SpecialistEdit->setCurrentIndex(-1);
        SpecialistEdit->setEditText(QString());
    }
}

// The earlier entry is removed first, so walking through several records does not put the method
// into the list twice. If the current record has it enabled, it is appended and selected at
// count() - 1: with two methods already listed, that is index 2.
void TDictateLetterForm::SpecialistRDataChange() {
    if (const int at = ComboBox1->findText(kXoVoxMethod); at >= 0) {
        ComboBox1->removeItem(at);
    }
    if (job_.specialistUsesXoVox()) {
        ComboBox1->addItem(kXoVoxMethod);
        ComboBox1->setCurrentIndex(ComboBox1->count() - 1);
    }
}

// A line indented too far makes fillOutline throw, which FormShow turns into a failed preparation.
void TDictateLetterForm::FillLetterTypes() {
    Outline1->clear();
    wk::dictation::fillOutline(Outline1, job_.letterTypeLines());
    Outline1->expandAll();
}

// The job makes both recording files before it calls the lambda, so each player opens a file made
// for this letter. The timers start once both players are open.
void TDictateLetterForm::NewLetter() {
    job_.newLetter([this](const QString& notesPath, const QString& bodyPath) {
        notes_->openPlayer(notesPath);
        body_->openPlayer(bodyPath);
        body_->player()->setAutoEnable(false);
        body_->enableTimer();
        notes_->enableTimer();
    });
}

// ---- OK ----

void TDictateLetterForm::UpdateButtons() {
    // OK must stay off during its own sequence, and without an open body player there is no length
    // to ask for.
    if (okRunning_ || !body_->playerOpen()) {
        return;
    }
    const QTreeWidgetItem* item = Outline1->currentItem();
    // An item with children groups other types; a letter needs an item that has none.
    const bool leaf = item && item->childCount() == 0;
    try {
        // The length is read once a leaf is selected. A body of 500 ms leaves OK off and one of
        // 501 ms turns it on, while the length of the notes plays no part. If reading fails, the
        // button keeps the state it had.
        BitBtn4->setEnabled(leaf && body_->recorder()->lengthMs() > 500);
    } catch (const std::exception& e) {
        services_.log(QStringLiteral("DICTATION - ERROR - length of mediaplayer2: ") +
                      QString::fromLocal8Bit(e.what()));
    }
}

void TDictateLetterForm::BitBtn4Click() {
    // Inside the block below, okRunning_ is held while the recordings are saved and the letter is
    // converted. Events are still handled during that time, and the flag makes a second click,
    // UpdateButtons, the device buttons and closeEvent stand back. It is released at the end of
    // the block, which both the retry and the final close() depend on.
    if (okRunning_ || !prepared_) {
        return;
    }
    std::optional<QString> bodyLength;
    {
        const wk::os::BusyScope busy(okRunning_);
        BitBtn4->setEnabled(false);
        TavroBitBtn1->setEnabled(false);
        job_.okPressed();
        notes_->disableTimer();
        body_->disableTimer();
        // An empty optional means that at least one recording was not saved; otherwise it holds
        // the body's length in milliseconds as text.
        bodyLength = job_.saveRecordings(*body_->recorder(), *notes_->recorder());
        if (bodyLength) {
            job_.closeSavedPlayers([this] { body_->closePlayer(); },
                                   [this] { notes_->closePlayer(); });
            // The files now hold both recordings, so closing the window no longer needs a
            // question.
            recordingsAtRisk_ = false;
            // Cancel can be pressed while the converter works, but the window stays:
            // TavroBitBtn1Click returns after its question, and closeEvent refuses while
            // okRunning_ is set.
            TavroBitBtn1->setEnabled(true);
            // The converter may take many seconds: the window says it is at work.
            ConvertingLabel->show();
            QApplication::setOverrideCursor(Qt::BusyCursor);
            // The guard restores the cursor and hides the label however the block is left, also
            // when sendLetter passes on ApplicationEnding.
            const auto idleAgain = qScopeGuard([this] {
                QApplication::restoreOverrideCursor();
                ConvertingLabel->hide();
            });
            // letterDetails is called after the conversion, when the result is written, so it
            // reads the controls as they are then.
            job_.sendLetter([this] { return letterDetails(); }, *bodyLength,
                            [this] { closePlayers(); });
        }
    }
    if (!bodyLength) {
        // Closing a player discards what it holds: keep both open so that nothing
        // dictated is lost, and let the user try again.
        recordingsAtRisk_ = true;
        TavroBitBtn1->setEnabled(true);
        notes_->enableTimer();
        body_->enableTimer();
        // OK was disabled at the start of the sequence; with okRunning_ released, this can turn it
        // on again for the next try.
        UpdateButtons();
        services_.prompts->warn(
            this, QStringLiteral("The recordings could not be saved in the drop folder, so the "
                                 "letter has not been sent.\n\nPress OK to try again. Cancel "
                                 "closes dictation and the recordings are lost."));
        return;
    }
    // At this point Cancel is enabled and recordingsAtRisk_ is false, so closeEvent closes the
    // window without asking.
    close();
}

wk::dictation::LetterDetails TDictateLetterForm::letterDetails() const {
    // With no current item the letter type is an empty string. The values are given by position:
    // author, comments, letter type, method.
    const QTreeWidgetItem* item = Outline1->currentItem();
    return {SpecialistEdit->currentText(), Edit1->text(), item ? item->text(0) : QString(),
            ComboBox1->currentText()};
}

// This also serves as the job's step before a second conversion, when the players have normally
// been closed once already.
void TDictateLetterForm::closePlayers() {
    notes_->disableTimer();
    body_->disableTimer();
    notes_->closePlayer();
    body_->closePlayer();
}

// ---- closing ----

void TDictateLetterForm::TavroBitBtn1Click() {
    if (!job_.confirmClose(this)) {
        return;
    }
    if (okRunning_) {
        // The running OK sequence finishes, writes its result and closes the window.
        return;
    }
    // Without this, closeEvent would ask the same question again when recordings are at risk.
    closeConfirmed_ = true;
    close();
}

bool TDictateLetterForm::FormCloseQuery() {
    return TavroBitBtn1->isEnabled();
}

void TDictateLetterForm::FormClose() {
    // A player that fails to close is logged here, so that prepared_ is still reset and the job
    // still releases its tables.
    try {
        closePlayers();
    } catch (const std::exception& e) {
        services_.log(QStringLiteral("DICTATION - ERROR - closing the players: ") +
                      QString::fromLocal8Bit(e.what()));
    }
    prepared_ = false;
    job_.closed();
}

void TDictateLetterForm::closeEvent(QCloseEvent* event) {
    // The tests run in a fixed order. A close already under way goes straight to QDialog; a
    // running OK sequence or a disabled Cancel refuses it; recordings at risk need the user's
    // consent. An ignored event leaves the window and its players as they were.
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
        if (!job_.confirmClose(this)) {
            event->ignore();
            return;
        }
        closeConfirmed_ = true;
    }
    FormClose();
    // QDialog::closeEvent calls the virtual reject() on a visible dialog. With closing_ set,
    // reject() goes on to QDialog and hides the window; without it, reject() would ask for another
    // close instead.
    closing_ = true;
    QDialog::closeEvent(event);
    closing_ = false;
}

// Escape arrives here, and QDialog's own reject() would hide the window without the tests in
// closeEvent. Turning it into close() sends it through them.
void TDictateLetterForm::reject() {
    if (closing_) {
        QDialog::reject();
        return;
    }
    close();
}

// ---- panels and keys ----

void TDictateLetterForm::activatePanel(RecordingPanel* panel) {
    // One of the two frames is visible after this and the other is not. That visibility is the
    // record of which panel is active: activePanel, the keys and the device buttons all read it.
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
    // If neither panel has been activated yet, this picks the notes.
    activatePanel(notes_->frameVisible() ? body_ : notes_);
}

void TDictateLetterForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    notes_->player()->setAutoEnable(false);
    body_->player()->setAutoEnable(false);
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    // The switch comes before the other keys, so those act on the panel that has just become
    // active. The Ctrl+E test below does not look at Shift, so Ctrl+Shift+E switches and then
    // calls ToEnd on the new panel.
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
    // Before a panel has been activated both tests fail, and none of the panel keys does anything.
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
        // Take a key typed in Edit1: the filter runs for Edit1, which has the focus, and again for
        // the window if the event travels up. The second time, watched is not the focused control,
        // so FormKeyDown runs once. The last case covers a focus that lies outside this window.
        const bool first = watched == focus || (!focus && watched == this) ||
                           (focus && !isAncestorOf(focus) && focus != this && watched == this);
        if (first) {
            auto* key = static_cast<QKeyEvent*>(event);
            runHandler("FormKeyDown", tr("The key could not be handled"),
                       [this, key] { FormKeyDown(key->key(), key->modifiers()); });
            // Enter moves on to the next control, as Tab would (not in the letter types).
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                watched != Outline1 && !Outline1->isAncestorOf(qobject_cast<QWidget*>(watched))) {
                // Returning true swallows the key, so neither the control nor the dialog handles
                // Enter in its own way.
                focusNextChild();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Kind 0 is also assumed when no source for the kind has been set. A failing light is logged and
// not passed on, so it cannot interrupt the caller.
void TDictateLetterForm::FlashRecordingButton(bool on) {
    const int kind = deviceKind_ ? deviceKind_() : 0;
    if (kind == 0) {
        return;
    }
    services_.log(QStringLiteral("Watchkeep - DICTATE - flashing recording button"));
    try {
        if (lightWriter_) {
            lightWriter_(on);
        }
    } catch (const std::exception&) {
        services_.log(QStringLiteral("Watchkeep - DICTATE - ERROR flashing recording button"));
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
    // One report may decode into several actions, which run in list order on the active panel.
    const wk::dictation::DecodedButtons decoded =
        wk::dictation::decodeDeviceButtons(deviceKind_ ? deviceKind_() : 0, data);
    if (decoded.logSpeechMikeII) {
        services_.log(QStringLiteral("Watchkeep - SPEECHMIKE II FOUND:") + decoded.code);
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
    // The switch waits until the end, so the other actions reach the panel that was active when
    // the report came in. With no active panel those actions do nothing, and the switch activates
    // the notes.
    if (decoded.actions.contains(ButtonAction::SwitchPanel)) {
        SwitchPanel();
    }
}

void TDictateLetterForm::SessionEnded() {
    // With both players closed there is nothing to save, and the window is left as it is.
    if (!notes_->playerOpen() && !body_->playerOpen()) {
        return;
    }
    notes_->disableTimer();
    body_->disableTimer();
    const std::pair<RecordingPanel*, QString> recordings[] = {
        {body_, job_.request().bodyFileName}, {notes_, job_.request().notesFileName}};
    for (const auto& [panel, name] : recordings) {
        // True means that the job has already closed this recorder and kept its store; the player
        // is then refreshed before FormClose closes it.
        if (panel->playerOpen() && job_.saveAtSessionEnd(*panel->recorder(), name)) {
            panel->player()->refresh();
        }
    }
    FormClose();
    // The flag lets a close raised on the way go straight to QDialog, past the questions and the
    // test of Cancel.
    closing_ = true;
    done(QDialog::Rejected);
    closing_ = false;
}

void TDictateLetterForm::reportSoundFailure(const QString& what) {
    job_.soundFailed(what);
    // The sound device failed (or there is none): the dictation may never get a recording
    // OK could send, so Cancel becomes the way out. Closing then asks first, as Cancel does,
    // since the players may hold what was recorded so far.
    const bool offerCancel = prepared_ && !okRunning_ && !TavroBitBtn1->isEnabled();
    // This applies to the first failure of a dictation: once Cancel is enabled, a later one is
    // logged and shown without a new offer. Clearing closeConfirmed_ makes closeEvent ask even if
    // an earlier question was answered.
    if (offerCancel) {
        TavroBitBtn1->setEnabled(true);
        recordingsAtRisk_ = true;
        closeConfirmed_ = false;
    }
    QString text = QStringLiteral("The recorder reported a problem: %1").arg(what);
    if (offerCancel) {
        text +=
            QStringLiteral("\n\nCancel closes the dictation window without sending the letter.");
    }
    services_.prompts->warn(this, text);
}

namespace wk::dictation {

// Writes one log line for each recording found, with three outcomes: put back into its file, an
// empty store removed, or a store kept along with the reason. Without the recorder built in, this
// does nothing.
void RecoverLeftRecordings() {
#ifdef WK_HAVE_RECORDER
    const QString folder = audio::SoundEngine::defaultWorkFolder();
    for (const audio::LeftRecording& left : audio::putBackLeftRecordings(folder)) {
        const QString file = QFileInfo(left.file).fileName();
        if (left.putBack) {
            wk::writeLog(
                QStringLiteral("DICTATION - recording left by an earlier run put back into %1 "
                               "(%2 ms)")
                    .arg(file)
                    .arg(left.lengthMs));
        } else if (left.heldNothing) {
            wk::writeLog(QStringLiteral("DICTATION - empty recording store left by an earlier run "
                                        "removed: %1")
                             .arg(left.store));
        } else {
            // The first arg call fills %1 and %2 together and the next two fill %3 and %4, so the
            // order of the calls has to follow the message.
            wk::writeLog(
                QStringLiteral("DICTATION - recording left by an earlier run kept in %1 (%2, %3 "
                               "ms): %4")
                    .arg(left.store, left.file.isEmpty() ? QStringLiteral("file unknown") : file)
                    .arg(left.lengthMs)
                    .arg(left.keptBecause));
        }
    }
#endif
}

}  // namespace wk::dictation

// The window is made without a parent, so the returned pointer is its sole owner.
std::unique_ptr<TDictateLetterForm> makeDictateLetterForm(const wk::Services& services) {
    // Lives for the whole run; the device detection hands devices to it at any time.
    return std::make_unique<TDictateLetterForm>(services);
}
