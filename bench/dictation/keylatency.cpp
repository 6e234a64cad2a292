// Key press to recording started: the time from the user's Ctrl+Shift+R reaching the
// dictation window's event queue to the body recorder reporting that it records. The
// key goes through the event queue like a real one; each round records for a moment and
// stops with the same key. Prints min, median, 95th percentile and max in milliseconds.

#include "core/log.h"
#include "tests/dictation/dictationfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using wk::audio::RecorderMode;

// Waits (events processed) until the recorder is in 'mode'; false after two seconds.
bool waitForMode(wk::audio::Recorder* recorder, RecorderMode mode) {
    if (recorder->mode() == mode) {
        return true;
    }
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(recorder, &wk::audio::Recorder::modeChanged, &loop, [&](RecorderMode now) {
        if (now == mode) {
            loop.quit();
        }
    });
    timeout.start(2000);
    loop.exec();
    return recorder->mode() == mode;
}

void postKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, modifiers));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, modifiers));
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const bool real = QCoreApplication::arguments().contains(QStringLiteral("--real"));
    const int rounds = 40;

    wk::test::DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest(QStringLiteral("dictateme.msg"), wk::test::usualRequest());
    wk::ActivityLog::instance().setEnabled(true);

    std::unique_ptr<TDictateLetterForm> form;
    wk::audio::Recorder* body = nullptr;
    wk::test::DictationWindow fake(wk::ui::Answer::Yes);
    wk::test::TestServices services(wk::test::TestServices::Time::Real, wk::ui::Answer::Yes);
    if (real) {
        const auto recorders = wk::dictation::systemRecorders();
        if (!recorders) {
            std::fprintf(stderr, "this build has no real recorder\n");
            return 1;
        }
        services.services().recorders = recorders;
        form = std::make_unique<TDictateLetterForm>(services);
    } else {
        form.reset(fake.form.release());
    }
    form->show();
    if (!form->prepared()) {
        std::fprintf(stderr, "dictation did not start (see %s)\n", qPrintable(drop.root()));
        return 1;
    }
    body = form->bodyPanel()->recorder();
    QApplication::setActiveWindow(form.get());
    form->Edit1->setFocus();
    form->activatePanel(form->bodyPanel());
    // The user sees the window before pressing a key: let it be drawn first.
    {
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();
    }

    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        QElapsedTimer clock;
        clock.start();
        postKey(target, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        if (!waitForMode(body, RecorderMode::Recording)) {
            std::fprintf(stderr, "round %d: recording did not start\n", i + 1);
            return 1;
        }
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        // Dictate a moment, then the same key stops.
        QEventLoop pause;
        QTimer::singleShot(real ? 150 : 5, &pause, &QEventLoop::quit);
        pause.exec();
        postKey(target, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        if (!waitForMode(body, RecorderMode::Stopped)) {
            std::fprintf(stderr, "round %d: recording did not stop\n", i + 1);
            return 1;
        }
    }
    std::printf("key press to recording started (%s recorder, %d rounds, goal < 100 ms)\n",
                real ? "real" : "soundless", rounds);
    std::printf("  first %.3f ms\n", ms.front());
    std::printf("  min %.3f ms  median %.3f ms  p95 %.3f ms  max %.3f ms\n", percentile(ms, 0),
                percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0));
    std::printf("  body recording now %lld ms long\n", static_cast<long long>(body->lengthMs()));
    return 0;
}
