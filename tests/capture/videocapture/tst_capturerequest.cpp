/*
 * Checks that captureRequestFromLines takes the first line as the name and the lines after it as
 * categories.
 */
#include "capture/capturerequest.h"

#include <QtTest>

using wk::capture::captureRequestFromLines;

class TestCaptureRequest : public QObject {
    Q_OBJECT
private slots:
    void linesGiveNameAndCategories_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("categories");
        // No lines at all must give an empty name and no categories.
        QTest::newRow("empty file") << QStringList{} << "" << QStringList{};
        QTest::newRow("name only") << QStringList{"Smith"} << "Smith" << QStringList{};
        // The blank line stays as an empty entry, so "Skin" remains third and does not move up.
        QTest::newRow("categories in order, empty kept")
            << QStringList{"Smith", "Colon", "", "Skin"} << "Smith"
            << QStringList{"Colon", "", "Skin"};
    }
    void linesGiveNameAndCategories() {
        QFETCH(QStringList, lines);
        QFETCH(QString, name);
        QFETCH(QStringList, categories);
        const auto request = captureRequestFromLines(lines);
        QCOMPARE(request.name, name);
        QCOMPARE(request.categories, categories);
    }
};

// Only strings are handled, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestCaptureRequest)
#include "tst_capturerequest.moc"
