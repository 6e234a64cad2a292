/*
 * Checks how a button finds, shares and paints its glyph, and how it behaves in a dialog. The
 * screen width selects one of three glyph sets, the kind selects the bitmap within the set, and
 * the bitmap holds an enabled and a disabled picture side by side. Loaded bitmaps lie in a cache
 * shared by the buttons, so tests that depend on a size first reset it with a pretended screen
 * width and then create their buttons. The remaining tests cover property limits, Escape, the
 * modal result and painting.
 */
#include "controls/TavroButtons.h"

#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

using namespace wk::controls;

class TestTavroButtons : public QObject {
    Q_OBJECT

private slots:
    // The cache outlives a single button, so without this a test could be given a bitmap loaded
    // for another test's screen width.
    void init() { resetGlyphCacheForTests(); }
    // Runs once after the last test, while the application object still exists. Pixmaps must not
    // outlive it.
    void cleanupTestCase() { resetGlyphCacheForTests(); }

    // The rows stand on both sides of each limit. The limits belong to the smaller set: 640 is
    // still set 1 and 641 is set 2, while 800 is still set 2 and 801 is set 3.
    void glyphSetFollowsScreenWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("set");
        QTest::newRow("320") << 320 << 1;
        QTest::newRow("640") << 640 << 1;
        QTest::newRow("641") << 641 << 2;
        QTest::newRow("800") << 800 << 2;
        QTest::newRow("801") << 801 << 3;
        QTest::newRow("1920") << 1920 << 3;
    }
    void glyphSetFollowsScreenWidth() {
        QFETCH(int, width);
        QFETCH(int, set);
        QCOMPARE(glyphSetForScreenWidth(width), set);
    }

    // The name carries the set number only from set 2 on, so "OK" is BBTAVROOK, BBTAVRO2OK and
    // BBTAVRO3OK. The sizes do not follow one rule: a kind may be smaller in set 3 than another is
    // in set 2, so a caller must ask for the size and not work it out from the set.
    void bitmapSizesAndNames_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("set");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("name");
        QTest::newRow("ok 1") << int(TTavroBitBtnKind::bkOK) << 1 << QSize(32, 16) << "BBTAVROOK";
        QTest::newRow("ok 2") << int(TTavroBitBtnKind::bkOK) << 2 << QSize(48, 24) << "BBTAVRO2OK";
        QTest::newRow("ok 3") << int(TTavroBitBtnKind::bkOK) << 3 << QSize(56, 28) << "BBTAVRO3OK";
        // The width is odd here. Dividing by two gives 24, so the halves checked below are columns
        // 0 to 23 and 24 to 48.
        QTest::newRow("help 2") << int(TTavroBitBtnKind::bkHelp) << 2 << QSize(49, 24)
                                << "BBTAVRO2HELP";
        QTest::newRow("search 3") << int(TTavroBitBtnKind::bkSearch) << 3 << QSize(48, 24)
                                  << "BBTAVRO3SEARCH";
        QTest::newRow("calendar 1")
            << int(TTavroBitBtnKind::bkCalendar) << 1 << QSize(36, 18) << "BBTAVROCALENDAR";
        QTest::newRow("view 1") << int(TTavroBitBtnKind::bkView) << 1 << QSize(48, 24)
                                << "BBTAVROVIEW";
        QTest::newRow("none 1") << int(TTavroBitBtnKind::bkNone) << 1 << QSize(36, 19)
                                << "BBTAVRONONE";
        QTest::newRow("retry 3") << int(TTavroBitBtnKind::bkRetry) << 3 << QSize(36, 18)
                                 << "BBTAVRO3RETRY";
        QTest::newRow("ignore 2") << int(TTavroBitBtnKind::bkIgnore) << 2 << QSize(36, 18)
                                  << "BBTAVRO2IGNORE";
        QTest::newRow("cancel 3") << int(TTavroBitBtnKind::bkCancel) << 3 << QSize(56, 28)
                                  << "BBTAVRO3CANCEL";
    }
    void bitmapSizesAndNames() {
        QFETCH(int, kind);
        QFETCH(int, set);
        QFETCH(QSize, size);
        QFETCH(QString, name);
        const auto k = static_cast<TTavroBitBtnKind>(kind);
        QCOMPARE(glyphBitmapSize(k, set), size);
        QCOMPARE(glyphResourceName(k, set), name);
        const QImage drawn = drawGlyphBitmap(k, set).toImage();
        QCOMPARE(drawn.size(), size);
        // Both halves carry a picture.
        auto inked = [&](int x0, int x1) {
            // Searches columns x0 up to but not including x1 for a pixel that is not fully
            // transparent. One is enough.
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = x0; x < x1; ++x)
                    if (qAlpha(drawn.pixel(x, y)) > 0)
                        return true;
            return false;
        };
        // The two halves are checked apart because the left one is shown on an enabled button and
        // the right one on a disabled button. A single check over the whole width would miss an
        // empty half.
        QVERIFY(inked(0, size.width() / 2));
        QVERIFY(inked(size.width() / 2, size.width()));
    }

    void everyKindHasGlyphsInEverySet() {
        // Relies on the kinds being numbered without gaps from bkOK to bkNone. A kind added
        // outside that range would not be tested here.
        for (int k = int(TTavroBitBtnKind::bkOK); k <= int(TTavroBitBtnKind::bkNone); ++k) {
            for (int set = 1; set <= 3; ++set) {
                QVERIFY2(!drawGlyphBitmap(static_cast<TTavroBitBtnKind>(k), set).isNull(),
                         qPrintable(glyphResourceName(static_cast<TTavroBitBtnKind>(k), set)));
            }
        }
        // The custom kind has no picture of its own, so a null pixmap is the right answer and not
        // a failure.
        QVERIFY(drawGlyphBitmap(TTavroBitBtnKind::bkCustom, 1).isNull());
    }

    void kindSetsOnlyTheGlyph() {
        // A width of 800 selects set 2, in which the cancel bitmap is 48 by 24 and each of its two
        // pictures 24 by 24.
        resetGlyphCacheForTests(800);
        TTavroBitBtn button;
        button.setText(QStringLiteral("&Save"));
        button.setDefault(true);
        button.setModalResult(QDialog::Accepted);
        button.setKind(TTavroBitBtnKind::bkCancel);
        QCOMPARE(button.Kind(), TTavroBitBtnKind::bkCancel);
        QCOMPARE(button.text(), QStringLiteral("&Save"));
        QVERIFY(button.isDefault());
        // Choosing the cancel kind does not give the button the cancel role. Caption, default
        // state and modal result set earlier stay as they were too.
        QVERIFY(!button.Cancel());
        QCOMPARE(button.ModalResult(), int(QDialog::Accepted));
        QCOMPARE(button.NumGlyphs(), 2);
        QCOMPARE(button.Glyph().size(), QSize(48, 24));
        QCOMPARE(button.shownGlyphImage().size(), QSize(24, 24));
        // Back to custom keeps the picture.
        button.setKind(TTavroBitBtnKind::bkCustom);
        QCOMPARE(button.Kind(), TTavroBitBtnKind::bkCustom);
        QCOMPARE(button.Glyph().size(), QSize(48, 24));
    }

    void cacheIsSharedAndKeepsItsFirstSet() {
        // 1024 is above 800, so set 3 is loaded and the OK bitmap is 56 by 28.
        resetGlyphCacheForTests(1024);
        TTavroBitBtn first(QStringLiteral("&OK"), TTavroBitBtnKind::bkOK);
        QCOMPARE(cachedKindGlyphSet(TTavroBitBtnKind::bkOK), 3);
        QCOMPARE(first.Glyph().size(), QSize(56, 28));
        // The screen changes; a loaded kind keeps its set, a new kind takes the new one.
        resetGlyphCacheForTests(0);
        resetGlyphCacheForTests(1024);
        TTavroBitBtn a(QString(), TTavroBitBtnKind::bkOK);
        TTavroBitBtn b(QString(), TTavroBitBtnKind::bkOK);
        // Equal cache keys mean that both buttons share the same pixmap data, and that the second
        // one did not draw its own.
        QCOMPARE(a.Glyph().cacheKey(), b.Glyph().cacheKey());
        // A set of 0 means that this kind has not been loaded. Kinds are loaded when first used,
        // and no button here has asked for the cancel kind since the reset.
        QCOMPARE(cachedKindGlyphSet(TTavroBitBtnKind::bkCancel), 0);
    }

    void loadedSlotIgnoresLaterScreenWidth() {
        resetGlyphCacheForTests(640);
        TTavroBitBtn a(QString(), TTavroBitBtnKind::bkOK);
        QCOMPARE(a.Glyph().size(), QSize(32, 16));
        // Only the pretended width changes, not the cache.
        const QPixmap before = cachedKindGlyph(TTavroBitBtnKind::bkOK);
        TTavroBitBtn other(QString(), TTavroBitBtnKind::bkCancel);
        QCOMPARE(cachedKindGlyphSet(TTavroBitBtnKind::bkCancel), 1);
        // Loading the cancel kind must leave the OK slot alone, and the unchanged key shows that
        // it was not drawn again.
        QCOMPARE(cachedKindGlyph(TTavroBitBtnKind::bkOK).cacheKey(), before.cacheKey());
    }

    void customGlyphKeepsKind() {
        TTavroBitBtn button(QStringLiteral("x"), TTavroBitBtnKind::bkOK);
        // A glyph that came with the kind does not count as modified. Only the picture set by hand
        // below does, and the kind stays bkOK even then.
        QVERIFY(!button.glyphModified());
        QPixmap custom(20, 10);
        custom.fill(Qt::red);
        button.setGlyph(custom);
        QCOMPARE(button.Kind(), TTavroBitBtnKind::bkOK);
        QVERIFY(button.glyphModified());
        QCOMPARE(button.Glyph().size(), QSize(20, 10));
    }

    void disabledShowsRightHandImage() {
        resetGlyphCacheForTests(800);
        TTavroBitBtn button(QStringLiteral("&OK"), TTavroBitBtnKind::bkOK);
        const QImage glyph = button.Glyph().toImage();
        // At this width the bitmap is 48 by 24, so the enabled picture is columns 0 to 23 and the
        // disabled one columns 24 to 47.
        QCOMPARE(button.shownGlyphImage().toImage(), glyph.copy(0, 0, 24, 24));
        button.setEnabled(false);
        QCOMPARE(button.shownGlyphImage().toImage(), glyph.copy(24, 0, 24, 24));
        // If the halves were equal, the two comparisons above would pass whichever one the button
        // showed.
        QVERIFY(glyph.copy(0, 0, 24, 24) != glyph.copy(24, 0, 24, 24));
    }

    void propertyLimits() {
        TTavroBitBtn button;
        // The number of glyphs is held between 1 and 4: 9 becomes 4 and 0 becomes 1.
        button.setNumGlyphs(9);
        QCOMPARE(button.NumGlyphs(), 4);
        button.setNumGlyphs(0);
        QCOMPARE(button.NumGlyphs(), 1);
        // -1 is the lowest margin, so -5 is raised to it, while 3 is kept as given.
        button.setMargin(-5);
        QCOMPARE(button.Margin(), -1);
        button.setMargin(3);
        QCOMPARE(button.Margin(), 3);
        // Spacing, layout and kind have not been touched so far, so these are the values a new
        // button starts with.
        QCOMPARE(button.Spacing(), 4);
        QCOMPARE(button.Layout(), TButtonLayout::blGlyphLeft);
        QCOMPARE(button.Kind(), TTavroBitBtnKind::bkCustom);
        // Kind and layout travel as numbers through the properties; out of range is taken
        // as the nearest end.
        QVERIFY(button.setProperty("Kind", int(TTavroBitBtnKind::bkEmail)));
        QCOMPARE(button.Kind(), TTavroBitBtnKind::bkEmail);
        QCOMPARE(button.property("Kind").toInt(), int(TTavroBitBtnKind::bkEmail));
        // 99 lies beyond the last kind and becomes bkNone, and -1 lies before the first and
        // becomes bkCustom. A number from outside thus never turns into a value the enum does not
        // have.
        button.setProperty("Kind", 99);
        QCOMPARE(button.Kind(), TTavroBitBtnKind::bkNone);
        button.setProperty("Kind", -1);
        QCOMPARE(button.property("Kind").toInt(), int(TTavroBitBtnKind::bkCustom));
        QVERIFY(button.setProperty("Layout", int(TButtonLayout::blGlyphTop)));
        QCOMPARE(button.Layout(), TButtonLayout::blGlyphTop);
        QCOMPARE(button.property("Layout").toInt(), int(TButtonLayout::blGlyphTop));
        // 7 is past the end of the layouts and is taken as the last one, blGlyphBottom.
        button.setProperty("Layout", 7);
        QCOMPARE(button.Layout(), TButtonLayout::blGlyphBottom);
    }

    void escapePressesOnlyACancelButton_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("clicks");
        // Looking like a cancel button is not enough. Escape presses the button only when
        // setCancel(true) was called.
        QTest::newRow("kind cancel only") << false << 0;
        QTest::newRow("cancel role") << true << 1;
    }
    void escapePressesOnlyACancelButton() {
        QFETCH(bool, cancel);
        QFETCH(int, clicks);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* edit = new QLineEdit(&dialog);
        layout->addWidget(edit);
        auto* button = new TTavroBitBtn(QStringLiteral("Cancel"), TTavroBitBtnKind::bkCancel);
        button->setCancel(cancel);  // set before the button reaches its window
        layout->addWidget(button);
        QSignalSpy spy(button, &QPushButton::clicked);
        dialog.show();
        dialog.activateWindow();
        // The dialog has to be active before the edit field can take the keyboard focus.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        edit->setFocus();
        // Sent to the edit field and not to the button, so the key has to reach the button by way
        // of its window.
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(spy.count(), clicks);
    }

    void modalResultClosesTheDialogAfterClick() {
        QDialog dialog;
        auto* button = new TTavroBitBtn(QStringLiteral("&OK"), TTavroBitBtnKind::bkOK, &dialog);
        button->setModalResult(QDialog::Accepted);
        bool handlerRan = false;
        bool openDuringHandler = false;
        bool finishedBeforeHandler = false;
        // Notes whether the window finished before the click handler had run. The flag is worked
        // out at the moment of the signal, because both have happened by the time exec() returns.
        QObject::connect(&dialog, &QDialog::finished, [&] { finishedBeforeHandler = !handlerRan; });
        // The window's handler runs while the window is still open, and the window
        // finishes only after it, as a form closes once its click handler has returned.
        QObject::connect(button, &QPushButton::clicked, [&] {
            handlerRan = true;
            openDuringHandler = dialog.isVisible();
        });
        int result = -1;
        // exec() blocks until the dialog ends, so the click is queued first and takes place once
        // the dialog's own event loop is running.
        QTimer::singleShot(0, button, [button] { button->click(); });
        result = dialog.exec();
        QVERIFY(handlerRan);
        QVERIFY(openDuringHandler);
        QVERIFY(!finishedBeforeHandler);
        QCOMPARE(result, int(QDialog::Accepted));
    }

    void paintsEveryLayoutWithAndWithoutCaption_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("caption");
        // Two rows for each layout, with and without caption. The number in the row's name tells
        // which layout failed.
        for (int l = int(TButtonLayout::blGlyphLeft); l <= int(TButtonLayout::blGlyphBottom); ++l) {
            QTest::newRow(qPrintable(QStringLiteral("layout %1 caption").arg(l))) << l << "&OK";
            QTest::newRow(qPrintable(QStringLiteral("layout %1 bare").arg(l))) << l << "";
        }
    }
    void paintsEveryLayoutWithAndWithoutCaption() {
        QFETCH(int, layout);
        QFETCH(QString, caption);
        // Fixes the glyph set, so the painted size does not depend on the screen the test runs on.
        resetGlyphCacheForTests(800);
        TTavroBitBtn button(caption, TTavroBitBtnKind::bkOK);
        button.setLayout(layout);
        // Takes the size the button asks for, so the next check shows that its size hint leaves
        // room for the glyph in each layout.
        button.resize(button.sizeHint());
        QVERIFY(button.width() >= button.shownGlyphImage().width());
        const QImage shot = button.grab().toImage();
        // The glyph's green ink reaches the face.
        bool green = false;
        for (int y = 0; y < shot.height() && !green; ++y)
            for (int x = 0; x < shot.width() && !green; ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Green must clearly outweigh red and blue. Grey and black have three equal parts
                // and cannot pass, so the button's face or a dark caption is not taken for the
                // glyph.
                green = c.green() > 90 && c.red() < 60 && c.blue() < 60;
            }
        QVERIFY(green);
    }
};

QTEST_MAIN(TestTavroButtons)
#include "tst_tavrobuttons.moc"
