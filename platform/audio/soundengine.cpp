/*
 * Holds one recording open for editing, pairing a SampleStore with a journal from which the edit
 * can be rebuilt. load decodes a WAV file into a new store, beginRecording, feed and endRecording
 * put sound in at position_, and save encodes the result. The order of journal lines matters: a
 * "record" line goes out before new sound is stored and a "pieces" line after it ends. recover
 * relies on this, taking the last table and adding the frames of a recording that no later table
 * covers.
 */
#include "platform/audio/soundengine.h"

#include "platform/audio/wavfile.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wk::audio {

namespace {

const QString kSoundFile = QStringLiteral("sound.raw");
const QString kJournalFile = QStringLiteral("journal");

int openJournal(const QString& path, bool truncate) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0) {
        throw AudioError(QStringLiteral("Cannot write the recording journal %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                             .toStdString());
    }
    return fd;
}

}  // namespace

SoundEngine::SoundEngine(const QString& workFolder) {
    if (!QDir().mkpath(workFolder)) {
        throw AudioError(
            QStringLiteral("Cannot create the recordings folder %1").arg(workFolder).toStdString());
    }
    QTemporaryDir dir(workFolder + QStringLiteral("/store-XXXXXX"));
    if (!dir.isValid()) {
        throw AudioError(QStringLiteral("Cannot create a recording store in %1: %2")
                             .arg(workFolder, dir.errorString())
                             .toStdString());
    }
    // The folder must outlive this local object; ~SoundEngine removes it instead.
    dir.setAutoRemove(false);
    folder_ = dir.path();
}

SoundEngine::~SoundEngine() {
    store_.reset();
    if (journal_ >= 0) {
        ::close(journal_);
    }
    if (ownsFolder_ && !folder_.isEmpty()) {
        // A recording replaced by a save is freed on a thread of its own, which may take
        // its name away while the folder is being emptied: the removal then fails on it
        // and leaves the folder. Once more, and the folder goes.
        for (int attempt = 0; attempt < 3 && QFileInfo::exists(folder_); ++attempt) {
            QDir(folder_).removeRecursively();
        }
    }
}

QString SoundEngine::defaultWorkFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        base = QDir::tempPath();
    }
    return base + QStringLiteral("/TavroOstrel/Watchkeep/recordings");
}

void SoundEngine::requireLoaded() const {
    if (!store_) {
        throw AudioError("No recording is open");
    }
}

void SoundEngine::writeJournal(const QByteArray& line, bool required) {
    // Also the state after the journal was given up: even required lines are then dropped without
    // an error, until load opens a new journal.
    if (journal_ < 0) {
        return;
    }
    const QByteArray text = line + '\n';
    // One write per line, appended: a line is either there whole or not at all as far
    // as a crash of this program is concerned.
    if (::write(journal_, text.constData(), static_cast<size_t>(text.size())) == text.size()) {
        return;
    }
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    if (required) {
        throw AudioError(QStringLiteral("Cannot write the recording journal in %1: %2")
                             .arg(folder_, why)
                             .toStdString());
    }
    // A journal with a line missing would put a recording back together wrongly: it is
    // emptied and given up, so that nothing is recovered rather than something false.
    if (::ftruncate(journal_, 0) != 0) {
        ::unlink(QFile::encodeName(folder_ + u'/' + kJournalFile).constData());
    }
    ::close(journal_);
    journal_ = -1;
}

// Two runs give a line such as "pieces 0:480 960:480", start and length in file frames. The whole
// table is written each time, so recover needs only the last such line.
void SoundEngine::journalPieces(bool required) {
    QByteArray line = "pieces";
    for (const SampleStore::Piece& piece : store_->pieces()) {
        line += ' ' + QByteArray::number(piece.start) + ':' + QByteArray::number(piece.length);
    }
    writeJournal(line, required);
}

void SoundEngine::load(const QString& wavPath) {
    if (recording_) {
        endRecording();
    }
    // Read before the store is touched, so a file that cannot be opened or recorded into leaves
    // the loaded recording in place.
    const SoundFormat format = readWavFormat(wavPath);
    const QString dir = folder_;
    // Each load uses the same file name, so creating the new store empties the file under a
    // recording loaded before.
    auto store = std::make_unique<SampleStore>(dir + u'/' + kSoundFile, format.bytesPerFrame());
    if (journal_ >= 0) {
        ::close(journal_);
        journal_ = -1;
    }
    store_.reset();
    journal_ = openJournal(dir + u'/' + kJournalFile, true);
    source_ = wavPath;
    format_ = format;
    position_ = 0;
    partial_.clear();
    // Base64 keeps spaces and line breaks in the path from splitting the line, which recover takes
    // apart at spaces.
    writeJournal("file " + wavPath.toUtf8().toBase64());
    writeJournal("format " + QByteArray::number(format.fileFormat) + ' ' +
                 QByteArray::number(format.sampleRate) + ' ' + QByteArray::number(format.channels) +
                 ' ' + QByteArray::number(static_cast<int>(format.sampleType)));
    try {
        // Each block goes in at the end and directly follows the last one in the file, so place
        // grows one piece and the table stays a single entry.
        decodeWav(wavPath, format, [&store](const char* data, qint64 frames) {
            store->insert(store->frames(), data, frames);
        });
    } catch (...) {
        format_ = {};
        source_.clear();
        throw;
    }
    // journalPieces reads store_, so it has to be set first. A crash before the table is written
    // makes recover return an empty recording.
    store_ = std::move(store);
    journalPieces();
}

void SoundEngine::save(const QString& wavPath) const {
    requireLoaded();
    // For plain PCM encodeWav first tries the copying callback; otherwise it reads block by block
    // through the first one. The file being replaced gets a second name in folder_, so that its
    // space can be freed after the rename.
    encodeWav(
        wavPath, format_, store_->frames(),
        [this](qint64 at, char* data, qint64 maxFrames) {
            return store_->read(at, data, maxFrames);
        },
        [this](int fd, qint64 offset, qint64 frames) { return store_->copyTo(fd, offset, frames); },
        folder_);
}

qint64 SoundEngine::frames() const {
    return store_ ? store_->frames() : 0;
}

void SoundEngine::seek(qint64 frame) {
    // While recording, position_ marks where the next fed frames go.
    if (recording_) {
        return;
    }
    position_ = std::clamp<qint64>(frame, 0, frames());
}

qint64 SoundEngine::read(char* out, qint64 maxFrames) {
    const qint64 got = readAt(position_, out, maxFrames);
    position_ += got;
    return got;
}

qint64 SoundEngine::readAt(qint64 at, char* out, qint64 maxFrames) const {
    return store_ ? store_->read(at, out, maxFrames) : 0;
}

void SoundEngine::beginRecording(RecordMode how) {
    requireLoaded();
    if (recording_) {
        // Writes the earlier recording's table first, as recover keeps only the latest pending
        // "record" line.
        endRecording();
    }
    recording_ = true;
    recordMode_ = how;
    partial_.clear();
    // In "record insert 4800 96000" the numbers are the position and the file frame where the
    // first new frame will land. What the file holds from there on belongs to this recording,
    // which is how recover finds it.
    writeJournal("record " + QByteArray(how == RecordMode::Insert ? "insert" : "overwrite") + ' ' +
                 QByteArray::number(position_) + ' ' + QByteArray::number(store_->fileFrames()));
}

// With 4-byte frames, 10 bytes store 2 frames and keep 2 bytes; 6 more complete one frame with
// their first 2 and store another from the last 4.
void SoundEngine::feed(const char* data, qint64 bytes) {
    if (!recording_ || bytes <= 0) {
        return;
    }
    const int frameBytes = format_.bytesPerFrame();
    auto put = [this](const char* frames, qint64 count) {
        if (recordMode_ == RecordMode::Insert) {
            store_->insert(position_, frames, count);
        } else {
            store_->overwrite(position_, frames, count);
        }
        position_ += count;
    };
    if (!partial_.isEmpty()) {
        const qint64 need = std::min<qint64>(frameBytes - partial_.size(), bytes);
        partial_.append(data, need);
        data += need;
        bytes -= need;
        if (partial_.size() < frameBytes) {
            return;
        }
        put(partial_.constData(), 1);
        partial_.clear();
    }
    const qint64 whole = bytes / frameBytes;
    if (whole > 0) {
        put(data, whole);
    }
    partial_.append(data + whole * frameBytes, bytes - whole * frameBytes);
}

void SoundEngine::endRecording() {
    if (!recording_) {
        return;
    }
    recording_ = false;
    partial_.clear();
    // Ending never fails: it runs on every way out, closing and destruction included.
    journalPieces(false);
}

std::unique_ptr<SoundEngine> SoundEngine::recover(const QString& storeFolder) {
    QFile journal(storeFolder + u'/' + kJournalFile);
    if (!journal.open(QIODevice::ReadOnly)) {
        throw AudioError(
            QStringLiteral("No recording journal in %1").arg(storeFolder).toStdString());
    }
    QString source;
    SoundFormat format;
    QList<QByteArray> pieces;
    QList<QByteArray> pending;  // a recording begun after the last table
    while (!journal.atEnd()) {
        const QByteArray line = journal.readLine();
        if (!line.endsWith('\n')) {
            break;  // cut off by the crash
        }
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.isEmpty()) {
            continue;
        }
        if (words[0] == "file" && words.size() == 2) {
            source = QString::fromUtf8(QByteArray::fromBase64(words[1]));
        } else if (words[0] == "format" && words.size() == 5) {
            format.fileFormat = words[1].toInt();
            format.sampleRate = words[2].toInt();
            format.channels = words[3].toInt();
            format.sampleType = static_cast<SampleType>(std::clamp(words[4].toInt(), 0, 2));
        } else if (words[0] == "pieces") {
            // A table already includes what earlier "record" lines announced, so it cancels them.
            pieces = words.mid(1);
            pending.clear();
        } else if (words[0] == "record" && words.size() == 4) {
            pending = words;
        }
    }
    // Without a format line the rate is still 0. The check also keeps the frame size above zero,
    // by which SampleStore divides the file's size.
    if (!format.isValid()) {
        throw AudioError(QStringLiteral("The recording journal in %1 is unreadable")
                             .arg(storeFolder)
                             .toStdString());
    }
    std::unique_ptr<SoundEngine> engine(new SoundEngine(Adopt{}, storeFolder));
    engine->source_ = source;
    engine->format_ = format;
    engine->store_ = std::make_unique<SampleStore>(storeFolder + u'/' + kSoundFile,
                                                   format.bytesPerFrame(), true);
    std::vector<SampleStore::Piece> table;
    for (const QByteArray& word : pieces) {
        const int colon = word.indexOf(':');
        if (colon > 0) {
            table.push_back({word.left(colon).toLongLong(), word.mid(colon + 1).toLongLong()});
        }
    }
    engine->store_->setPieces(std::move(table));
    // After "record overwrite 100 5000", a file of 5300 frames has 300 new ones, which replace
    // those from 100 on. The position refers to the table from before that recording, so setPieces
    // comes first.
    if (pending.size() == 4) {
        const qint64 at = pending[2].toLongLong();
        const qint64 start = pending[3].toLongLong();
        engine->store_->splice(at, start, engine->store_->fileFrames() - start,
                               pending[1] == "overwrite");
    }
    // Not truncated: only load writes the file and format lines, and another recovery would need
    // them.
    engine->journal_ = openJournal(storeFolder + u'/' + kJournalFile, false);
    engine->journalPieces();
    return engine;
}

}  // namespace wk::audio
