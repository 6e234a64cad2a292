// Every window of the program on the screen this test is given (1024 x 768 or
// 1280 x 1024): it lies inside the screen's available area with every button on it, and
// keeps the size it is laid out for where that fits.

#include "capture/Handwriting.h"
#include "capture/VideoCapture.h"
#include "core/Watchkeep1.h"
#include "core/requestwindows.h"
#include "dictation/dictateletter.h"
#include "scanning/ScanPhoto.h"
#include "scanning/configscan.h"
#include "scanning/newscan.h"
#include "tests/dictation/fakerecorder.h"
#include "tests/support/testsupport.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

using wk::test::DropFolder;

namespace {

using Maker = std::function<std::unique_ptr<QWidget>(const wk::Services&)>;

}  // namespace

// A test table can hold a column of this type only once Qt's metatype system knows it. The macro
// specialises a Qt template, so it stands at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Maker)

class TestWindowsFit : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir_;

private slots:
    void initTestCase() {
        // Sends the per-user settings to a temporary folder before a window is made, so what the
        // windows store or read stays apart from the settings of the person running the test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
        const QSize screen = QGuiApplication::primaryScreen()->size();
        QVERIFY2(screen == QSize(1024, 768) || screen == QSize(1280, 1024),
                 "run with a screen of 1024x768 or 1280x1024 (see CMakeLists.txt)");
    }

    void fitsTheScreen_data() {
        QTest::addColumn<Maker>("make");
        // The size a window is laid out for, kept where it fits; empty: not checked.
        QTest::addColumn<QSize>("designed");
        // A default QSize is -1 x -1 and so counts as empty, which makes fitsTheScreen skip its
        // size check for this row.
        QTest::newRow("scan document") << Maker(makeNewScanForm) << QSize();
        QTest::newRow("scanner settings")
            << Maker([](const wk::Services&) { return std::make_unique<TConfigScanForm>(); })
            << QSize();
        QTest::newRow("scan photo") << Maker(makeScanPhotoForm) << QSize();
        QTest::newRow("video capture") << Maker(makeVideoCaptureForm) << QSize();
        QTest::newRow("handwritten notes") << Maker([](const wk::Services& services) {
            return wk::capture::makeHandwritingForm(services, {}, {});
        }) << QSize(900, 700);
        // The services arrive as a const reference, so the recorder factory is replaced in a copy,
        // and the window is made from that copy.
        QTest::newRow("dictation") << Maker([](const wk::Services& services) {
            wk::Services withRecorders = services;
            withRecorders.recorders = [] { return std::make_unique<wk::test::FakeRecorder>(); };
            return makeDictateLetterForm(withRecorders);
        }) << QSize();
        QTest::newRow("main window") << Maker([](const wk::Services& services) {
            return std::make_unique<TWatchkeepForm>(services, wk::RequestWindows{});
        }) << QSize(406, 168);
    }

    void fitsTheScreen() {
        QFETCH(Maker, make);
        QFETCH(QSize, designed);
        // Declared before the services and the window, so it is destroyed after both of them.
        DropFolder drop;
        const wk::test::TestServices services;
        std::unique_ptr<QWidget> window = make(services);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(50);  // the windows that maximise themselves have done so

        const QRect available = window->screen()->availableGeometry();
        // frameGeometry takes in the title bar and borders, so a client area that fits while its
        // title bar hangs off the screen still fails.
        QVERIFY2(available.contains(window->frameGeometry()),
                 qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                                .arg(window->frameGeometry().x())
                                .arg(window->frameGeometry().y())
                                .arg(window->frameGeometry().width())
                                .arg(window->frameGeometry().height())
                                .arg(available.width())
                                .arg(available.height())));
        int buttons = 0;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            // Judged relative to the window: a button that is hidden itself, or sits inside a
            // hidden parent, is not expected to be reachable and is not counted.
            if (!button->isVisibleTo(window.get())) {
                continue;
            }
            ++buttons;
            const QRect inWindow(button->mapTo(window.get(), QPoint(0, 0)), button->size());
            QVERIFY2(window->rect().contains(inWindow),
                     qPrintable(button->text() + QStringLiteral(" is cut off")));
            // The rectangle test misses a button that lies within the window but is clipped away
            // by its own parent; that leaves an empty visible region.
            QVERIFY2(!button->visibleRegion().isEmpty(),
                     qPrintable(button->text() + QStringLiteral(" is hidden")));
        }
        QVERIFY(buttons > 0);
        // The size is checked where it fits with 40 pixels to spare in width and 80 in height. 900
        // x 700 asks for 940 x 780, which 1024 x 768 cannot hold, so boundedTo cuts it and the
        // comparison is skipped; 406 x 168 asks for just 446 x 248.
        if (!designed.isEmpty() && !window->isMaximized() &&
            QSize(designed + QSize(40, 80)).boundedTo(available.size()) ==
                designed + QSize(40, 80)) {
            QCOMPARE(window->size(), designed);
        }
        window->hide();
    }
};

QTEST_MAIN(TestWindowsFit)
#include "tst_windowsfit.moc"
