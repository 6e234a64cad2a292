#pragma once

// What the dictation window's tests share: a drop folder holding the practice's two
// tables, the recording template and a converter, and a window driving fake recorders.

#include "dictation/dictateletter.h"
#include "platform/db/paradoxtable.h"
#include "tests/dictation/fakerecorder.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QByteArray>
#include <QTreeWidget>
#include <QtEndian>
#include <QtTest>
#include <memory>

namespace wk::test {

// A WAV file holding no sound: 16-bit mono PCM at 11025 Hz.
inline QByteArray emptyWav() {
    QByteArray b("RIFF");
    const auto u32 = [&b](quint32 v) {
        char c[4];
        qToLittleEndian(v, c);
        b.append(c, 4);
    };
    const auto u16 = [&b](quint16 v) {
        char c[2];
        qToLittleEndian(v, c);
        b.append(c, 2);
    };
    u32(36);
    b.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(11025);
    u32(22050);
    u16(2);
    u16(16);
    b.append("data");
    u32(0);
    return b;
}

struct Specialist {
    QString name;
    bool inactive = false;
    bool vavadev = false;
};

inline void writeSpecialists(const DropFolder& drop, const QList<Specialist>& rows) {
    using wk::db::FieldType;
    QList<QList<QVariant>> records;
    for (const Specialist& s : rows) {
        records.append({s.name, QStringLiteral("A"), s.inactive, s.vavadev, QString(), QString()});
    }
    wk::db::writeParadoxTable(drop.path(QStringLiteral("specialist.DB")),
                              {{"Specialist", FieldType::Alpha, 40},
                               {"DefaultChargeBand", FieldType::Alpha, 3},
                               {"Inactive", FieldType::Logical, 1},
                               {"VavadevEnabled", FieldType::Logical, 1},
                               {"VavadevUploadPath", FieldType::Alpha, 150},
                               {"VavadevDownloadPath", FieldType::Alpha, 150}},
                              records);
}

// Letter types as (description, level).
inline void writeLetterTypes(const DropFolder& drop, const QList<QPair<QString, double>>& rows) {
    using wk::db::FieldType;
    QList<QList<QVariant>> records;
    int key = 1;
    for (const auto& [description, level] : rows) {
        records.append(
            {key++, description, level, QStringLiteral("x.doc"), QStringLiteral("Y"), QString()});
    }
    wk::db::writeParadoxTable(drop.path(QStringLiteral("PLETS.DB")),
                              {{"Key", FieldType::Long, 4},
                               {"Description", FieldType::Alpha, 60},
                               {"Level", FieldType::Number, 8},
                               {"Filename", FieldType::Alpha, 15},
                               {"Include In Notes", FieldType::Alpha, 1},
                               {"Label File", FieldType::Alpha, 15}},
                              records);
}

// A converter that writes 6000 bytes to its second argument.
inline void writeGoodConverter(const DropFolder& drop) {
    drop.writeProgram(QStringLiteral("WAV2WMA.exe"),
                      QStringLiteral("[ -f \"$1\" ] || exit 3\nhead -c 6000 /dev/zero > \"$2\""));
}

// The usual site: two specialists, a small tree of letter types, the template and a
// converter.
inline void writeSite(const DropFolder& drop) {
    drop.writeBytes(QStringLiteral("empty.wav"), emptyWav());
    writeSpecialists(drop, {{QStringLiteral("Dr Adams")},
                            {QStringLiteral("Dr Old"), true, false},
                            {QStringLiteral("Dr Zoë Ñúñez"), false, true},
                            {QStringLiteral("Dr Zed"), false, true}});
    writeLetterTypes(drop, {{QStringLiteral("Referral"), 1},
                            {QStringLiteral("To GP"), 2},
                            {QStringLiteral("To hospital"), 2},
                            {QStringLiteral("Report"), 1}});
    writeGoodConverter(drop);
}

inline QStringList usualRequest() {
    return {QStringLiteral("Smith, John"), QStringLiteral("Dr Adams"), QStringLiteral("notes1.wav"),
            QStringLiteral("body1.wav"), QStringLiteral("body1.wma")};
}

// A key pressed by the user: it goes to the focused control of the window (or to the
// window when none has the focus), as the desktop delivers it.
inline void pressKey(QWidget* window, Qt::Key key,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && window->isAncestorOf(focus) ? focus : window, key, modifiers);
}

// The services of a test with fake recorders: the first made is the notes panel's, the
// second the body panel's.
struct FakeRecorders {
    QList<FakeRecorder*> made;
    void installOn(wk::Services& services) {
        services.recorders = [this] {
            auto r = std::make_unique<FakeRecorder>();
            made.append(r.get());
            return std::unique_ptr<wk::audio::Recorder>(std::move(r));
        };
    }
};

// The window with fake recorders over test services (message boxes answered with
// 'defaultAnswer' unless the test queues others).
struct DictationWindow {
    TestServices services;
    std::unique_ptr<TDictateLetterForm> form;
    FakeRecorder* notes = nullptr;
    FakeRecorder* body = nullptr;

    explicit DictationWindow(wk::ui::Answer defaultAnswer = wk::ui::Answer::Ok,
                             TestServices::Time time = TestServices::Time::Real)
        : services(time, defaultAnswer) {
        FakeRecorders recorders;
        recorders.installOn(services.services());
        form = std::make_unique<TDictateLetterForm>(services);
        services.services().recorders = {};
        notes = recorders.made.value(0);
        body = recorders.made.value(1);
    }
    PromptScript& prompts() { return services.prompts(); }
    TDictateLetterForm* operator->() const { return form.get(); }

    // Picks the letter type shown as 'text', as a click in the tree does.
    void chooseLetterType(const QString& text) const { chooseIn(form.get(), text); }
    static void chooseIn(TDictateLetterForm* window, const QString& text) {
        const auto items = window->Outline1->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        QVERIFY(!items.isEmpty());
        window->Outline1->setCurrentItem(items.first());
        window->UpdateButtons();
    }
};

}  // namespace wk::test
