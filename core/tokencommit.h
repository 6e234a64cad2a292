#pragma once

// The token commit: a result the practice system collects comes into being whole.
// Its lines go to KIND.tok, which is then renamed to KIND.ok, each step logged with the
// window's area word. A KIND.ok left from before is reported, removed and replaced.

#include "core/services.h"

#include <QString>
#include <QStringList>

namespace wk {

// Commits 'lines' as the result of request kind 'kind' ("scanme", "captureme"), logging
// with area word 'area' ("SCANNING", "CAPTURE"). Never throws: a failure ends the commit
// as the protocol says, with an ERROR line where the result could not be made.
void commitResult(const Services& services, const QString& kind, const QString& area,
                  const QStringList& lines);

}  // namespace wk
