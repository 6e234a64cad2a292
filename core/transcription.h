#pragma once

// The transcription request: "transcribeme.msg" asks for a dictated letter to be opened
// for typing. The body recording is converted from WMA to WAV by one of the practice's
// converters, the transcription program is run on it, and "transcribeme.ok" says "OK".

#include "core/services.h"

#include <QString>
#include <functional>
#include <stdexcept>
#include <utility>

namespace wk {

// Serves "transcribeme.msg" (it exists when this is called). Failures the request's
// protocol reports as a failure of the tick are thrown.
void serveTranscription(const Services& services, const std::function<void()>& minimise);

// Thrown by serveTranscription when the drop folder was deleted while the programs ran and
// is still missing at their end: the result is owed until the folder is there again.
class TranscriptionResultOwed : public std::runtime_error {
public:
    explicit TranscriptionResultOwed(QString takenAt)
        : std::runtime_error("drop folder deleted during a transcription"),
          takenAt_(std::move(takenAt)) {}
    // When the request was taken, hh:mm:ss, for the log.
    const QString& takenAt() const { return takenAt_; }

private:
    QString takenAt_;
};

// Settles an owed result once the drop folder exists again: says in its log that the
// folder was deleted under the transcription taken at 'takenAt', and writes
// "transcribeme.ok", unless a new request already waits there (that one gets its own).
// False while the folder is still missing.
bool settleOwedTranscription(const Services& services, const QString& takenAt);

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
