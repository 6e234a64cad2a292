#pragma once

// One recording panel of the dictation window: a recorder bound to one WAV file, the
// player control with its buttons, a length label, a track bar that follows and sets the
// position, a timer that keeps the track bar up to date and the choice between
// overwriting and inserting. The panel actions are what the keyboard and the dictation
// devices are mapped onto; they always act on the window's active panel.

#include "platform/audio/recorder.h"

#include <QFlags>
#include <QWidget>
#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QRadioButton;
class QSlider;
class QTimer;
class QToolButton;

namespace wk::dictation {

enum class PlayerButton : unsigned {
    Play = 0x01,
    Pause = 0x02,
    Stop = 0x04,
    Next = 0x08,
    Prev = 0x10,
    Step = 0x20,
    Back = 0x40,
    Record = 0x80,
};
Q_DECLARE_FLAGS(PlayerButtons, PlayerButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(PlayerButtons)

inline constexpr PlayerButtons kAllPlayerButtons = PlayerButtons(0xFF);  // the designed enabled set

QString playerButtonName(PlayerButton button);

// The media-player control: the visible buttons Play, Pause, Stop, Next, Prev, Record,
// driving a recorder. A click runs the button event (which may clear the default-action
// flag) and then, unless cleared, the control's own action. Its enabled set decides which
// buttons answer the mouse; with automatic enabling on, the control rewrites that set
// itself after each of its own actions.
class PlayerControl : public QWidget {
    Q_OBJECT
public:
    using ButtonHandler = std::function<void(PlayerButton button, bool& defaultAction)>;

    explicit PlayerControl(QWidget* parent = nullptr);

    void setRecorder(audio::Recorder* recorder);
    void setButtonHandler(ButtonHandler handler) { handler_ = std::move(handler); }
    // Told when the recorder refuses the control's own action.
    void setFailureHandler(std::function<void(const QString&)> handler) {
        failureHandler_ = std::move(handler);
    }

    PlayerButtons enabledSet() const { return enabled_; }
    void setEnabledSet(PlayerButtons set);
    bool autoEnable() const { return autoEnable_; }
    void setAutoEnable(bool on) { autoEnable_ = on; }

    // A mouse click on 'button' (what a user's click does).
    void click(PlayerButton button);
    // Re-reads whether the recorder is open and which buttons are enabled.
    void refresh();

    QToolButton* button(PlayerButton button) const;

    // The buttons' names for a screen reader: the panel's name and the button's action
    // ("Body of letter: play"), so that the two panels' rows can be told apart.
    void setSpokenName(const QString& panel);

private:
    void performDefault(PlayerButton button);
    void adjustAfterOwnAction(PlayerButton button);

    audio::Recorder* recorder_ = nullptr;
    ButtonHandler handler_;
    std::function<void(const QString&)> failureHandler_;
    PlayerButtons enabled_ = kAllPlayerButtons;
    bool autoEnable_ = true;
    QList<QPair<PlayerButton, QToolButton*>> buttons_;
};

// The window that holds the panels: it keeps which panel is active, drives the record
// light and decides the OK button.
class PanelHost {
public:
    virtual ~PanelHost() = default;
    virtual void activatePanel(class RecordingPanel* panel) = 0;
    virtual void FlashRecordingButton(bool on) = 0;
    virtual void UpdateButtons() = 0;
    // A recorder failure during a user's action: logged and shown.
    virtual void reportSoundFailure(const QString& what) = 0;
};

// The designed names of one panel's parts.
struct PanelNames {
    QString player;       // MediaPlayer1 / MediaPlayer2
    QString caption;      // Label1 / Label2
    QString frame;        // Shape1 / Shape2
    QString lengthLabel;  // NoteLengthLbl / BodyLengthLbl
    QString trackBar;     // TrackBar1 / TrackBar2
    QString timer;        // NoteTimer / BodyTimer
    QString recordMode;   // RadioGroup2 / RadioGroup1
    // The notes panel's positioning rule and timer tick ignore recorder failures; the
    // body panel's report them.
    bool ignoreTrackFailures = false;
};

class RecordingPanel : public QWidget {
    Q_OBJECT
public:
    RecordingPanel(PanelHost* host, const PanelNames& names, QWidget* parent = nullptr);
    ~RecordingPanel() override;

    // The recorder this panel drives (owned). May be null when none could be made.
    void setRecorder(std::unique_ptr<audio::Recorder> recorder);
    audio::Recorder* recorder() const { return recorder_.get(); }
    bool playerOpen() const { return recorder_ && recorder_->isOpen(); }
    // Opens the recorder on a WAV file. Throws audio::AudioError.
    void openPlayer(const QString& wavPath);
    void closePlayer();

    PlayerControl* player() const { return player_; }
    QLabel* caption() const { return caption_; }
    QLabel* lengthLabel() const { return lengthLabel_; }
    QSlider* trackBar() const { return trackBar_; }
    QTimer* timer() const { return timer_; }
    QFrame* frame() const { return frame_; }
    bool frameVisible() const;
    void setFrameVisible(bool visible);
    bool lengthLabelRed() const { return lengthRed_; }
    // The panel's name for a screen reader ("Body of letter"): its buttons, track bar and
    // record-mode choice are named after it.
    void setSpokenName(const QString& name);

    audio::RecordMode recordMode() const;
    void setRecordMode(audio::RecordMode mode);

    // The button event (MediaPlayer1Click / MediaPlayer2Click).
    void ButtonEvent(PlayerButton button, bool& defaultAction);
    void ButtonEvent(PlayerButton button);

    // Panel actions.
    void BackOneSecond();
    void ForwardOneSecond();
    void PlayOrPause();
    void RecordOrStop();
    void StopPlayer();
    void StopEventOnly();
    void SwitchRecordMode();
    void ToStart();
    void ToEnd();

    // Length label and track bars as a new showing leaves them.
    void resetForShowing();
    void enableTimer();
    void disableTimer();

    // The length text: whole seconds followed by " sec".
    static QString lengthText(qint64 ms);

    // Timer tick, positioning rule and track-bar focus (public for the window's tests).
    void TimerTick();
    void TrackBarChange(int position);
    void TrackBarEnter();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setLengthLabel(const QString& text, bool red);
    void setLengthColourBlack();
    // Runs a recorder command of a user's action; a failure is reported, not thrown.
    void guarded(const std::function<void()>& step);
    // A failure of the sound device or store, shown and logged by the window; a panel still
    // showing "RECORDING" for a recording that is not running takes the Stop event.
    void soundFailed(const QString& what);

    PanelHost* host_;
    PanelNames names_;
    std::unique_ptr<audio::Recorder> recorder_;
    PlayerControl* player_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* lengthLabel_ = nullptr;
    QSlider* trackBar_ = nullptr;
    QTimer* timer_ = nullptr;
    QFrame* frame_ = nullptr;
    QRadioButton* overwrite_ = nullptr;
    QRadioButton* insert_ = nullptr;
    bool lengthRed_ = false;
};

}  // namespace wk::dictation
