/*
 * Checks how the lines of a photo request are split: the first line becomes the name and the rest
 * become the choices, in their order and with blanks kept. The data function supplies the rows and
 * the test runs once for each, comparing both parts of the result.
 */
#include "scanning/photorequest.h"

#include <QtTest>

using wk::scanning::photoRequestFromLines;

class TestPhotoRequest : public QObject {
    Q_OBJECT
private slots:
    void linesGiveNameAndChoices_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("choices");
        // No lines at all is valid input and gives an empty name and no choices.
        QTest::newRow("empty file") << QStringList{} << "" << QStringList{};
        QTest::newRow("name only") << QStringList{"Smith"} << "Smith" << QStringList{};
        QTest::newRow("choices in order, empty kept")
            << QStringList{"Smith", "Wound", "", "Rash"} << "Smith"
            << QStringList{"Wound", "", "Rash"};
    }
    void linesGiveNameAndChoices() {
        QFETCH(QStringList, lines);
        QFETCH(QString, name);
        QFETCH(QStringList, choices);
        const auto request = photoRequestFromLines(lines);
        QCOMPARE(request.name, name);
        QCOMPARE(request.choices, choices);
    }
};

QTEST_GUILESS_MAIN(TestPhotoRequest)
#include "tst_photorequest.moc"
