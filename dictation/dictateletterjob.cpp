/*
 * Does the work of a dictation that lies behind the window: it reads and checks the request in the
 * drop folder, makes the recording files, saves them, runs the converter and writes the result.
 * The request is held in request_ and later steps take their file names from it, so readRequest
 * and requestProblem belong before newLetter. In the same way saveRecordings belongs before
 * sendLetter, because it stores the body length that extends the converter's time limit. Steps
 * that touch the window are passed in as callbacks, and progress and failures are written to the
 * log.
 */
#include "dictation/dictateletterjob.h"

#include "core/log.h"
#include "core/waits.h"
#include "platform/audio/wavfile.h"
#include "platform/db/practicetables.h"
#include "platform/os/dropfolder.h"
#include "platform/os/eventwait.h"
#include "platform/text/ansitext.h"
#include "platform/ui/prompts.h"

#include <fcntl.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace wk::dictation {
namespace {

const QString kCloseQuestion = QStringLiteral("Are you sure you want to close dictation ?");
const QString kRequestFile = QStringLiteral("dictateme.msg");
const QString kResultFile = QStringLiteral("dictateme.ok");
// The converter's output when it converted nothing.
constexpr qint64 kNoConversionSize = 5035;
// The show state asked of the converter's window: minimised.
constexpr std::uint16_t kShowConverterMinimised = 2;

QString reasonOf(const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
}

}  // namespace

// Turns the request's lines into fields by position. lineAt counts from 1 while lines[] counts
// from 0, so lines[5] is the sixth line. A request of five lines gets "NONE" as its bureau and the
// secretary as its method; a sixth line that is present but empty stays empty, which methodChoice
// treats like "NONE".
DictationRequest requestFromLines(const QStringList& lines) {
    DictationRequest r;
    r.patient = text::lineAt(lines, 1);
    r.author = text::lineAt(lines, 2);
    r.notesFileName = text::lineAt(lines, 3);
    r.bodyFileName = text::lineAt(lines, 4);
    r.wmaFileName = text::lineAt(lines, 5);
    r.bureau = lines.size() >= 6 ? lines[5] : QStringLiteral("NONE");
    r.method = lines.size() >= 7 ? lines[6] : kSecretaryMethod;
    return r;
}

QString fileNameProblem(const QString& name) {
    return os::requestedNameProblem(name);
}

// The secretary is offered in each case, and the bureau is added and preselected when the request
// names one. A request for the secretary's method then moves the choice back to 0. With a bureau
// and another method the result is two entries with index 1; without a bureau it is one entry with
// index 0, whatever method was asked for.
MethodChoice methodChoice(const DictationRequest& request) {
    MethodChoice choice{{kSecretaryMethod}, 0};
    if (!request.bureau.isEmpty() && request.bureau != QLatin1String("NONE")) {
        choice.methods.append(kBureauMethod);
        choice.current = 1;
    }
    if (request.method == kSecretaryMethod) {
        choice.current = 0;
    }
    return choice;
}

// The result has six lines without labels, so their order is the format: author, comments, letter
// type, body length, the word COMPLETED and the method. A line break inside a typed field would
// shift the lines after it.
QStringList resultLines(const LetterDetails& details, const QString& bodyLength) {
    // Typed text keeps no control characters: each field stays one line of the result.
    return {text::typedLine(details.author),     text::typedLine(details.comments),
            text::typedLine(details.letterType), bodyLength,
            QStringLiteral("COMPLETED"),         text::typedLine(details.method)};
}

DictateLetterJob::DictateLetterJob(Services services) : services_(std::move(services)) {}

// ---- the request ----

void DictateLetterJob::shown() {
    services_.log(QStringLiteral("DICTATION - Dictation screen displayed"));
}

bool DictateLetterJob::readRequest() {
    try {
        const QStringList lines = text::readLines(os::dropPath(kRequestFile));
        services_.log(QStringLiteral("DICTATION - opened dictateme.msg"));
        request_ = requestFromLines(lines);
        services_.log(QStringLiteral("DICTATION - read dictateme.msg"));
        services_.log(QStringLiteral("DICTATION - closed dictateme.msg"));
        return true;
    } catch (const std::exception& e) {
        // Emptying the request keeps the file names of an earlier letter from being used after a
        // failed read.
        request_ = DictationRequest{};
        services_.log(QStringLiteral("DICTATION - ERROR - dictateme.msg could not be read: ") +
                      reasonOf(e));
        return false;
    }
}

void DictateLetterJob::deleteRequest() {
    os::dropRequestDelete(kRequestFile);
    services_.log(QStringLiteral("DICTATION - deleted dictateme.msg"));
}

// Returns an empty string when the request can be used, otherwise a sentence for the user. Each
// name is checked by itself first and then against the other two.
QString DictateLetterJob::requestProblem() const {
    const QList<std::pair<QString, QString>> names = {
        {QStringLiteral("instructions recording"), request_.notesFileName},
        {QStringLiteral("letter recording"), request_.bodyFileName},
        {QStringLiteral("compressed letter"), request_.wmaFileName}};
    // The drop folder's rule for names a request gives: never a file the site or Watchkeep
    // keeps there (the template, the tables, the converter, the logs, a request or result),
    // nor a link leading out of the folder or anything but a regular file.
    for (const auto& [role, name] : names) {
        if (const QString problem = os::requestedFileProblem(name); !problem.isEmpty()) {
            services_.log(
                QStringLiteral("DICTATION - ERROR - request refused, file name not allowed: ") +
                name);
            return QStringLiteral("The dictation request cannot be used: for the %1 %2.")
                .arg(role, problem);
        }
    }
    const QStringList requested = {request_.notesFileName, request_.bodyFileName,
                                   request_.wmaFileName};
    const auto same = [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    };
    // The three files must differ. The template is copied over both recordings, and sendLetter
    // deletes the compressed file's name before converting, so a shared name would destroy a
    // recording. Case is ignored: "Letter.wav" and "letter.WAV" clash.
    if (same(request_.notesFileName, request_.bodyFileName) ||
        same(request_.wmaFileName, request_.bodyFileName) ||
        same(request_.wmaFileName, request_.notesFileName)) {
        services_.log(QStringLiteral("DICTATION - ERROR - request refused, file names clash: ") +
                      requested.join(QStringLiteral(", ")));
        return QStringLiteral(
            "The dictation request cannot be used: it names the same file twice for its "
            "recordings.");
    }
    return {};
}

void DictateLetterJob::preparationFailed(const QString& reason) {
    services_.log(QStringLiteral("DICTATION - ERROR - ") + reason);
}

// ---- the tables ----

void DictateLetterJob::logTableWarnings(const db::ParadoxTable& table) {
    // What was noticed when the table was opened (a header without a code page, say).
    for (const QString& warning : table.warnings()) {
        services_.log(QStringLiteral("DICTATION - WARNING - ") + warning);
    }
}

QStringList DictateLetterJob::openSpecialists(const std::function<void()>& recordChanged) {
    // The old table and record are dropped first, so that a failure to open leaves none behind for
    // specialistUsesXoVox to read.
    specialists_.reset();
    specialistRecord_ = -1;
    specialists_ = db::ParadoxTable::open(os::dropPath(db::kSpecialistTable));
    logTableWarnings(*specialists_);
    specialists_->requireFields(db::specialistFields());
    // Opening rests the table on its first record.
    specialistRecord_ = specialists_->recordCount() > 0 ? 0 : -1;
    // The callback is called directly here because the record was set without setSpecialistRecord.
    // It runs for an empty table as well, with the record at -1.
    recordChanged();

    QStringList active;
    if (!request_.author.isEmpty()) {
        // An author who is not in the table leaves it on the first record. In this branch the
        // returned list stays empty, since the caller shows the requested name.
        const int found = specialists_->findRecord(QStringLiteral("Specialist"), request_.author);
        if (found >= 0) {
            setSpecialistRecord(found, recordChanged);
        }
    } else {
        // Each step moves the current record, so the callback follows along. With three records it
        // has already run for record 0 and now runs for 1 and 2, and the table is left on the last
        // one. Inactive specialists are visited but not listed.
        for (int r = 0; r < specialists_->recordCount(); ++r) {
            setSpecialistRecord(r, recordChanged);
            if (!specialists_->isTrue(r, QStringLiteral("Inactive"))) {
                active.append(specialists_->text(r, QStringLiteral("Specialist")));
            }
        }
    }
    return active;
}

void DictateLetterJob::setSpecialistRecord(int record, const std::function<void()>& recordChanged) {
    // The record is stored before the callback, which reads it through specialistUsesXoVox.
    // Setting the same record again calls nothing.
    if (record != specialistRecord_) {
        specialistRecord_ = record;
        recordChanged();
    }
}

// Without an open table or a current record the answer is false, so the callback can ask at such
// times too.
bool DictateLetterJob::specialistUsesXoVox() const {
    return specialists_ && specialistRecord_ >= 0 &&
           specialists_->isTrue(specialistRecord_, QStringLiteral("VavadevEnabled"));
}

// The table stays open in letterTypes_ until closeTables or the next call replaces it.
QStringList DictateLetterJob::letterTypeLines() {
    letterTypes_.reset();
    letterTypes_ = db::ParadoxTable::open(os::dropPath(db::kLetterTypeTable));
    logTableWarnings(*letterTypes_);
    return db::letterTypeLines(*letterTypes_);
}

void DictateLetterJob::letterTypesLoaded() {
    services_.log(QStringLiteral("DICTATION - list of types of letter loaded -ok"));
}

void DictateLetterJob::closeTables() {
    specialists_.reset();
    specialistRecord_ = -1;
    letterTypes_.reset();
}

// ---- the letter ----

void DictateLetterJob::copyFile(const QString& source, const QString& target) {
    // Neither end is followed through a link or waited on as a FIFO.
    const int inFd = os::openRegularFile(source, O_RDONLY);
    QFile in;
    // The source is opened and measured before the target, so a missing or empty source leaves the
    // target untouched. Once open() succeeds, the QFile owns the descriptor and closes it; if
    // open() fails, it has to be closed by hand.
    if (inFd < 0 || !in.open(inFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) ||
        in.size() <= 0) {
        if (inFd >= 0 && !in.isOpen()) {
            ::close(inFd);
        }
        return;
    }
    // Failures in this method are not thrown. newLetter notices them by comparing the size of the
    // target with that of the template.
    const int outFd = os::openRegularFile(target, O_WRONLY | O_CREAT | O_TRUNC);
    if (outFd < 0) {
        services_.log(QStringLiteral("DICTATION - ERROR - %1 not written: %2")
                          .arg(QFileInfo(target).fileName(),
                               errno == ELOOP ? QStringLiteral("it is a link")
                                              : QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    QFile out;
    if (!out.open(outFd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(outFd);
        return;
    }
    char block[4096];
    for (;;) {
        // A template of 10000 bytes is copied in blocks of 4096, 4096 and 1808 bytes; the read
        // after that returns 0 and ends the loop.
        const qint64 got = in.read(block, sizeof block);
        if (got <= 0) {
            break;
        }
        const qint64 put = out.write(block, got);
        // The window keeps repainting during a long copy: one pass of pending events.
        services_.clock->pause(0);
        // A short write ends the copy and leaves a file smaller than the template.
        if (put < got) {
            break;
        }
    }
}

// Checks the template, copies it over both recordings and then opens the players on the copies. A
// fault found on the way is thrown as an exception, so openPlayers runs when both files are in
// place.
void DictateLetterJob::newLetter(
    const std::function<void(const QString& notesPath, const QString& bodyPath)>& openPlayers) {
    services_.log(QStringLiteral("DICTATION - NewLetter procedure called"));
    const QString empty = os::dropPath(QStringLiteral("empty.wav"));
    const QFileInfo recordingTemplate(empty);
    if (!recordingTemplate.isFile() || recordingTemplate.size() <= 0) {
        throw std::runtime_error("the recording template \"empty.wav\" is missing or empty");
    }
    // The template is checked as the template: a fault in it is said by its own name (not
    // as the recordings' made from it, nor by a path of this machine), and sound in it,
    // which would start every recording, is logged.
    try {
        // Sound in the template is logged but does not stop the letter: 1500 ms appear as 1.5 s in
        // the log.
        if (const qint64 ms = audio::templateSoundMs(empty); ms > 0) {
            services_.log(QStringLiteral("DICTATION - WARNING - the recording template "
                                         "empty.wav holds %1 s of sound: every recording "
                                         "starts with it")
                              .arg(double(ms) / 1000.0, 0, 'f', 1));
        }
    } catch (const audio::AudioError& e) {
        throw std::runtime_error(QStringLiteral("the recording template \"empty.wav\" cannot "
                                                "be recorded into (%1)")
                                     .arg(reasonOf(e).replace(empty, QStringLiteral("empty.wav")))
                                     .toStdString());
    }
    const QString bodyPath = os::dropPath(request_.bodyFileName);
    const QString notesPath = os::dropPath(request_.notesFileName);
    copyFile(empty, bodyPath);
    copyFile(empty, notesPath);
    // copyFile has closed its files by now, so the sizes on disk are final. The sizes are
    // compared, not the contents.
    for (const QString& path : {bodyPath, notesPath}) {
        if (QFileInfo(path).size() != recordingTemplate.size()) {
            throw std::runtime_error(
                QStringLiteral("the recording \"%1\" could not be made from \"empty.wav\"")
                    .arg(QFileInfo(path).fileName())
                    .toStdString());
        }
    }
    openPlayers(notesPath, bodyPath);
    services_.log(QStringLiteral("DICTATION - NewLetter procedure ended"));
}

// ---- OK ----

void DictateLetterJob::okPressed() {
    services_.log(QStringLiteral("DICTATION - OK button pressed"));
}

// Gives a recording two chances. A failed stop is logged and saving is tried all the same; if
// saving fails, stop and save are tried once more, and an exception from either of them then
// counts as the failure. The player's name is used for the log.
bool DictateLetterJob::saveRecording(audio::Recorder& recorder, const QString& playerName) {
    try {
        recorder.stop();
    } catch (const std::exception&) {
        services_.log(QStringLiteral("DICTATION - exception stopping ") + playerName);
    }
    try {
        recorder.save();
        return true;
    } catch (const std::exception&) {
        services_.log(QStringLiteral("DICTATION - exception saving ") + playerName);
    }
    try {
        recorder.stop();
        recorder.save();
        return true;
    } catch (const std::exception& e) {
        services_.log(QStringLiteral("DICTATION - ERROR - %1 could not be saved: %2")
                          .arg(playerName, reasonOf(e)));
        return false;
    }
}

std::optional<QString> DictateLetterJob::saveRecordings(audio::Recorder& body,
                                                        audio::Recorder& notes) {
    QString bodyLength = QStringLiteral("0");
    // The body goes first, and if it cannot be saved the notes are not tried. A value is returned
    // when both are saved; the caller may run all of this again after a failure.
    const bool bodySaved = saveRecording(body, QStringLiteral("mediaplayer2"));
    bool notesSaved = false;
    if (bodySaved) {
        try {
            // The length has to be read while the player is open, since the caller closes both
            // players next. A length that cannot be read is reported as "0" and does not hold the
            // letter back.
            bodyLengthMs_ = body.lengthMs();
            bodyLength = QString::number(bodyLengthMs_);
        } catch (const std::exception&) {
            services_.log(QStringLiteral("DICTATION - exception getting length of mediaplayer2"));
            // No earlier letter's length may lengthen this converter's time limit.
            bodyLengthMs_ = 0;
            bodyLength = QStringLiteral("0");
        }
        notesSaved = saveRecording(notes, QStringLiteral("mediaplayer1"));
    }
    if (!bodySaved || !notesSaved) {
        services_.log(QStringLiteral("DICTATION - ERROR - recordings not saved, nothing sent"));
        return std::nullopt;
    }
    return bodyLength;
}

void DictateLetterJob::closeSavedPlayers(const std::function<void()>& closeBody,
                                         const std::function<void()>& closeNotes) {
    // The body is closed before the notes, and each has its own try, so a failure with one does
    // not keep the other open.
    const std::pair<const std::function<void()>*, QString> players[] = {
        {&closeBody, QStringLiteral("mediaplayer2")},
        {&closeNotes, QStringLiteral("mediaplayer1")}};
    for (const auto& [close, name] : players) {
        try {
            (*close)();
        } catch (const std::exception&) {
            services_.log(QStringLiteral("DICTATION - exception closing ") + name);
        }
    }
    services_.log(QStringLiteral("DICTATION - Media Player controls saved and closed"));
}

// Both file names stand in quotes, so a name with a blank stays one argument. The line has the
// form <folder>WAV2WMA.exe "<folder>body" "<folder>compressed".
QString DictateLetterJob::converterCommandLine() const {
    const QString folder = QString::fromUtf16(os::kWindowsDropFolder);
    return folder + QStringLiteral("WAV2WMA.exe ") + QLatin1Char('"') + folder +
           request_.bodyFileName + QStringLiteral("\" \"") + folder + request_.wmaFileName +
           QLatin1Char('"');
}

void DictateLetterJob::sendLetter(const std::function<LetterDetails()>& details,
                                  const QString& bodyLength,
                                  const std::function<void()>& beforeRetry) {
    // Converts the body, with one retry, and then writes the result. Apart from ApplicationEnding,
    // exceptions end in the log here, so the caller carries on as after a success.
    try {
        services_.log(QStringLiteral("DICTATION - WAV2WMA.EXE run"));
        const QString commandLine = converterCommandLine();
        const QString wma = request_.wmaFileName;
        // A file of that name from before must not pass for this conversion.
        os::dropFileDelete(wma);
        // What the converter (or Wine) said follows each failure line.
        const QString area = QStringLiteral("DICTATION - ");
        const QString program = QStringLiteral("WAV2WMA.EXE");
        os::ProgramOutcome outcome;
        runConverter(commandLine, &outcome);
        const QFileInfo first(os::dropPath(wma));
        // Success is judged by the file and not by the converter's return code: it must exist and
        // must not have the size of an output without a conversion.
        if (first.isFile() && first.size() != kNoConversionSize) {
            services_.log(QStringLiteral("DICTATION - WAV2WMA.EXE completed OK"));
        } else {
            services_.log(QStringLiteral(
                "DICTATION - WAV2WMA.EXE FAILED - no WMA file created !! - retrying....."));
            logErrorOutput(services_, area, program, outcome);
            // The window uses this step to close its players again before the second run. An
            // exception from it goes to the catch below, and then no result is written.
            beforeRetry();
            os::dropFileDelete(wma);
            runConverter(commandLine, &outcome);
            if (!os::dropFileExists(wma)) {
                services_.log(QStringLiteral(
                    "DICTATION - WAV2WMA.EXE FAILED AGAIN !!- no WMA file created."));
                logErrorOutput(services_, area, program, outcome);
            }
        }
        // This runs whether or not the second attempt left a file; a failed conversion shows in
        // the log. The details are fetched here, after the wait.
        writeResult(details(), bodyLength);
    } catch (const ApplicationEnding&) {
        throw;
    } catch (const std::exception& e) {
        services_.log(QStringLiteral("DICTATION - ERROR - ") + reasonOf(e));
    }
}

// Runs the converter once and returns true if it ended by itself with code 0. The reason is filled
// in when the program was not stopped for taking too long.
bool DictateLetterJob::runConverter(const QString& commandLine, os::ProgramOutcome* reason) {
    // The time allowed grows with the dictation: a body of 90 seconds adds 90000 ms to the base. A
    // negative length adds nothing.
    const qint64 limit = converterBaseLimitMs_ + std::max<qint64>(0, bodyLengthMs_);
    // A hang is measured in real time, whatever the services' clock says.
    QElapsedTimer clock;
    clock.start();
    QTimer wake;  // makes the wait look at the clock now and then
    // Without regular events the wait could go on without testing the limit; a tick each 250 ms
    // lets an overrun be noticed soon after it happens.
    wake.start(250);
    os::ProgramOutcome outcome;
    std::uint32_t rc = 0;
    {
        // While this is held, converting() reports that the converter is at work.
        const os::BusyScope busy(converting_);
        rc = runAndWaitOrStop(
            services_, commandLine, kShowConverterMinimised, os::windowsDropPath({}),
            [&clock, limit] { return clock.elapsed() >= limit; }, &outcome);
    }
    if (outcome.abandoned) {
        services_.log(
            QStringLiteral("DICTATION - ERROR - WAV2WMA.EXE still running after %1 seconds - "
                           "stopped")
                .arg(limit / 1000));
        // What it wrote so far is no conversion.
        os::dropFileDelete(request_.wmaFileName);
        return false;
    }
    if (reason) {
        *reason = outcome;
    }
    return rc == 0;
}

void DictateLetterJob::writeResult(const LetterDetails& details, const QString& bodyLength) {
    // The file error is rethrown with the name of the result file in front, and sendLetter writes
    // that text to the log.
    try {
        text::writeLines(os::dropPath(kResultFile), resultLines(details, bodyLength));
    } catch (const text::TextFileError& e) {
        throw std::runtime_error("dictateme.ok cannot be written: " + std::string(e.what()));
    }
    services_.log(QStringLiteral("DICTATION - dictateme.ok opened"));
    services_.log(QStringLiteral("DICTATION - dictateme.ok written"));
    services_.log(QStringLiteral("DICTATION - dictateme.ok closed"));
}

// ---- closing ----

bool DictateLetterJob::confirmClose(QWidget* owner) const {
    return services_.prompts->confirm(owner, kCloseQuestion);
}

void DictateLetterJob::closed() {
    // Releasing the tables also sets the record back to -1, so specialistUsesXoVox answers false
    // until the next request opens them.
    closeTables();
    services_.log(QStringLiteral("DICTATION - DictateLetter screen closed"));
}

bool DictateLetterJob::saveAtSessionEnd(audio::Recorder& recorder, const QString& name) {
    // Returns true when the recorder was closed here with its working store kept, and false when
    // the file was saved and the caller still has to close the player. Unlike saveRecording, it
    // does not try a second time.
    try {
        recorder.stop();
        recorder.save();
        services_.log(QStringLiteral("DICTATION - session ended - %1 saved").arg(name));
    } catch (const std::exception& e) {
        // The working store still holds it: kept, the next start puts it back.
        services_.log(
            QStringLiteral("DICTATION - ERROR - session ended - %1 could not be saved, kept "
                           "for the next start: %2")
                .arg(name, reasonOf(e)));
        recorder.closeKeepingStore();
        return true;
    }
    // The names are compared without regard to case, so a recording "Body.WAV" is matched by an
    // entry "body.wav".
    if (tidyUpFiles().contains(name, Qt::CaseInsensitive)) {
        // The tidy-up about to run removes files of this name: the store keeps a copy.
        recorder.closeKeepingStore();
        return true;
    }
    return false;
}

void DictateLetterJob::soundFailed(const QString& what) {
    services_.log(QStringLiteral("DICTATION - ERROR - sound: ") + what);
}

}  // namespace wk::dictation
