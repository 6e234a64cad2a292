#pragma once

// Every message box of the program goes through here, so that tests can answer them
// without a person: a test installs a responder, which sees each prompt and gives the
// button that was "pressed".

#include <QString>
#include <functional>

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

using Responder = std::function<Answer(const Prompt&)>;

// Shows the prompt modally (or asks the responder) and returns the button pressed.
Answer ask(QWidget* parent, const Prompt& prompt);

// Shorthands.
void inform(QWidget* parent, const QString& text);
void warn(QWidget* parent, const QString& text);
bool confirm(QWidget* parent, const QString& text);  // Yes/No question; true for Yes

// Replaces the real message boxes; an empty responder brings them back.
void setResponder(Responder responder);

}  // namespace wk::ui
