/*
 * Drives the scanner settings window against a settings store in a temporary folder and reads the
 * results back, both straight from the store and through loadScannerSettings. Some tests run the
 * window, where OK stores its values and Cancel or Escape stores none; others put raw values into
 * the store and check how they are interpreted. The store is emptied before each test, so a
 * missing value stands for first use.
 */
#include "controls/TavroButtons.h"
#include "platform/os/settingsstore.h"
#include "scanning/configscan.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace wk::scanning;

namespace {
// The names under which the window stores its values. The OK row expects each of them to be
// present afterwards, the Cancel row each to be absent.
const QStringList kAllValues = {"ADF",        "Invert",         "AutoDeskew",       "ScannerUI",
                                "Resolution", "AutoFeed",       "Duplex",           "Colour",
                                "AutoBorder", "DeleteLastPage", "CompatibilityMode"};
}

class TestConfigScan : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir_;

private slots:
    void initTestCase() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    }
    // The tests share one temporary store, so it is cleared before each one; otherwise values left
    // by an OK run would reach the test of the defaults.
    void init() { wk::os::openSettings()->clear(); }

    void firstUseShowsDefaults() {
        TConfigScanForm form;
        form.show();
        for (QCheckBox* b : form.findChildren<QCheckBox*>()) {
            QVERIFY2(!b->isChecked(), qPrintable(b->text()));
        }
        QCOMPARE(form.DBComboBox1->currentText(), QStringLiteral("200"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Configure Scanner"));
    }

    void okWritesAllElevenCancelWritesNone_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void okWritesAllElevenCancelWritesNone() {
        QFETCH(bool, ok);
        TConfigScanForm form;
        // exec blocks in its own event loop, so the edits and the click are queued first and run
        // once that loop turns.
        QTimer::singleShot(0, &form, [&] {
            form.DBCheckBox1->setChecked(true);
            form.CheckBox1->setChecked(true);
            form.DBComboBox1->setEditText(QStringLiteral("400"));
            (ok ? form.BitBtn1 : form.BitBtn2)->click();
        });
        const int result = form.exec();
        QCOMPARE(result, ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
        const auto store = wk::os::openSettings();
        for (const QString& name : kAllValues) {
            QCOMPARE(store->contains(name), ok);
        }
        if (ok) {
            QCOMPARE(store->value(QStringLiteral("ADF")).toInt(), 1);
            // Left unticked, yet stored as 0: OK writes the boxes that are off as well as the
            // ticked ones.
            QCOMPARE(store->value(QStringLiteral("Invert")).toInt(), 0);
            QCOMPARE(store->value(QStringLiteral("DeleteLastPage")).toInt(), 1);
            QCOMPARE(store->value(QStringLiteral("Resolution")).toString(), QStringLiteral("400"));
            // The window shows it next time, and the scan window takes it.
            TConfigScanForm again;
            again.show();
            QCOMPARE(again.DBComboBox1->currentText(), QStringLiteral("400"));
            QVERIFY(again.DBCheckBox1->isChecked());
            QVERIFY(again.CheckBox1->isChecked());
            // The number typed as text into the combo box comes back as a whole number through the
            // loader.
            QCOMPARE(loadScannerSettings().settings.Resolution, 400);
        }
    }

    void escapeCancels() {
        TConfigScanForm form;
        QTimer::singleShot(0, &form, [&] {
            form.DBCheckBox2->setChecked(true);
            QTest::keyClick(form.DBCheckBox2, Qt::Key_Escape);
        });
        form.activateWindow();
        QCOMPARE(form.exec(), int(QDialog::Rejected));
        // The box was ticked before Escape, so a stored value here would mean the edit got out.
        QVERIFY(!wk::os::openSettings()->contains(QStringLiteral("Invert")));
    }

    void storedValuesRead_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("one") << "ADF" << QVariant(1) << true;
        // A stored number counts as on when it is not zero, 5, 2 and -1 alike; the text 'true' is
        // on too, while other text such as 'yes please' is off.
        QTest::newRow("five is on") << "Invert" << QVariant(5) << true;
        QTest::newRow("zero") << "AutoDeskew" << QVariant(0) << false;
        QTest::newRow("text true") << "ScannerUI" << QVariant(QStringLiteral("true")) << true;
        QTest::newRow("junk is off")
            << "AutoBorder" << QVariant(QStringLiteral("yes please")) << false;
        QTest::newRow("delete last page") << "DeleteLastPage" << QVariant(1) << true;
        QTest::newRow("compatibility") << "CompatibilityMode" << QVariant(-1) << true;
        QTest::newRow("feed") << "AutoFeed" << QVariant(2) << true;
    }
    void storedValuesRead() {
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QFETCH(bool, on);
        wk::os::openSettings()->setValue(name, value);
        const TScannerSettings s = loadScannerSettings().settings;
        const QHash<QString, bool> got{{"ADF", s.ADF},
                                       {"Invert", s.Invert},
                                       {"AutoDeskew", s.AutoDeskew},
                                       {"ScannerUI", s.ScannerUI},
                                       {"AutoBorder", s.AutoBorder},
                                       {"AutoFeed", s.AutoFeed},
                                       {"DeleteLastPage", s.DeleteLastPage},
                                       {"CompatibilityMode", s.CompatibilityMode}};
        for (auto it = got.cbegin(); it != got.cend(); ++it) {
            // One value was stored, so that field alone may be on; a loader that mixed up two
            // names would fail on another key.
            QCOMPARE(it.value(), it.key() == name ? on : false);
        }
        QCOMPARE(s.Resolution, 200);
    }

    void duplexAndColourOnlyWhenStored() {
        StoredScannerSettings s = loadScannerSettings();
        // These two are optional so that a value not yet stored can be told from one stored as
        // off: a stored 0 must give a set value of false.
        QVERIFY(!s.Duplex.has_value());
        QVERIFY(!s.Colour.has_value());
        wk::os::openSettings()->setValue(QStringLiteral("Duplex"), 1);
        wk::os::openSettings()->setValue(QStringLiteral("Colour"), 0);
        s = loadScannerSettings();
        QCOMPARE(s.Duplex, std::optional<bool>(true));
        QCOMPARE(s.Colour, std::optional<bool>(false));
    }

    void resolutionThatIsNoWholeNumber_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("used");
        QTest::addColumn<bool>("bad");
        QTest::newRow("whole") << "300" << 300 << false;
        // Surrounding blanks are tolerated, but 300.5 is not rounded or cut: it falls back to 200,
        // as words and empty text do.
        QTest::newRow("blanks around") << " 250 " << 250 << false;
        QTest::newRow("decimal") << "300.5" << 200 << true;
        QTest::newRow("words") << "high" << 200 << true;
        QTest::newRow("empty") << "" << 200 << true;
    }
    void resolutionThatIsNoWholeNumber() {
        QFETCH(QString, stored);
        QFETCH(int, used);
        QFETCH(bool, bad);
        wk::os::openSettings()->setValue(QStringLiteral("Resolution"), stored);
        const StoredScannerSettings s = loadScannerSettings();
        QCOMPARE(s.settings.Resolution, used);
        QCOMPARE(s.badResolution.has_value(), bad);
        if (bad) {
            // The rejected text is handed back as it was stored, so the caller can name it.
            QCOMPARE(*s.badResolution, stored);
        }
    }
};

QTEST_MAIN(TestConfigScan)
#include "tst_configscan.moc"
