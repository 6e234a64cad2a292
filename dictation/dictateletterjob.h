#pragma once

// A dictated letter from its request to its result, without a window: reading and
// checking "dictateme.msg", the practice's tables (the specialists and the letter types),
// the recordings' files made from the template "empty.wav", saving the recordings,
// converting the body with "WAV2WMA.exe" and writing "dictateme.ok", and the activity
// log's lines. The dictation window drives it and shows its state.

#include "core/services.h"
#include "platform/audio/recorder.h"
#include "platform/db/paradoxtable.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace wk::dictation {

// The transcription methods offered.
inline const QString kSecretaryMethod = QStringLiteral("Secretary");
inline const QString kBureauMethod = QStringLiteral("Transcription Bureau");
inline const QString kXoVoxMethod = QStringLiteral("XoVox");

// What the request file asked for.
struct DictationRequest {
    QString patient;
    QString author;
    QString notesFileName;
    QString bodyFileName;
    QString wmaFileName;
    QString bureau = QStringLiteral("NONE");
    QString method = kSecretaryMethod;
};

// Reads "dictateme.msg" lines into a request (lines 1 to 5; 6 and 7 with their defaults
// when the file ends before them).
DictationRequest requestFromLines(const QStringList& lines);

// Empty when 'name' is a plain file name inside the drop folder; otherwise why not.
QString fileNameProblem(const QString& name);

// The methods a request offers (the secretary always, a bureau when it names one) and
// the one picked at first.
struct MethodChoice {
    QStringList methods;
    int current = 0;
};
MethodChoice methodChoice(const DictationRequest& request);

// What the result says about the letter, read from the window when the result is written.
struct LetterDetails {
    QString author;
    QString comments;
    QString letterType;
    QString method;
};

// The lines of "dictateme.ok".
QStringList resultLines(const LetterDetails& details, const QString& bodyLength);

class DictateLetterJob {
public:
    explicit DictateLetterJob(Services services);

    // A converter still running this long after it started (plus the body's length) is
    // taken to hang: it is stopped and counts as not having converted.
    void setConverterTimeLimit(qint64 baseMs) { converterBaseLimitMs_ = baseMs; }

    // ---- the request ----
    // The window is shown for a request.
    void shown();
    // Reads "dictateme.msg" into request(). False when it cannot be read: request() is
    // then empty, so nothing of an earlier request stands in for this one.
    bool readRequest();
    // Removes "dictateme.msg"; it has been read.
    void deleteRequest();
    // Empty when the request's three file names can be used; otherwise the reason, for
    // the user. A refusal is logged.
    QString requestProblem() const;
    const DictationRequest& request() const { return request_; }
    // The preparation stops: the reason is logged.
    void preparationFailed(const QString& reason);

    // ---- the tables ----
    // Opens the specialists' table, resting on its first record, then moves to the
    // request's author, or, when the request names none, through every record (ending
    // on the last). 'recordChanged' is called each time the current record changes, as a
    // data source's change event. Returns the names of the active specialists when the
    // request names no author, otherwise nothing. Throws when the table cannot be used.
    QStringList openSpecialists(const std::function<void()>& recordChanged);
    // Whether the current specialist dictates through XoVox.
    bool specialistUsesXoVox() const;
    // The letter types as outline lines (Level - 1 leading blanks before the
    // description). Throws when the table cannot be used.
    QStringList letterTypeLines();
    void letterTypesLoaded();
    // The tables are closed with the window.
    void closeTables();

    // ---- the letter ----
    // Makes both recordings' files from "empty.wav" and hands them to 'openPlayers'
    // (notes, body). Throws when the template is missing or a copy does not match it.
    void newLetter(
        const std::function<void(const QString& notesPath, const QString& bodyPath)>& openPlayers);
    // Copies a file a block at a time, the window repainting between blocks. Does
    // nothing when the source is missing or empty; stops at the first short write.
    void copyFile(const QString& source, const QString& target);

    // ---- OK ----
    void okPressed();
    // Saves the body, then the notes (each stopped, saved and tried once more). Returns
    // the body's length in ms as the result writes it, or nothing when a recording could
    // not be saved (nothing is to be sent then).
    std::optional<QString> saveRecordings(audio::Recorder& body, audio::Recorder& notes);
    // Closes the saved recordings' players, body first; a failure to close is logged.
    void closeSavedPlayers(const std::function<void()>& closeBody,
                           const std::function<void()>& closeNotes);
    // Converts the body to WMA (once more after 'beforeRetry' when no conversion came of
    // the first run) and writes "dictateme.ok" with the details read at that moment. A
    // failure is logged; the application's end is let through.
    void sendLetter(const std::function<LetterDetails()>& details, const QString& bodyLength,
                    const std::function<void()>& beforeRetry);
    // The converter runs.
    bool converting() const { return converting_; }
    QString converterCommandLine() const;

    // ---- closing ----
    // Asks the user whether dictation is to be closed.
    bool confirmClose(QWidget* owner) const;
    void closed();
    // The session ends with the dictation open: the recording of file 'name' is stopped
    // and saved. Returns true when the recorder was closed keeping its working store (it
    // could not be saved, or the tidy-up is about to remove its file): the next start puts
    // it back.
    bool saveAtSessionEnd(audio::Recorder& recorder, const QString& name);

    // The recorder reported a problem.
    void soundFailed(const QString& what);

private:
    bool saveRecording(audio::Recorder& recorder, const QString& playerName);
    // Runs the converter (stopped when it hangs); its outcome goes to *reason when given.
    bool runConverter(const QString& commandLine, os::ProgramOutcome* reason = nullptr);
    void writeResult(const LetterDetails& details, const QString& bodyLength);
    void setSpecialistRecord(int record, const std::function<void()>& recordChanged);
    void logTableWarnings(const db::ParadoxTable& table);

    Services services_;
    DictationRequest request_;
    std::optional<db::ParadoxTable> specialists_;
    int specialistRecord_ = -1;
    std::optional<db::ParadoxTable> letterTypes_;
    qint64 converterBaseLimitMs_ = 5 * 60 * 1000;
    qint64 bodyLengthMs_ = 0;
    bool converting_ = false;
};

}  // namespace wk::dictation
