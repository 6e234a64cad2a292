/*
 * Shows one sound recording with its player buttons, track bar, length and record mode, and keeps
 * them in step with an audio::Recorder. A click goes through PlayerControl::click, which first
 * calls RecordingPanel::ButtonEvent and then moves the recorder; the panel's own commands call
 * ButtonEvent themselves before they touch the recorder. ButtonEvent updates the enabled set, the
 * length label and the timer, and that set decides what the next click or command may do. The
 * timer moves the track bar to the sound's position, and a moved track bar seeks in a sound that
 * is neither playing nor recording.
 */
#include "dictation/recordingpanel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace wk::dictation {

using audio::RecorderMode;
using audio::RecordMode;

namespace {

// How often the timer refreshes the track bar: every half second, and while the sound
// plays often enough that the thumb is never more than a fifth of a second behind it.
constexpr int kRefreshMs = 500;
constexpr int kPlayingRefreshMs = 100;

}  // namespace

// The name is also the button's object name and the base of its tip and spoken action, so a
// changed text here changes all of these.
QString playerButtonName(PlayerButton button) {
    switch (button) {
        case PlayerButton::Play:
            return QStringLiteral("Play");
        case PlayerButton::Pause:
            return QStringLiteral("Pause");
        case PlayerButton::Stop:
            return QStringLiteral("Stop");
        case PlayerButton::Next:
            return QStringLiteral("Next");
        case PlayerButton::Prev:
            return QStringLiteral("Prev");
        case PlayerButton::Step:
            return QStringLiteral("Step");
        case PlayerButton::Back:
            return QStringLiteral("Back");
        case PlayerButton::Record:
            return QStringLiteral("Record");
    }
    // Reached only by a value outside the enumeration; the result is then a null string.
    return {};
}

namespace {

// What a button does, as said to the user.
QString playerButtonAction(PlayerButton button) {
    switch (button) {
        case PlayerButton::Next:
            return QStringLiteral("to the end");
        case PlayerButton::Prev:
            return QStringLiteral("to the start");
        // The other names serve as the action in lower case, so Play becomes "play".
        default:
            return playerButtonName(button).toLower();
    }
}

// The button's tip: what it does and the key that does the same on the active panel.
QString playerButtonTip(PlayerButton button) {
    switch (button) {
        case PlayerButton::Play:
            return QStringLiteral("Play (Ctrl+Shift+P)");
        case PlayerButton::Pause:
            return QStringLiteral("Pause (Ctrl+Shift+P)");
        case PlayerButton::Stop:
            return QStringLiteral("Stop (Ctrl+Shift+R while recording)");
        case PlayerButton::Next:
            return QStringLiteral("To the end (Ctrl+E)");
        case PlayerButton::Prev:
            return QStringLiteral("To the start (Ctrl+B)");
        case PlayerButton::Record:
            return QStringLiteral("Record (Ctrl+Shift+R)");
        default:
            return playerButtonName(button);
    }
}

}  // namespace

// ---- PlayerControl ----

PlayerControl::PlayerControl(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // Step and Back get no widget here, so button() returns null for them, though their flags can
    // still be in the enabled set.
    const struct {
        PlayerButton button;
        QStyle::StandardPixmap icon;
    } visible[] = {
        {PlayerButton::Play, QStyle::SP_MediaPlay},
        {PlayerButton::Pause, QStyle::SP_MediaPause},
        {PlayerButton::Stop, QStyle::SP_MediaStop},
        {PlayerButton::Next, QStyle::SP_MediaSkipForward},
        {PlayerButton::Prev, QStyle::SP_MediaSkipBackward},
        {PlayerButton::Record, QStyle::SP_DialogNoButton},
    };
    for (const auto& v : visible) {
        auto* b = new QToolButton(this);
        b->setObjectName(playerButtonName(v.button));
        b->setToolTip(playerButtonTip(v.button));
        // The key is cut off for the spoken name: "To the end (Ctrl+E)" becomes "To the end".
        b->setAccessibleName(playerButtonTip(v.button).section(QLatin1String(" ("), 0, 0));
        // A mouse click does not take the focus, so a clicked button activates its panel through
        // ButtonEvent and not through a focus event.
        b->setFocusPolicy(Qt::TabFocus);
        if (v.button == PlayerButton::Record) {
            // Record is drawn in colour.
            b->setText(QStringLiteral("\u25CF"));
            b->setStyleSheet(QStringLiteral("QToolButton:enabled { color: red; }"));
        } else {
            b->setIcon(style()->standardIcon(v.icon));
        }
        layout->addWidget(b);
        // Captured by value, because the array that v refers to is gone once the constructor
        // returns.
        const PlayerButton which = v.button;
        connect(b, &QToolButton::clicked, this, [this, which] { click(which); });
        buttons_.append({v.button, b});
    }
    layout->addStretch(1);
    refresh();
}

// Replaces the spoken names given in the constructor, so that equal buttons on two panels can be
// told apart: with the panel "Notes", Next is spoken as "Notes: to the end".
void PlayerControl::setSpokenName(const QString& panel) {
    for (const auto& [b, widget] : buttons_) {
        widget->setAccessibleName(panel + QStringLiteral(": ") + playerButtonAction(b));
    }
}

// The control only borrows the recorder. The owner must pass null or a new one before it destroys
// the old one.
void PlayerControl::setRecorder(audio::Recorder* recorder) {
    recorder_ = recorder;
    refresh();
}

void PlayerControl::setEnabledSet(PlayerButtons set) {
    enabled_ = set;
    refresh();
}

QToolButton* PlayerControl::button(PlayerButton which) const {
    for (const auto& [b, widget] : buttons_) {
        if (b == which) {
            return widget;
        }
    }
    return nullptr;
}

// A button needs both an open recorder and its flag. The flags are kept while the recorder is
// closed and count again as soon as it is open and refresh() runs.
void PlayerControl::refresh() {
    const bool open = recorder_ && recorder_->isOpen();
    for (const auto& [b, widget] : buttons_) {
        widget->setEnabled(open && enabled_.testFlag(b));
    }
}

// The flag is tested before the handler runs, because the handler changes the set: for Play it has
// already taken Play out by the time the sound starts. A handler that clears defaultAction has
// dealt with the recorder itself.
void PlayerControl::click(PlayerButton button) {
    if (!recorder_ || !recorder_->isOpen() || !enabled_.testFlag(button)) {
        return;
    }
    bool defaultAction = true;
    if (handler_) {
        handler_(button, defaultAction);
    }
    if (defaultAction) {
        try {
            performDefault(button);
            // Skipped when performDefault throws, so a failed Play or Record does not enable the
            // buttons of a running one.
            if (autoEnable_) {
                adjustAfterOwnAction(button);
            }
        } catch (const audio::AudioError& e) {
            if (!failureHandler_) {
                // With no failure handler the caller gets the error, and the refresh below is not
                // reached.
                throw;
            }
            // The handler puts the enabled set right for what the device is doing now.
            failureHandler_(QString::fromLocal8Bit(e.what()));
        }
    }
    refresh();
}

void PlayerControl::performDefault(PlayerButton button) {
    switch (button) {
        case PlayerButton::Play:
            recorder_->play();
            break;
        case PlayerButton::Pause:
            recorder_->pause();
            break;
        case PlayerButton::Stop:
            recorder_->stop();
            break;
        case PlayerButton::Next:
            recorder_->seek(recorder_->lengthMs());
            break;
        case PlayerButton::Prev:
            recorder_->seek(0);
            break;
        case PlayerButton::Record:
            // Insert is the only mode started here; for Overwrite, ButtonEvent starts the
            // recording and clears defaultAction.
            recorder_->record(RecordMode::Insert);
            break;
        case PlayerButton::Step:
        case PlayerButton::Back:
            break;
    }
}

// Replaces the whole set, including what the handler stored just before, and not only the flag of
// the button pressed.
void PlayerControl::adjustAfterOwnAction(PlayerButton button) {
    const PlayerButtons moving = PlayerButton::Next | PlayerButton::Prev;
    const PlayerButtons stepping = PlayerButton::Step | PlayerButton::Back;
    switch (button) {
        case PlayerButton::Play:
            enabled_ = PlayerButton::Pause | PlayerButton::Stop | moving | stepping;
            break;
        case PlayerButton::Record:
            // Only Stop ends a recording: a pause or a move would stop it behind the
            // panel's back while it still shows "RECORDING".
            enabled_ = PlayerButton::Stop;
            break;
        case PlayerButton::Pause:
            enabled_ = kAllPlayerButtons;
            break;
        // Stop and the moves leave the sound at rest: it can be played or recorded, and there is
        // nothing to stop or pause.
        default:
            enabled_ = PlayerButton::Play | PlayerButton::Record | moving | stepping;
            break;
    }
}

// ---- RecordingPanel ----

RecordingPanel::RecordingPanel(PanelHost* host, const PanelNames& names, QWidget* parent)
    : QWidget(parent), host_(host), names_(names) {
    // The yellow frame, drawn wider and edged in black on both sides (see eventFilter): the
    // only sign of which panel the keys act on must stand out against any background.
    frame_ = new QFrame(this);
    frame_->setObjectName(names.frame);
    frame_->setFrameShape(QFrame::NoFrame);
    // The frame has no shape of its own; its whole picture is painted in eventFilter.
    frame_->installEventFilter(this);
    // The frame covers the entire panel and is raised above the other children, so without this it
    // would catch the clicks meant for the controls below it.
    frame_->setAttribute(Qt::WA_TransparentForMouseEvents);
    frame_->hide();

    // The caption with the length, the player's buttons and the track bar on the left;
    // the record-mode choice, one choice under the other, beside all three, so that both
    // choices always have their room.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(7, 6, 7, 6);  // room for the active frame
    layout->setVerticalSpacing(2);
    caption_ = new QLabel(this);
    caption_->setObjectName(names.caption);
    caption_->installEventFilter(this);
    lengthLabel_ = new QLabel(QStringLiteral("0.0 sec"), this);
    lengthLabel_->setObjectName(names.lengthLabel);
    lengthLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(caption_, 0, 0);
    layout->addWidget(lengthLabel_, 0, 1);

    player_ = new PlayerControl(this);
    player_->setObjectName(names.player);
    player_->installEventFilter(this);
    // A focus event goes to the button that gets the focus and not to its parent, so each child is
    // watched as well.
    for (QWidget* child : player_->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
    player_->setButtonHandler(
        [this](PlayerButton button, bool& defaultAction) { ButtonEvent(button, defaultAction); });
    player_->setFailureHandler([this](const QString& what) { soundFailed(what); });
    layout->addWidget(player_, 1, 0, 1, 2);

    trackBar_ = new QSlider(Qt::Horizontal, this);
    trackBar_->setObjectName(names.trackBar);
    // The track bar counts whole seconds. It has no room to move until TimerTick sets the maximum
    // from the sound's length.
    trackBar_->setRange(0, 0);
    trackBar_->setTickInterval(1);
    trackBar_->setTickPosition(QSlider::TicksBelow);
    trackBar_->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
    trackBar_->installEventFilter(this);
    // This fires for values set by the code as well as by the user; TrackBarChange and
    // resetForShowing have to allow for that.
    connect(trackBar_, &QSlider::valueChanged, this, &RecordingPanel::TrackBarChange);
    layout->addWidget(trackBar_, 2, 0, 1, 2);

    auto* modes = new QGroupBox(QStringLiteral("Record Mode:"), this);
    modes->setObjectName(names.recordMode);
    modes->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* modesLayout = new QVBoxLayout(modes);
    modesLayout->setContentsMargins(6, 2, 6, 2);
    modesLayout->setSpacing(0);
    overwrite_ = new QRadioButton(QStringLiteral("Overwrite"), modes);
    insert_ = new QRadioButton(QStringLiteral("Insert"), modes);
    insert_->setChecked(true);
    modesLayout->addWidget(overwrite_);
    modesLayout->addWidget(insert_);
    // Tab into the choice lands on the chosen mode (see eventFilter).
    overwrite_->installEventFilter(this);
    insert_->installEventFilter(this);
    layout->addWidget(modes, 0, 2, 3, 1, Qt::AlignVCenter);
    layout->setColumnStretch(0, 1);

    timer_ = new QTimer(this);
    timer_->setObjectName(names.timer);
    // Holds only until the first tick or the start of playback; TimerTick then chooses the
    // interval each time.
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &RecordingPanel::TimerTick);
}

RecordingPanel::~RecordingPanel() = default;

void RecordingPanel::setRecorder(std::unique_ptr<audio::Recorder> recorder) {
    // The control lets go of the old recorder first, since the assignment below destroys it.
    player_->setRecorder(nullptr);
    recorder_ = std::move(recorder);
    if (recorder_) {
        // The unique_ptr is the only owner; a Qt parent would delete the recorder a second time.
        recorder_->setParent(nullptr);
        connect(recorder_.get(), &audio::Recorder::modeChanged, player_, &PlayerControl::refresh);
        // Playback starting: a running timer's next tick comes at the playing pace, not up
        // to half a second later.
        connect(recorder_.get(), &audio::Recorder::modeChanged, this,
                [this](audio::RecorderMode mode) {
                    if (mode == RecorderMode::Playing && timer_->isActive() &&
                        timer_->interval() > kPlayingRefreshMs) {
                        timer_->start(kPlayingRefreshMs);
                    }
                });
        // The sound device or the store gave out mid-recording or mid-playback: the recorder
        // has stopped with the sound kept, and the panel follows as after Stop.
        connect(recorder_.get(), &audio::Recorder::failed, this, [this](const QString& message) {
            // Only the event, with no stop() call, because the recorder has already stopped.
            StopEventOnly();
            host_->reportSoundFailure(message);
        });
    }
    player_->setRecorder(recorder_.get());
}

// Errors go to the caller here and are not reported to the host. The refresh is needed because the
// buttons depend on whether the recorder is open.
void RecordingPanel::openPlayer(const QString& wavPath) {
    if (!recorder_) {
        throw audio::AudioError("no sound recorder is available");
    }
    recorder_->open(wavPath);
    player_->refresh();
}

void RecordingPanel::closePlayer() {
    if (recorder_) {
        recorder_->close();
    }
    player_->refresh();
}

bool RecordingPanel::frameVisible() const {
    // Tells whether the frame was hidden on purpose. isVisible() would also be false while the
    // window itself is not on screen.
    return !frame_->isHidden();
}

void RecordingPanel::setFrameVisible(bool visible) {
    frame_->setVisible(visible);
    if (visible) {
        frame_->raise();
    }
}

void RecordingPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The frame is in no layout, so its size has to follow the panel by hand.
    frame_->setGeometry(rect());
}

void RecordingPanel::setSpokenName(const QString& name) {
    player_->setSpokenName(name);
    trackBar_->setAccessibleName(name + QStringLiteral(": position in seconds"));
    lengthLabel_->setAccessibleName(name + QStringLiteral(": length"));
    overwrite_->parentWidget()->setAccessibleName(name + QStringLiteral(": record mode"));
}

RecordMode RecordingPanel::recordMode() const {
    return overwrite_->isChecked() ? RecordMode::Overwrite : RecordMode::Insert;
}

// The two radio buttons share a parent and exclude each other, so checking one clears the other.
void RecordingPanel::setRecordMode(RecordMode mode) {
    (mode == RecordMode::Overwrite ? overwrite_ : insert_)->setChecked(true);
}

QString RecordingPanel::lengthText(qint64 ms) {
    // Part seconds are dropped: 59999 ms reads "59 sec".
    return QString::number(ms / 1000) + QStringLiteral(" sec");
}

// False leaves the colour as it is; going back to black is left to setLengthColourBlack.
void RecordingPanel::setLengthLabel(const QString& text, bool red) {
    lengthLabel_->setText(text);
    if (red) {
        lengthRed_ = true;
        lengthLabel_->setStyleSheet(QStringLiteral("color: red;"));
    }
}

void RecordingPanel::setLengthColourBlack() {
    lengthRed_ = false;
    lengthLabel_->setStyleSheet(QStringLiteral("color: black;"));
}

void RecordingPanel::enableTimer() {
    // Starting a running timer would begin its interval anew, so quick presses could keep putting
    // off the next tick.
    if (!timer_->isActive()) {
        timer_->start();
    }
}

void RecordingPanel::disableTimer() {
    timer_->stop();
}

void RecordingPanel::resetForShowing() {
    lengthLabel_->setText(QStringLiteral("0.0 sec"));
    // Without the blocker a thumb going back to 0 would reach TrackBarChange and seek in an open
    // recording.
    const QSignalBlocker blocker(trackBar_);
    trackBar_->setValue(0);
}

// Catches AudioError only; any other exception passes through. The caller carries on after a
// failed step.
void RecordingPanel::guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const audio::AudioError& e) {
        soundFailed(QString::fromLocal8Bit(e.what()));
    }
}

void RecordingPanel::soundFailed(const QString& what) {
    // A recording that did not start (or stopped) must not go on showing "RECORDING" with
    // the light on: the panel takes the Stop event, as after a failure mid-recording.
    if (lengthLabel_->text() == QLatin1String("RECORDING") && recorder_ &&
        recorder_->mode() != audio::RecorderMode::Recording) {
        StopEventOnly();
    }
    host_->reportSoundFailure(what);
}

void RecordingPanel::ButtonEvent(PlayerButton button) {
    bool defaultAction = true;
    ButtonEvent(button, defaultAction);
}

// Works on a copy of the enabled set and stores it near the end. Each button acts only if its flag
// was set on entry; Play, for example, turns Play, Record, Next and Prev into Pause, Stop, Next
// and Prev. Apart from an Overwrite recording, moving the sound is left to the caller.
void RecordingPanel::ButtonEvent(PlayerButton button, bool& defaultAction) {
    defaultAction = true;
    host_->activatePanel(this);
    PlayerButtons set = player_->enabledSet();
    // Read before the caller moves the recorder, so the label shows the length at the moment of
    // the press.
    const qint64 length = recorder_ ? recorder_->lengthMs() : 0;

    if (button == PlayerButton::Stop) {
        if (set.testFlag(PlayerButton::Stop)) {
            host_->FlashRecordingButton(false);
            disableTimer();
            setLengthLabel(lengthText(length), false);
            set.setFlag(PlayerButton::Stop, false);
            set |= PlayerButton::Record | PlayerButton::Play;
            set.setFlag(PlayerButton::Pause, false);
        }
    } else {
        // Next and Prev come here too: they change no flags, but the track bar must follow the
        // move.
        enableTimer();
    }
    if (button == PlayerButton::Play && set.testFlag(PlayerButton::Play)) {
        host_->FlashRecordingButton(false);
        setLengthLabel(lengthText(length), false);
        set |= PlayerButton::Stop | PlayerButton::Pause;
        set &= ~PlayerButtons(PlayerButton::Record | PlayerButton::Play);
    }
    if (button == PlayerButton::Pause && set.testFlag(PlayerButton::Pause)) {
        host_->FlashRecordingButton(false);
        setLengthLabel(lengthText(length), false);
        set |= PlayerButton::Stop | PlayerButton::Record | PlayerButton::Play;
        set.setFlag(PlayerButton::Pause, false);
    }
    bool overwrite = false;
    if (button == PlayerButton::Record) {
        if (set.testFlag(PlayerButton::Record)) {
            host_->FlashRecordingButton(true);
            setLengthLabel(QStringLiteral("RECORDING"), true);
            set |= PlayerButton::Stop;
            set.setFlag(PlayerButton::Record, false);
            if (recordMode() == RecordMode::Overwrite) {
                // The control's own action would record in Insert mode, so it is held back and the
                // Overwrite recording is started below.
                defaultAction = false;
                overwrite = true;
            }
        } else {
            // Record arriving while its flag is off counts as the end of a recording: Record is
            // enabled again and the timer stops.
            host_->FlashRecordingButton(false);
            set.setFlag(PlayerButton::Stop, false);
            set |= PlayerButton::Record;
            disableTimer();
            lengthLabel_->setText(lengthText(length));
        }
    } else {
        setLengthColourBlack();
    }
    player_->setEnabledSet(set);
    // Must come after the set is stored. If record() throws, soundFailed sends a Stop event, which
    // acts only when it finds the Stop flag in the stored set; a set stored afterwards would also
    // undo what that event changed.
    if (overwrite && recorder_) {
        guarded([this] { recorder_->record(RecordMode::Overwrite); });
    }
    host_->UpdateButtons();
}

void RecordingPanel::BackOneSecond() {
    if (!playerOpen()) {
        return;
    }
    ButtonEvent(PlayerButton::Stop);
    // The Stop event may have stopped the timer, but the thumb still has to show the new position.
    enableTimer();
    guarded([this] {
        const qint64 pos = recorder_->positionMs();
        // From 3400 ms to 2400 ms; from 800 ms to 0, never below the start.
        recorder_->seek(pos <= 1000 ? 0 : pos - 1000);
    });
}

void RecordingPanel::ForwardOneSecond() {
    if (!playerOpen()) {
        return;
    }
    ButtonEvent(PlayerButton::Stop);
    enableTimer();
    guarded([this] {
        const qint64 pos = recorder_->positionMs();
        const qint64 length = recorder_->lengthMs();
        // With a length of 5000 ms, 3400 goes to 4400 and 4500 goes to 5000. For a sound shorter
        // than a second the limit is negative, so the step goes straight to the end.
        recorder_->seek(pos < length - 1000 ? pos + 1000 : length);
    });
}

void RecordingPanel::PlayOrPause() {
    if (!playerOpen()) {
        return;
    }
    // The enabled set chooses between the two, and it is read before ButtonEvent changes it. This
    // does not pass through PlayerControl::click, so the recorder is called here.
    if (player_->enabledSet().testFlag(PlayerButton::Play)) {
        ButtonEvent(PlayerButton::Play);
        guarded([this] { recorder_->play(); });
    } else {
        ButtonEvent(PlayerButton::Pause);
        guarded([this] { recorder_->pause(); });
    }
}

void RecordingPanel::RecordOrStop() {
    if (!playerOpen()) {
        return;
    }
    if (player_->enabledSet().testFlag(PlayerButton::Record)) {
        ButtonEvent(PlayerButton::Record);
        // An Overwrite recording has already been started inside ButtonEvent; only Insert is left
        // to start.
        if (recordMode() == RecordMode::Insert) {
            guarded([this] { recorder_->record(RecordMode::Insert); });
        }
    } else {
        StopPlayer();
    }
}

void RecordingPanel::StopPlayer() {
    if (!playerOpen()) {
        return;
    }
    ButtonEvent(PlayerButton::Stop);
    guarded([this] { recorder_->stop(); });
}

// For a recorder that has already stopped by itself: the panel changes as after Stop, and the
// recorder is not called.
void RecordingPanel::StopEventOnly() {
    if (!playerOpen()) {
        return;
    }
    ButtonEvent(PlayerButton::Stop);
}

void RecordingPanel::SwitchRecordMode() {
    setRecordMode(recordMode() == RecordMode::Insert ? RecordMode::Overwrite : RecordMode::Insert);
}

void RecordingPanel::ToStart() {
    if (!playerOpen()) {
        return;
    }
    ButtonEvent(PlayerButton::Stop);
    // The recorder hears of this only through valueChanged and TrackBarChange.
    trackBar_->setValue(0);
}

void RecordingPanel::ToEnd() {
    if (!playerOpen()) {
        return;
    }
    ButtonEvent(PlayerButton::Stop);
    // The maximum is in whole seconds, as TimerTick last set it.
    trackBar_->setValue(trackBar_->maximum());
}

void RecordingPanel::TrackBarChange(int position) {
    if (!playerOpen()) {
        return;
    }
    const RecorderMode mode = recorder_->mode();
    // While the sound runs, the thumb is moved by the timer. Seeking then would pull the sound
    // back to the whole second: at 3400 ms the thumb goes to 3, which would mean 3000 ms.
    if (mode == RecorderMode::Playing || mode == RecorderMode::Recording) {
        return;
    }
    if (names_.ignoreTrackFailures) {
        try {
            // Widened before the multiplication, so that the milliseconds cannot overflow an int.
            recorder_->seek(qint64(position) * 1000);
        } catch (const audio::AudioError&) {
        }
    } else {
        guarded([this, position] { recorder_->seek(qint64(position) * 1000); });
    }
}

// The timer is stopped during the tick, so a second tick cannot come in between, even if reporting
// a failure runs an event loop. Each tick starts the timer again at the pace that suits the
// recorder's mode.
void RecordingPanel::TimerTick() {
    disableTimer();
    timer_->setInterval(recorder_ && recorder_->mode() == RecorderMode::Playing ? kPlayingRefreshMs
                                                                                : kRefreshMs);
    if (playerOpen()) {
        try {
            const qint64 length = recorder_->lengthMs();
            if (length != 0) {
                // The maximum goes first, because the slider limits a value to its range. At 3400
                // ms of 12700 ms the maximum becomes 12 and the thumb goes to 3. An empty sound
                // leaves the bar as it was.
                trackBar_->setMaximum(static_cast<int>(length / 1000));
                const qint64 pos = recorder_->positionMs() / 1000;
                trackBar_->setValue(
                    static_cast<int>(qBound(qint64(0), pos, qint64(trackBar_->maximum()))));
            }
        } catch (const audio::AudioError& e) {
            if (!names_.ignoreTrackFailures) {
                host_->reportSoundFailure(QString::fromLocal8Bit(e.what()));
            }
        }
    }
    enableTimer();
}

void RecordingPanel::TrackBarEnter() {
    host_->activatePanel(this);
    // Keeps the timer from moving the thumb while the user holds it. The next button event other
    // than Stop starts the timer again, as do the one-second steps.
    disableTimer();
}

bool RecordingPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == frame_ && event->type() == QEvent::Paint) {
        QPainter p(frame_);
        const QRectF all = QRectF(frame_->rect());
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::black, 1));
        // The three lines lie edge to edge: black covers the outermost pixel, yellow the next
        // three and black the fifth, which stays inside the layout's margins of 7 and 6.
        p.drawRect(all.adjusted(0.5, 0.5, -0.5, -0.5));
        p.setPen(QPen(Qt::yellow, 3));
        p.drawRect(all.adjusted(2.5, 2.5, -2.5, -2.5));
        p.setPen(QPen(Qt::black, 1));
        p.drawRect(all.adjusted(4.5, 4.5, -4.5, -4.5));
        // The event ends here, so the frame's own painting does not run.
        return true;
    }
    if (event->type() == QEvent::FocusIn && (watched == overwrite_ || watched == insert_)) {
        // Tab reaches the record-mode choice on its chosen mode, as in any group of choices,
        // so that Space there never changes the mode by accident. Tab order: Overwrite, then
        // Insert. Coming in from outside the choice, the focus goes on to the chosen mode;
        // leaving it from the chosen mode, the other one is passed over.
        auto* radio = static_cast<QRadioButton*>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (!radio->isChecked() &&
            (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)) {
            const bool forward = reason == Qt::TabFocusReason;
            QRadioButton* chosen = radio == overwrite_ ? insert_ : overwrite_;
            // Tab onto Overwrite or Shift+Tab onto Insert comes from outside the choice. Tab onto
            // Insert, or Shift+Tab onto Overwrite, comes from the other button, which is the
            // chosen one, and so is on its way out.
            const bool entering = forward == (radio == overwrite_);
            // Queued, because the focus is still changing while this event is handled. With the
            // panel as context, the call is dropped if the panel is destroyed first.
            QMetaObject::invokeMethod(
                this,
                [radio, chosen, entering, forward] {
                    // The focus may have moved on before the queued call runs; it is then left
                    // where it is.
                    if (!radio->hasFocus()) {
                        return;
                    }
                    if (entering) {
                        chosen->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                    } else {
                        // The button receives a Tab key as if pressed again, so Qt's own tab order
                        // finds the next control.
                        QKeyEvent onward(QEvent::KeyPress, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                                         forward ? Qt::NoModifier : Qt::ShiftModifier);
                        QCoreApplication::sendEvent(radio, &onward);
                    }
                },
                Qt::QueuedConnection);
        }
    } else if (event->type() == QEvent::FocusIn) {
        if (watched == trackBar_) {
            TrackBarEnter();
        } else if (watched == player_ || player_->isAncestorOf(qobject_cast<QWidget*>(watched))) {
            host_->activatePanel(this);  // MediaPlayerEnter
        }
    } else if (event->type() == QEvent::MouseButtonRelease && watched == caption_) {
        host_->activatePanel(this);  // LabelClick
    }
    // The events handled above, apart from the frame's painting, still reach their widgets.
    return QWidget::eventFilter(watched, event);
}

}  // namespace wk::dictation
