#pragma once

// The page of the handwritten notes window and its undo and redo lists.
//
// A snapshot is the whole page at one moment, but it is stored as a grid of tiles, each
// compressed on its own and shared with every other snapshot in which it did not change.
// The page remembers which of its tiles changed since the last snapshot or restore, so a
// snapshot after a stroke only stores the tiles the stroke touched, and a restore only
// rewrites the tiles that differ.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace wk::capture {

struct PageTile;

// Starts a helper thread running 'work'; throws std::system_error when the system gives
// no thread.
using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

// Does work(from, to) over [0, count) in up to 'shares' pieces: the first on the calling
// thread, each other on a helper thread of its own (started by 'start'; empty: a plain
// std::thread). A helper that cannot be started ends nothing: its piece is done on the
// calling thread as well, and the failure is logged. Returns when every piece is done.
void shareOut(std::size_t count, std::size_t shares,
              const std::function<void(std::size_t from, std::size_t to)>& work,
              const ThreadStarter& start = {});

struct PageSnapshot {
    QSize size;
    int dpiX = 0;
    int dpiY = 0;
    QString name;
    std::vector<std::shared_ptr<const PageTile>> tiles;
};

class NotePage {
public:
    static constexpr int kTileSide = 64;

    NotePage();
    ~NotePage();

    bool isNull() const { return image_.isNull(); }
    const QImage& image() const { return image_; }
    QSize size() const { return image_.size(); }
    int dpiX() const { return dpiX_; }
    int dpiY() const { return dpiY_; }

    // Replaces the whole page (converted to RGB32). Pass the picture with std::move when
    // it is not needed after: a large page is then not held twice.
    void setImage(QImage image, int dpiX = 0, int dpiY = 0);
    // No page at all.
    void clear();

    // Paints a round-ended segment (a dot when from == to), with soft (antialiased) or
    // hard edges, and returns the page area that changed (empty when nothing did).
    QRect drawSegment(QPointF from, QPointF to, const QColor& colour, qreal width,
                      bool softEdges = true);

    // Marks an area changed by someone painting on image() directly.
    void markChanged(const QRect& area);
    // Gives write access to the pixels; the caller marks what it changed.
    QImage& pixels() { return image_; }

    PageSnapshot snapshot(const QString& name = {});
    void restore(const PageSnapshot& snapshot);

private:
    int columns() const;
    int rows() const;
    QRect tileRect(int index) const;
    void resetTiles();

    QImage image_;
    int dpiX_ = 0;
    int dpiY_ = 0;
    // The tiles as of the last snapshot or restore, valid where not marked changed.
    std::vector<std::shared_ptr<const PageTile>> known_;
    std::vector<bool> changed_;
};

// Two lists of snapshots, each holding at most limit() of them; when a list is full the
// oldest snapshot makes room for the new one.
class NoteHistory {
public:
    explicit NoteHistory(int limit = 10) : limit_(limit) {}

    int limit() const { return limit_; }
    void clear();

    void saveUndo(NotePage& page, const QString& name = {});
    void saveRedo(NotePage& page);
    // Put the newest snapshot of a list back on the page; false (page untouched) when
    // the list is empty.
    bool restoreUndo(NotePage& page) const;
    bool restoreRedo(NotePage& page) const;
    // Drop the newest snapshot of a list (nothing when empty).
    void dropUndo();
    void dropRedo();

    int undoCount() const { return int(undo_.size()); }
    int redoCount() const { return int(redo_.size()); }
    // Newest first: undoName(0) is the snapshot Undo restores next.
    QString undoName(int i) const { return undo_[undo_.size() - 1 - size_t(i)].name; }

    // Bytes of snapshot data held by both lists, each shared tile counted once.
    qint64 memoryBytes() const;

private:
    static void push(std::deque<PageSnapshot>& list, PageSnapshot snapshot, int limit);
    static bool restoreNewest(const std::deque<PageSnapshot>& list, NotePage& page);

    int limit_;
    std::deque<PageSnapshot> undo_;
    std::deque<PageSnapshot> redo_;
};

}  // namespace wk::capture
