#pragma once

// The transcription request: "transcribeme.msg" asks for a dictated letter to be opened
// for typing. The body recording is converted from WMA to WAV by one of the practice's
// converters, the transcription program is run on it, and "transcribeme.ok" says "OK".

#include "core/services.h"

#include <QString>
#include <functional>

namespace wk {

// Serves "transcribeme.msg" (it exists when this is called). Failures the request's
// protocol reports as a failure of the tick are thrown.
void serveTranscription(const Services& services, const std::function<void()>& minimise);

// The command lines, exactly as the practice's programs expect them.
QString switchSetupCommandLine();
QString switchConvertCommandLine();
QString wma2wavCommandLine();
QString transcribeCommandLine(const QString& line1);

}  // namespace wk
