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
// The transcription line as designed: line 1 between double quotes, as it stands. This is
// the line a Windows transcription program gets (its own parsing of quotes is the
// practice's business).
QString windowsTranscribeCommandLine(const QString& line1);
// The same for a Linux transcription program: line 1 quoted by the Windows rules, so that
// it arrives as one argument whatever quotes it holds. Equal to the designed line for any
// line 1 without double quotes and without a trailing backslash.
QString transcribeCommandLine(const QString& line1);

}  // namespace wk
