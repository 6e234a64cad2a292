#pragma once

// The working store of a recording: its sound as raw frames in a file on disk, arranged
// by a piece table. Sound is only ever appended to the file; the table says which runs
// of the file, in which order, make up the recording. Inserting or replacing sound
// therefore writes only the new sound and touches a few table entries, whatever the
// recording's length, and every frame recorded is on disk as soon as it is handed over.

#include <QString>
#include <vector>

namespace wk::audio {

class SampleStore {
public:
    // One run of the file: 'length' frames starting at frame 'start' of the file.
    struct Piece {
        qint64 start = 0;
        qint64 length = 0;
        bool operator==(const Piece&) const = default;
    };

    // Creates (or truncates) the store's file at 'filePath'. Throws AudioError.
    SampleStore(const QString& filePath, int bytesPerFrame);
    // Opens an existing store file as it was left, with an empty table (see setPieces).
    SampleStore(const QString& filePath, int bytesPerFrame, bool reopen);
    ~SampleStore();
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;

    QString filePath() const { return path_; }
    int bytesPerFrame() const { return frameBytes_; }
    qint64 frames() const { return frames_; }
    // Frames written to the file so far (where the next appended frame goes).
    qint64 fileFrames() const { return fileFrames_; }

    // Copies up to 'maxFrames' frames from frame 'at' of the recording; returns how many.
    qint64 read(qint64 at, char* out, qint64 maxFrames) const;
    // Copies the first 'count' frames of the recording into the file 'fd' from byte
    // 'offset' on, inside the kernel where the file systems allow. False on failure.
    bool copyTo(int fd, qint64 offset, qint64 count) const;

    // Puts 'count' frames in at frame 'at' (held within the recording), shifting what
    // follows.
    void insert(qint64 at, const char* data, qint64 count);
    // Replaces the frames from 'at' on with 'count' new ones; past the end the recording
    // grows.
    void overwrite(qint64 at, const char* data, qint64 count);
    // Takes 'count' frames out from frame 'at'.
    void remove(qint64 at, qint64 count);
    // Puts frames already in the file ('count' from file frame 'start') in at 'at',
    // inserting or replacing: how a recording cut short is put back together.
    void splice(qint64 at, qint64 start, qint64 count, bool replace);

    const std::vector<Piece>& pieces() const { return pieces_; }
    // Replaces the table (pieces past the file's end are cut to it).
    void setPieces(std::vector<Piece> pieces);

private:
    qint64 append(const char* data, qint64 count);
    // The piece holding frame 'at' and the frame's offset in it; at the end of the
    // recording, the index past the last piece and offset 0.
    std::pair<size_t, qint64> locate(qint64 at) const;
    void place(qint64 at, qint64 start, qint64 count);

    QString path_;
    int fd_ = -1;
    int frameBytes_ = 0;
    qint64 frames_ = 0;
    qint64 fileFrames_ = 0;
    std::vector<Piece> pieces_;
};

}  // namespace wk::audio
