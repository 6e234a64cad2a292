#pragma once

// The dictation window: the user dictates a letter about one patient (instructions for
// the typist and the letter's body), picks the letter type and the transcription method;
// OK saves both recordings in the drop folder, has the body converted to WMA by
// "WAV2WMA.exe" and writes "dictateme.ok". The window is created once at start-up and
// only shown for each "dictateme.msg"; between requests it is hidden.

#include "controls/TavroButtons.h"
#include "core/services.h"
#include "dictation/recordingpanel.h"
#include "platform/audio/recorder.h"
#include "platform/db/paradoxtable.h"
#include "platform/hid/hidcontroller.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace wk::dictation {

// The recorders of this system: the real recorder over the sound server when the
// program is built with it, otherwise a factory that gives none (dictation then
// refuses to start with a clear message).
wk::RecorderFactory systemRecorders();

// What the request file asked for.
struct DictationRequest {
    QString Patient;
    QString Author;
    QString NotesFileName;
    QString BodyFileName;
    QString WmaFileName;
    QString Bureau = QStringLiteral("NONE");
    QString Method = QStringLiteral("Secretary");
};

// Reads "dictateme.msg" lines into a request (lines 1 to 5; 6 and 7 with their defaults
// when the file ends before them).
DictationRequest requestFromLines(const QStringList& lines);

// Empty when 'name' is a plain file name inside the drop folder; otherwise why not.
QString fileNameProblem(const QString& name);

// The letter-type tree's lines (Level - 1 leading blanks before Description) put into
// a tree. Throws std::runtime_error when a line is more than one level deeper than the
// line before it.
void fillOutline(QTreeWidget* tree, const QStringList& lines);

}  // namespace wk::dictation

class TDictateLetterForm : public QDialog, public wk::dictation::PanelHost {
    Q_OBJECT
public:
    explicit TDictateLetterForm(const wk::Services& services, QWidget* parent = nullptr);
    ~TDictateLetterForm() override;

    // The current dictation-device kind (0 when none); the record light is driven only
    // while a device is present. The light itself is written by 'lightWriter'.
    void setDeviceKind(std::function<int()> kind) { deviceKind_ = std::move(kind); }
    void setRecordLightWriter(std::function<void(bool on)> writer) {
        lightWriter_ = std::move(writer);
    }

    // A converter still running this long after it started (plus the body's length) is
    // taken to hang: it is stopped and counts as not having converted.
    void setConverterTimeLimit(qint64 baseMs) { converterBaseLimitMs_ = baseMs; }

    // Handlers, named as designed.
    void FormShow();
    void NewLetter();
    void Copy_File(const QString& source, const QString& target);
    void UpdateButtons() override;
    void BitBtn4Click();
    void TavroBitBtn1Click();
    bool FormCloseQuery();
    void FormClose();
    void ComboBox1Change();
    void SpecialistRDataChange();
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void FlashRecordingButton(bool on) override;
    // The report handler of the dictation devices: their buttons drive the active panel
    // while AcceptsDeviceButtons().
    void SpeechMikeShowRead(wk::hid::HidDevice& device, quint8 reportId, const QByteArray& data);

    // The user's session is ending (logout, shutdown, SIGTERM): an open dictation's
    // players are stopped and each recording is saved to its file; no result is written,
    // since the user never pressed OK. The window closes without asking.
    void SessionEnded();

    // PanelHost
    void activatePanel(wk::dictation::RecordingPanel* panel) override;
    void reportSoundFailure(const QString& what) override;

    // The active panel, or null before the first activation of the run.
    wk::dictation::RecordingPanel* activePanel() const;
    void SwitchPanel();

    // Parts, for tests and the device buttons.
    wk::dictation::RecordingPanel* notesPanel() const { return notes_; }
    wk::dictation::RecordingPanel* bodyPanel() const { return body_; }
    const wk::dictation::DictationRequest& request() const { return request_; }
    bool prepared() const { return prepared_; }
    bool converting() const { return converting_; }
    // Whether the dictation device's buttons may act: while both players are open, from
    // the end of the preparation until the OK sequence closes them.
    bool AcceptsDeviceButtons() const {
        return prepared_ && !okRunning_ && notes_->playerOpen() && body_->playerOpen();
    }

    QLineEdit* SurnameEdit = nullptr;
    QComboBox* SpecialistEdit = nullptr;
    QLineEdit* Edit1 = nullptr;
    QTreeWidget* Outline1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    TTavroBitBtn* BitBtn4 = nullptr;
    TTavroBitBtn* TavroBitBtn1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadRequest();
    void SetUpMethodList();
    void OpenSpecialists();
    void SetSpecialistRecord(int record);
    void FillLetterTypes();
    void PreparationFailed(const QString& reason);
    bool SaveRecording(wk::dictation::RecordingPanel* panel, const QString& playerName);
    bool RunConverter(const QString& commandLine);
    void WriteResult(const QString& bodyLength);
    void installKeyPreview(QWidget* widget);

    wk::Services services_;
    std::function<int()> deviceKind_;
    std::function<void(bool)> lightWriter_;
    wk::dictation::RecordingPanel* notes_ = nullptr;
    wk::dictation::RecordingPanel* body_ = nullptr;
    QLabel* Label1 = nullptr;

    wk::dictation::DictationRequest request_;
    std::optional<wk::db::ParadoxTable> SpecialistT;
    int specialistRecord_ = -1;
    std::optional<wk::db::ParadoxTable> PletsT;

    qint64 converterBaseLimitMs_ = 5 * 60 * 1000;
    qint64 bodyLengthMs_ = 0;
    bool prepared_ = false;
    bool okRunning_ = false;
    bool converting_ = false;
    bool closePending_ = false;
    // Recordings that could not be saved are held only by the players.
    bool recordingsAtRisk_ = false;
    // The user has answered the close question.
    bool closeConfirmed_ = false;
    bool closing_ = false;
    bool choosingMethod_ = false;
};

namespace wk::dictation {
// At start: recordings that a run which did not end normally left in their working
// stores go back into their files where those still hold the empty template; other
// stores are kept for support staff (tools/recover-recordings). Each is logged.
void RecoverLeftRecordings();
}  // namespace wk::dictation

// The one dictation window of the run: created after the main window, never released.
std::unique_ptr<TDictateLetterForm> makeDictateLetterForm(const wk::Services& services);
