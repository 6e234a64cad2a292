/*
 * Asks the user through Qt message boxes. The shorthands inform, warn and confirm only fill in a
 * Prompt and pass it to the virtual ask, so another implementation gets them by overriding that
 * one method. MessageBoxes translates the kind and the buttons into Qt's values and the pressed
 * button back into an Answer; code elsewhere gets it through messageBoxes().
 */
#include "platform/ui/prompts.h"

#include <QApplication>
#include <QMessageBox>

namespace wk::ui {
namespace {

// Holds no state of its own, so one object can be shared by several windows.
class MessageBoxes final : public Prompts {
public:
    Answer ask(QWidget* parent, const Prompt& prompt) override {
        QMessageBox::Icon icon = QMessageBox::Information;
        switch (prompt.kind) {
            case PromptKind::Information:
                icon = QMessageBox::Information;
                break;
            case PromptKind::Warning:
                icon = QMessageBox::Warning;
                break;
            case PromptKind::Error:
                icon = QMessageBox::Critical;
                break;
            case PromptKind::Question:
                icon = QMessageBox::Question;
                break;
        }
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        if (prompt.buttons == Buttons::OkCancel) {
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
        } else if (prompt.buttons == Buttons::YesNo) {
            buttons = QMessageBox::Yes | QMessageBox::No;
        }
        // An empty title falls back to the application's display name; inform() relies on this.
        QMessageBox box(
            icon, prompt.title.isEmpty() ? QApplication::applicationDisplayName() : prompt.title,
            prompt.text, buttons, parent);
        // exec() runs an event loop of its own, so timers and other events of the program are
        // still handled before it returns.
        switch (box.exec()) {
            case QMessageBox::Yes:
                return Answer::Yes;
            case QMessageBox::No:
                return Answer::No;
            case QMessageBox::Cancel:
                return Answer::Cancel;
            default:
                return Answer::Ok;
        }
    }
};

}  // namespace

void Prompts::inform(QWidget* parent, const QString& text) {
    ask(parent, {PromptKind::Information, QString(), text, Buttons::Ok});
}

void Prompts::warn(QWidget* parent, const QString& text) {
    ask(parent, {PromptKind::Warning, QStringLiteral("Warning"), text, Buttons::Ok});
}

bool Prompts::confirm(QWidget* parent, const QString& text) {
    // Closing a Yes/No box with Escape counts as No in Qt, so only a deliberate Yes gives true.
    return ask(parent, {PromptKind::Question, QStringLiteral("Confirm"), text, Buttons::YesNo}) ==
           Answer::Yes;
}

std::shared_ptr<Prompts> messageBoxes() {
    return std::make_shared<MessageBoxes>();
}

}  // namespace wk::ui
