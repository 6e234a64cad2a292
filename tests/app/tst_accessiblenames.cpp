// Every window as a screen reader meets it: each showing control has a name a person would
// say, and each field is tied to the label that says what it holds.

#include "capture/Handwriting.h"
#include "capture/VideoCapture.h"
#include "core/Watchkeep1.h"
#include "core/log.h"
#include "scanning/ScanPhoto.h"
#include "scanning/configscan.h"
#include "scanning/newscan.h"
#include "tests/dictation/dictationfixture.h"
#include "tests/support/testsupport.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

using wk::test::DropFolder;
using wk::test::TestServices;

namespace {

// Controls a person operates: each needs a name.
bool operated(QAccessible::Role role) {
    // Roles not listed here, such as labels and plain panes, answer false: walk() asks no name of
    // them but still goes down into them.
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::SpinBox:
        case QAccessible::Slider:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::PageTab:
        case QAccessible::Tree:
        case QAccessible::List:
            return true;
        default:
            return false;
    }
}

// Controls that hold what the user types or picks: each needs its label.
bool field(QAccessible::Role role) {
    // These three roles are also in operated(), so a field passes through both checks in walk():
    // it must have a speakable name and a label. The same answer keeps walk() from going into the
    // field's own parts.
    return role == QAccessible::EditableText || role == QAccessible::ComboBox ||
           role == QAccessible::SpinBox;
}

// Builds the text that leads a fault line, "parent/control (role N)". An object without an object
// name is given by its class instead, so an unnamed line edit directly in an unnamed QWidget reads
// "QWidget/QLineEdit (role 42)". An interface need not have a QObject behind it; then only the
// role is left.
QString describe(QAccessibleInterface* iface) {
    const QObject* object = iface->object();
    QString name = object ? object->objectName() : QString();
    if (name.isEmpty() && object) {
        name = QString::fromLatin1(object->metaObject()->className());
    }
    if (const QObject* parent = object ? object->parent() : nullptr) {
        name =
            (parent->objectName().isEmpty() ? QString::fromLatin1(parent->metaObject()->className())
                                            : parent->objectName()) +
            QLatin1Char('/') + name;
    }
    return name + QStringLiteral(" (role %1)").arg(int(iface->role()));
}

// Walks the showing part of the tree below 'iface' and lists what a screen reader could
// not say.
void walk(QAccessibleInterface* iface, QStringList& faults, QStringList& names) {
    // Goes depth first with the same two lists handed down, so a button's name is compared with
    // names met anywhere earlier in the window, not just among its neighbours. The interface
    // passed in is not itself checked, only what lies below it.
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        // Skipping an invisible child skips its whole subtree too, so controls on a hidden page or
        // panel are neither checked nor counted among the names.
        if (!child || child->state().invisible) {
            continue;
        }
        const QAccessible::Role role = child->role();
        QString name = child->text(QAccessible::Name).trimmed();
        // On Linux Qt gives a combo box its text as name; a screen reader says its label
        // (the labelled-by relation) or the name set on it.
        if (role == QAccessible::ComboBox) {
            // A name set on the widget wins, then the name of the first label tied to it. With
            // neither, the name becomes empty and the letter count below reports it, whatever
            // entry the box shows at the moment.
            const auto* widget = qobject_cast<const QWidget*>(child->object());
            const auto labels = child->relations(QAccessible::Label);
            name = widget && !widget->accessibleName().isEmpty() ? widget->accessibleName()
                   : labels.isEmpty()                            ? QString()
                                      : labels.first().first->text(QAccessible::Name);
        }
        if (operated(role)) {
            // A picture's stand-in ("●", ".", "O") is no name a person would say.
            qsizetype letters = 0;
            // Two letters are the least that pass: "●" and "." count 0 and "O" counts 1, so all
            // three are faults, while "OK" counts 2 and is accepted.
            for (const QChar c : name) {
                letters += c.isLetter() ? 1 : 0;
            }
            // The order matters: a nameless control is reported as that and its text never enters
            // the list, so two nameless buttons are not also called twins. Only a push button is
            // tested for a repeated name, but against the accepted names of all earlier operated
            // controls, tick boxes and fields included.
            if (letters < 2) {
                faults.append(describe(child) + QStringLiteral(": no name (\"%1\")").arg(name));
            } else if (role == QAccessible::PushButton && names.contains(name)) {
                // Two buttons of one name cannot be told apart by ear.
                faults.append(describe(child) + QStringLiteral(": name \"%1\" twice").arg(name));
            } else {
                names.append(name);
            }
        }
        // Checked apart from the name, so one field can add two faults: no name and no label.
        if (field(role)) {
            const auto* widget = qobject_cast<const QWidget*>(child->object());
            // A field without a drawn label carries its name itself.
            const bool namedItself = widget && !widget->accessibleName().isEmpty();
            // Qt reports a buddy label as this field's Label relation (AT-SPI: labelled-by).
            if (child->relations(QAccessible::Label).isEmpty() && !namedItself) {
                faults.append(describe(child) + QStringLiteral(": no label"));
            }
        }
        // The parts of a field (a combo box's list and line) are the field's own.
        if (!field(role)) {
            // Panes and other controls that are not fields are entered even when they had a fault
            // themselves, so one run lists the faults of the whole window.
            walk(child, faults, names);
        }
    }
}

using WindowMaker = std::function<std::unique_ptr<QWidget>(const DropFolder&, TestServices&)>;

}  // namespace

// QTest keeps row values by their meta type, so a maker can be a data column only once its type is
// declared. The macro specialises a Qt template and therefore has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(WindowMaker)

class TestAccessibleNames : public QObject {
    Q_OBJECT
    // Settings of this test program's own: the test programs run side by side.
    QTemporaryDir settingsDir_;
private slots:
    // Runs once before the first test. The path has to be set before a window opens its settings,
    // because QSettings::setPath() does not touch settings objects that already exist.
    void initTestCase() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
        wk::ActivityLog::instance().setEnabled(true);
    }

    // QTest calls the slot ending in _data first and then runs the test of that name once per row.
    // Both tests share one table, so a window added to windows() is checked for names and for cut
    // captions alike.
    void everyShowingControlHasANameAndEveryFieldItsLabel_data() { windows(); }
    void designedCaptionsShowWhole_data() { windows(); }

    // No caption is cut off: labels, tick boxes, choices, buttons and the chosen entry of
    // a list show all their text at this screen's size and scale.
    void designedCaptionsShowWhole() {
        QFETCH(WindowMaker, make);
        // The window is declared after the folder and the services it was made with, so it is
        // destroyed before them, also when a failed check returns early.
        DropFolder drop;
        TestServices services(TestServices::Time::Instant, wk::ui::Answer::Ok);
        std::unique_ptr<QWidget> window = make(drop, services);
        window->show();
        // Sizes mean something only once the layouts have run, so the measuring waits for the
        // window to be exposed and then lets events run for another 50 ms.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(50);
        QStringList cut;
        // Finds descendants at every depth. isVisible() is also false for a widget whose parent is
        // hidden, so pages not on show are left out.
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisible()) {
                continue;
            }
            // Measured with the widget's own font, since a caption may be set in another font than
            // the window's.
            const QFontMetrics metrics(w->font());
            // Wrapped and rich text are left out because a single line's width says nothing about
            // the room they need. For the rest, '&' marks are not counted as drawn letters, and
            // one pixel is forgiven: a text 80 wide passes in a room of 79 and fails in one of 78.
            if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap() &&
                                                        label->textFormat() != Qt::RichText &&
                                                        !label->text().isEmpty()) {
                const QRect room = label->contentsRect();
                const QSize needed = metrics.size(Qt::TextShowMnemonic, label->text());
                // Across whole; up and down at least the letters' body (a descender may touch).
                if (needed.width() > room.width() + 1 || metrics.ascent() > room.height() + 1) {
                    cut.append(QStringLiteral("label \"%1\"").arg(label->text()));
                }
            } else if (auto* box = qobject_cast<QCheckBox*>(w); box) {
                // The size hint comes from the style and covers the tick mark, the gap and the
                // text together, so only the width has to be compared. Choices are treated the
                // same way below.
                if (box->width() < box->sizeHint().width()) {
                    cut.append(QStringLiteral("tick box \"%1\"").arg(box->text()));
                }
            } else if (auto* radio = qobject_cast<QRadioButton*>(w); radio) {
                if (radio->width() < radio->sizeHint().width()) {
                    cut.append(QStringLiteral("choice \"%1\"").arg(radio->text()));
                }
            } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->isEditable()) {
                // The style is asked for the part of the box where the text goes, without the
                // arrow. Editable boxes never get here.
                QStyleOptionComboBox option;
                option.initFrom(combo);
                const QRect field = combo->style()->subControlRect(
                    QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
                // Every entry is measured, not just the chosen one, because the user may choose
                // any of them and it then has to fit the same space.
                for (int i = 0; i < combo->count(); ++i) {
                    if (metrics.horizontalAdvance(combo->itemText(i)) > field.width() + 1) {
                        cut.append(QStringLiteral("list entry \"%1\"").arg(combo->itemText(i)));
                    }
                }
            } else if (auto* button = qobject_cast<QPushButton*>(w);
                       button && !button->text().isEmpty()) {
                // A '&' marks the shortcut letter and takes no room of its own, so it is removed
                // before measuring. An icon adds its width and a gap of 4: text of 70 with an icon
                // of 16 needs 90, so a button 90 wide passes and one of 89 is reported.
                const int needed =
                    metrics.horizontalAdvance(QString(button->text()).remove(QLatin1Char('&')));
                const int iconRoom = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
                if (needed + iconRoom > button->width()) {
                    cut.append(QStringLiteral("button \"%1\"").arg(button->text()));
                }
            }
        }
        // The cut captions are collected first and reported together, one on a line, so a failure
        // shows all that need room.
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        window->hide();
    }

private:
    // Not a slot, so QTest does not take it for a test. The makers only run inside the tests, each
    // with a fresh drop folder, and where a window needs a request they write it before making the
    // window.
    static void windows() {
        QTest::addColumn<WindowMaker>("make");
        QTest::newRow("main window") << WindowMaker([](const DropFolder&, TestServices& s) {
            return std::unique_ptr<QWidget>(new TWatchkeepForm(s.services(), {}));
        });
        QTest::newRow("scan document") << WindowMaker([](const DropFolder& drop, TestServices& s) {
            drop.writeRequest(QStringLiteral("scanme.msg"), {"Smith, John", "Letter"});
            return std::unique_ptr<QWidget>(makeNewScanForm(s.services()));
        });
        // The same form as in the row above, made with other request contents, so that the
        // controls it shows for a notification are looked at too.
        QTest::newRow("scan document, notification")
            << WindowMaker([](const DropFolder& drop, TestServices& s) {
                   drop.writeRequest(QStringLiteral("users.txt"), {"Dr Brown", "Mrs Grey"});
                   drop.writeRequest(QStringLiteral("scanme.msg"), {"Smith, John", "Patient:"});
                   return std::unique_ptr<QWidget>(makeNewScanForm(s.services()));
               });
        QTest::newRow("configure scanner") << WindowMaker([](const DropFolder&, TestServices&) {
            return std::unique_ptr<QWidget>(new TConfigScanForm);
        });
        QTest::newRow("scan photo") << WindowMaker([](const DropFolder& drop, TestServices& s) {
            drop.writeRequest(QStringLiteral("scanphotome.msg"), {"Smith, John", "Mole"});
            return std::unique_ptr<QWidget>(makeScanPhotoForm(s.services()));
        });
        QTest::newRow("video capture") << WindowMaker([](const DropFolder& drop, TestServices& s) {
            drop.writeRequest(QStringLiteral("captureme.msg"), {"Smith, John", "Skin"});
            return std::unique_ptr<QWidget>(makeVideoCaptureForm(s.services()));
        });
        // The page has to be in the folder before the window opens, since the request names it.
        // The window gets the path as the request's sender writes it, a Windows path, both for
        // loading and for saving.
        QTest::newRow("notes") << WindowMaker([](const DropFolder& drop, TestServices& s) {
            QImage page(400, 300, QImage::Format_RGB32);
            page.fill(Qt::white);
            page.save(drop.path(QStringLiteral("note.jpg")), "JPEG");
            drop.writeRequest(QStringLiteral("tabletme.msg"), {"note.jpg"});
            const QString note = QStringLiteral("c:\\corbeck\\note.jpg");
            return std::unique_ptr<QWidget>(
                wk::capture::makeHandwritingForm(s.services(), note, note));
        });
        QTest::newRow("dictation") << WindowMaker([](const DropFolder& drop, TestServices& s) {
            wk::test::writeSite(drop);
            drop.writeRequest(QStringLiteral("dictateme.msg"), wk::test::usualRequest());
            wk::test::FakeRecorders recorders;
            recorders.installOn(s.services());
            return std::unique_ptr<QWidget>(new TDictateLetterForm(s.services()));
        });
        // The usual dictation request with two more lines at its end, which gives the form's
        // bureau variant a row of its own.
        QTest::newRow("dictation, bureau")
            << WindowMaker([](const DropFolder& drop, TestServices& s) {
                   wk::test::writeSite(drop);
                   drop.writeRequest(QStringLiteral("dictateme.msg"),
                                     wk::test::usualRequest() + QStringList{"Bureau", "Bureau"});
                   wk::test::FakeRecorders recorders;
                   recorders.installOn(s.services());
                   return std::unique_ptr<QWidget>(new TDictateLetterForm(s.services()));
               });
    }

private slots:

    void everyShowingControlHasANameAndEveryFieldItsLabel() {
        QFETCH(WindowMaker, make);
        DropFolder drop;
        TestServices services(TestServices::Time::Instant, wk::ui::Answer::Ok);
        std::unique_ptr<QWidget> window = make(drop, services);
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(50);
        // The tree is asked for only after the window is showing, because walk() passes over
        // whatever is still invisible.
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.get());
        QVERIFY(root);
        QStringList faults;
        QStringList names;
        walk(root, faults, names);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        // The walk reached the window's controls (a tree it could not enter names nothing).
        QVERIFY2(names.size() >= 3, qPrintable(names.join(QLatin1Char('|'))));
        window->hide();
    }
};

// Makes the QApplication the windows need and runs the slots. The .moc include below is needed
// because a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(TestAccessibleNames)
#include "tst_accessiblenames.moc"
