#pragma once

// Every message box of the program goes through a Prompts object, handed to the windows
// with the rest of their services: the real one shows message boxes, a test's answers
// them without a person.

#include <QString>
#include <memory>

class QWidget;

namespace wk::ui {

enum class PromptKind { Information, Warning, Error, Question };
enum class Answer { Ok, Cancel, Yes, No };
enum class Buttons { Ok, OkCancel, YesNo };

struct Prompt {
    PromptKind kind;
    QString title;
    QString text;
    Buttons buttons;
};

class Prompts {
public:
    virtual ~Prompts() = default;
    // Shows the prompt modally over 'parent' and returns the button pressed.
    virtual Answer ask(QWidget* parent, const Prompt& prompt) = 0;

    // Shorthands.
    void inform(QWidget* parent, const QString& text);
    void warn(QWidget* parent, const QString& text);
    bool confirm(QWidget* parent, const QString& text);  // Yes/No question; true for Yes
};

// Real message boxes.
std::shared_ptr<Prompts> messageBoxes();

}  // namespace wk::ui
