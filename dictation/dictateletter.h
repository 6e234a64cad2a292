#pragma once

// The dictation window: the user dictates a letter about one patient (instructions for
// the typist and the letter's body), picks the letter type and the transcription method;
// OK saves both recordings in the drop folder, has the body converted to WMA by
// "WAV2WMA.exe" and writes "dictateme.ok". The window is created once at start-up and
// only shown for each "dictateme.msg"; between requests it is hidden.

#include "controls/TavroButtons.h"
#include "core/services.h"
#include "dictation/dictateletterjob.h"
#include "dictation/recordingpanel.h"
#include "platform/audio/recorder.h"
#include "platform/hid/hidcontroller.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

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

    // Handlers, named as designed.
    void FormShow();
    void NewLetter();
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
    const wk::dictation::DictationRequest& request() const { return job_.request(); }
    bool prepared() const { return prepared_; }
    bool converting() const { return job_.converting(); }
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
    // Says that the converter is at work (it may take a while for a long dictation).
    QLabel* ConvertingLabel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetUpMethodList();
    void OpenSpecialists();
    void FillLetterTypes();
    void PreparationFailed(const QString& reason);
    void closePlayers();
    wk::dictation::LetterDetails letterDetails() const;
    void installKeyPreview(QWidget* widget);
    // Runs a handler: a failure escaping it is logged, shown and recorded, not unwound
    // through Qt.
    void runHandler(const char* name, const QString& userText,
                    const std::function<void()>& handler);

    wk::Services services_;
    wk::dictation::DictateLetterJob job_;
    std::function<int()> deviceKind_;
    std::function<void(bool)> lightWriter_;
    wk::dictation::RecordingPanel* notes_ = nullptr;
    wk::dictation::RecordingPanel* body_ = nullptr;
    QLabel* Label1 = nullptr;

    bool prepared_ = false;
    bool okRunning_ = false;
    // Recordings that could not be saved are held only by the players.
    bool recordingsAtRisk_ = false;
    // The user has answered the close question.
    bool closeConfirmed_ = false;
    bool closing_ = false;
};

namespace wk::dictation {
// At start: recordings that a run which did not end normally left in their working
// stores go back into their files where those still hold the empty template; other
// stores are kept for support staff (tools/recover-recordings). Each is logged.
void RecoverLeftRecordings();
}  // namespace wk::dictation

// The one dictation window of the run: created after the main window, never released.
std::unique_ptr<TDictateLetterForm> makeDictateLetterForm(const wk::Services& services);
