#pragma once

// What the tests share: a temporary drop folder per test, the activity log read back
// without its time stamps, outside programs written as small scripts, and scripted
// answers to message boxes.

#include "platform/ui/prompts.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace wk::test {

class DropFolder {
public:
    // Creates a fresh folder and points the program's drop folder at it.
    DropFolder();
    ~DropFolder();

    QString root() const;
    QString path(const QString& name) const;
    bool exists(const QString& name) const;

    // Writes a request as the practice system does: Windows-1252, CR LF after each line.
    void writeRequest(const QString& name, const QStringList& lines) const;
    void writeBytes(const QString& name, const QByteArray& bytes) const;
    QByteArray readBytes(const QString& name) const;

    // Writes an executable shell script standing in for an outside program. The script
    // body gets $DROP set to the drop folder.
    void writeProgram(const QString& name, const QString& body) const;

    // Every line of every activity log file, time stamps removed, in order.
    QStringList logMessages() const;
    // The same for any folder.
    static QStringList messagesIn(const QString& folder);
    // The raw lines with their stamps.
    QStringList logLines() const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray previous_;
    bool hadPrevious_ = false;
};

// Answers message boxes without a person: each prompt is recorded and answered with the
// next queued answer (or the default when none is queued).
// For as long as it lives, the program search path is a folder of its own holding only
// the programs written into it (a stand-in wine, for example, or none at all).
class SearchPath {
public:
    SearchPath();
    ~SearchPath();
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;
    // A shell script of that name on the path.
    void writeProgram(const QString& name, const QString& body) const;
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
};

class PromptScript {
public:
    explicit PromptScript(wk::ui::Answer defaultAnswer = wk::ui::Answer::Ok);
    ~PromptScript();
    void queue(wk::ui::Answer answer) { answers_.append(answer); }
    const QList<wk::ui::Prompt>& prompts() const { return prompts_; }

private:
    wk::ui::Answer default_;
    QList<wk::ui::Answer> answers_;
    QList<wk::ui::Prompt> prompts_;
};

// A full disc, for as long as it lives: no file of this process can grow past 'bytes'
// (writes beyond fail with EFBIG instead of raising SIGXFSZ).
class FileSizeLimit {
public:
    explicit FileSizeLimit(quint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    quint64 previous_ = 0;
};

// A file's whole content; empty when it cannot be read.
QByteArray fileBytes(const QString& path);

// Takes the stamp "[yyyy-mm-dd hh:nn:ss] " off a log line; empty when the line has none.
QString messageOf(const QString& logLine);

// Returns true when 'expected' appear in 'actual' in this order (other lines may be
// between them).
bool containsInOrder(const QStringList& actual, const QStringList& expected);

}  // namespace wk::test
