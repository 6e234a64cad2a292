#pragma once

// The database-engine step of start-up, before any window: the engine the dictation
// window's tables need must be usable, or the program says where its files belong and
// ends.

#include "platform/ui/prompts.h"

#include <QString>

class TBDE32 {
public:
    // Checks the engine; shows "Please put BDE files in ..." when it is missing.
    explicit TBDE32(wk::ui::Prompts& prompts);
    bool Registered() const { return registered_; }

    static QString MissingEngineMessage();

private:
    bool registered_ = false;
};
