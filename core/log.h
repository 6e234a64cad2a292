#pragma once

// The activity log: one time-stamped line per step, in a daily file of the drop folder
// ("Watchkeep_yyyy_mm_dd.log"), opened and closed for every line so others can read,
// copy or delete it between lines. Logging never fails visibly. Every window logs through
// writeLog(); the main window switches logging on at its first show.

#include <QDateTime>
#include <QString>
#include <functional>

namespace wk {

class ActivityLog {
public:
    static ActivityLog& instance();

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    // The clock read once per line; tests set their own.
    void setClock(std::function<QDateTime()> clock);

    void write(const QString& message);

    // Today's log file (the one the next line goes to), by its local path.
    QString currentFile() const;

    // The file a line written at 'when' goes to.
    static QString fileNameFor(const QDateTime& when);
    // The stamp, then the message in its printable form (platform/text/printable.h).
    static QString lineFor(const QDateTime& when, const QString& message);

private:
    ActivityLog();
    bool enabled_ = false;
    std::function<QDateTime()> clock_;
};

// Appends one line to the activity log (nothing while logging is off).
void writeLog(const QString& message);

// When the tidy-up runs: as monitoring starts, or as the program ends.
enum class TidyUpAt { Start, End };

// Deletes every drop-folder file the program knows, so that a run starts and ends with
// an empty exchange; each file deleted is logged with its age. At the start, a file
// written in the last two minutes (a request dropped, or a result not yet collected,
// while the program was down for a moment) is left, and the request served as usual;
// the pedal markers, which are the program's own, always go.
void tidyUp(TidyUpAt when = TidyUpAt::End);

// How recent a file the start-up tidy-up leaves.
inline constexpr qint64 kTidyUpKeepsNewerThanMs = 2 * 60 * 1000;

// An age for the log: "40 s", "3 min", "5 h 10 min", "3 days".
QString ageText(qint64 ms);

// The files tidyUp deletes, in its order.
const QStringList& tidyUpFiles();

}  // namespace wk
