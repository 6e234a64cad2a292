/*
 * Probes for the database engine once, at construction; a missing engine is reported without
 * throwing, leaving Registered() false.
 */
#include "core/BDE32.h"

#include "platform/db/paradoxengine.h"
#include "platform/ui/prompts.h"

#include <QCoreApplication>

QString TBDE32::MissingEngineMessage() {
    // applicationDirPath() needs an existing QCoreApplication.
    return QStringLiteral("Please put BDE files in ") + QCoreApplication::applicationDirPath() +
           QStringLiteral("/BDE");
}

TBDE32::TBDE32(wk::ui::Prompts& prompts) {
    registered_ = wk::db::paradoxEngineAvailable();
    if (!registered_) {
        prompts.inform(nullptr, MissingEngineMessage());
    }
}
