#include "capture/notepage.h"

#include "core/log.h"

#include <QByteArray>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <unordered_set>

namespace wk::capture {

// One tile's pixels: a single colour when the tile is uniform (blank paper mostly is),
// else its rows compressed with zlib, else (when that does not help) the rows as they are.
// Rows are kept as three bytes a pixel: the page is RGB32, whose fourth byte is always
// 0xff, so a page of noise (a photo) costs three quarters of its pixels, not all of them.
struct PageTile {
    enum class Kind { Uniform, Compressed, Raw };
    Kind kind = Kind::Uniform;
    quint32 colour = 0;
    QByteArray bytes;

    qint64 memoryBytes() const { return qint64(sizeof(PageTile)) + bytes.capacity(); }
};

namespace {

// 'tryCompressing' false stores a tile that is not uniform as it is, without trying zlib
// (for a picture whose tiles do not compress, such as a photo).
std::shared_ptr<const PageTile> makeTile(const QImage& image, const QRect& r, bool tryCompressing) {
    auto tile = std::make_shared<PageTile>();
    const int rowBytes = r.width() * 3;
    const quint32 first = reinterpret_cast<const quint32*>(image.constScanLine(r.top()))[r.left()];
    bool uniform = true;
    for (int y = r.top(); y <= r.bottom() && uniform; ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y)) + r.left();
        for (int x = 0; x < r.width(); ++x) {
            if (row[x] != first) {
                uniform = false;
                break;
            }
        }
    }
    if (uniform) {
        tile->kind = PageTile::Kind::Uniform;
        tile->colour = first;
        return tile;
    }
    QByteArray raw(qsizetype(rowBytes) * r.height(), Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(raw.data());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y)) + r.left();
        for (int x = 0; x < r.width(); ++x) {
            *out++ = uchar(qRed(row[x]));
            *out++ = uchar(qGreen(row[x]));
            *out++ = uchar(qBlue(row[x]));
        }
    }
    QByteArray packed = tryCompressing ? qCompress(raw, 1) : QByteArray();
    if (tryCompressing && packed.size() < raw.size()) {
        tile->kind = PageTile::Kind::Compressed;
        tile->bytes = std::move(packed);
    } else {
        tile->kind = PageTile::Kind::Raw;
        tile->bytes = std::move(raw);
    }
    tile->bytes.squeeze();
    return tile;
}

void writeTile(QImage& image, const QRect& r, const PageTile& tile) {
    if (tile.kind == PageTile::Kind::Uniform) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y)) + r.left();
            std::fill(row, row + r.width(), tile.colour);
        }
        return;
    }
    const QByteArray raw =
        tile.kind == PageTile::Kind::Compressed ? qUncompress(tile.bytes) : tile.bytes;
    if (raw.size() < qsizetype(r.width()) * r.height() * 3) {
        return;  // cannot happen: the tile was made from this rectangle
    }
    const auto* in = reinterpret_cast<const uchar*>(raw.constData());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y)) + r.left();
        for (int x = 0; x < r.width(); ++x, in += 3) {
            row[x] = qRgb(in[0], in[1], in[2]);
        }
    }
}

}  // namespace

NotePage::NotePage() = default;
NotePage::~NotePage() = default;

int NotePage::columns() const {
    return (image_.width() + kTileSide - 1) / kTileSide;
}
int NotePage::rows() const {
    return (image_.height() + kTileSide - 1) / kTileSide;
}

QRect NotePage::tileRect(int index) const {
    const int c = index % columns();
    const int r = index / columns();
    return QRect(c * kTileSide, r * kTileSide, kTileSide, kTileSide).intersected(image_.rect());
}

void NotePage::resetTiles() {
    const size_t count = isNull() ? 0 : size_t(columns()) * size_t(rows());
    known_.assign(count, nullptr);
    changed_.assign(count, true);
}

void NotePage::setImage(QImage image, int dpiX, int dpiY) {
    image_ = image.format() == QImage::Format_RGB32 ? std::move(image)
                                                    : image.convertToFormat(QImage::Format_RGB32);
    // The page is painted on; it must not share its pixels with the caller's copy. (A
    // picture handed over whole is not copied.)
    image_.detach();
    dpiX_ = dpiX;
    dpiY_ = dpiY;
    resetTiles();
}

void NotePage::clear() {
    image_ = QImage();
    dpiX_ = dpiY_ = 0;
    resetTiles();
}

QRect NotePage::drawSegment(QPointF from, QPointF to, const QColor& colour, qreal width,
                            bool softEdges) {
    if (isNull()) {
        return {};
    }
    {
        // Pointer positions name pixels; the pen goes through their centres, so a one
        // pixel pen on whole positions makes a crisp line rather than two faint ones.
        const QPointF centre(0.5, 0.5);
        QPainter painter(&image_);
        painter.setRenderHint(QPainter::Antialiasing, softEdges);
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (from == to) {
            painter.drawPoint(from + centre);
        } else {
            painter.drawLine(from + centre, to + centre);
        }
    }
    const qreal reach = width / 2 + 2;
    const QRect area =
        QRectF(QPointF(std::min(from.x(), to.x()) - reach, std::min(from.y(), to.y()) - reach),
               QPointF(std::max(from.x(), to.x()) + reach, std::max(from.y(), to.y()) + reach))
            .toAlignedRect()
            .intersected(image_.rect());
    markChanged(area);
    return area;
}

void NotePage::markChanged(const QRect& area) {
    const QRect r = area.intersected(image_.rect());
    if (r.isEmpty()) {
        return;
    }
    const int cols = columns();
    for (int ty = r.top() / kTileSide; ty <= r.bottom() / kTileSide; ++ty) {
        for (int tx = r.left() / kTileSide; tx <= r.right() / kTileSide; ++tx) {
            changed_[size_t(ty) * size_t(cols) + size_t(tx)] = true;
        }
    }
}

void shareOut(std::size_t count, std::size_t shares,
              const std::function<void(std::size_t from, std::size_t to)>& work,
              const ThreadStarter& start) {
    shares = std::max<std::size_t>(shares, 1);
    const std::size_t share = (count + shares - 1) / shares;
    std::vector<std::thread> helpers;
    // The helpers are waited for however this ends: they work on the caller's data.
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll() {
            for (std::thread& t : threads) {
                t.join();
            }
        }
    } joinAll{helpers};
    // The pieces no helper could be started for.
    std::vector<std::pair<std::size_t, std::size_t>> leftOver;
    for (std::size_t t = 1; t < shares; ++t) {
        const std::size_t from = std::min(count, t * share);
        const std::size_t to = std::min(count, (t + 1) * share);
        std::function<void()> piece = [&work, from, to] { work(from, to); };
        try {
            helpers.push_back(start ? start(std::move(piece)) : std::thread(std::move(piece)));
        } catch (const std::system_error& e) {
            wk::writeLog(QStringLiteral("TABLET - ERROR - no helper thread for the page - ") +
                         QString::fromLocal8Bit(e.what()) +
                         QStringLiteral(" - its part is done on this thread"));
            leftOver.emplace_back(from, to);
        }
    }
    work(0, std::min(count, share));
    for (const auto& [from, to] : leftOver) {
        work(from, to);
    }
}

PageSnapshot NotePage::snapshot(const QString& name) {
    PageSnapshot shot;
    shot.size = image_.size();
    shot.dpiX = dpiX_;
    shot.dpiY = dpiY_;
    shot.name = name;
    std::vector<size_t> fresh;
    for (size_t i = 0; i < known_.size(); ++i) {
        if (changed_[i] || !known_[i]) {
            fresh.push_back(i);
        }
    }
    // Tiles are compressed independently: a whole new page is shared out among a few
    // threads, a stroke's handful of tiles is done here.
    // Where tile after tile does not compress well (a photo, noise), trying every one costs
    // seconds on a large page for little: after a run of such tiles only every 64th is
    // tried, until one compresses well again.
    const auto makeRange = [this, &fresh](size_t from, size_t to) {
        constexpr int kFailuresBeforeSkipping = 8;
        int failedInARow = 0;
        for (size_t k = from; k < to; ++k) {
            const bool tryCompressing = failedInARow < kFailuresBeforeSkipping || k % 64 == 0;
            auto tile = makeTile(image_, tileRect(int(fresh[k])), tryCompressing);
            if (tryCompressing) {
                // A tile that zlib shrinks by less than an eighth counts as one that does not
                // compress: a photo's tiles shrink by a few percent at a great cost in time.
                const qsizetype raw = qsizetype(tileRect(int(fresh[k])).width()) *
                                      tileRect(int(fresh[k])).height() * 3;
                const bool worth = tile->kind == PageTile::Kind::Uniform ||
                                   (tile->kind == PageTile::Kind::Compressed &&
                                    tile->bytes.size() <= raw - raw / 8);
                failedInARow = worth ? 0 : failedInARow + 1;
            }
            known_[fresh[k]] = std::move(tile);
        }
    };
    const size_t threads =
        fresh.size() < 64 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    shareOut(fresh.size(), threads, makeRange);
    changed_.assign(known_.size(), false);
    shot.tiles = known_;
    return shot;
}

void NotePage::restore(const PageSnapshot& shot) {
    if (shot.size.isEmpty()) {
        clear();
        return;
    }
    if (shot.size != image_.size()) {
        image_ = QImage(shot.size, QImage::Format_RGB32);
        resetTiles();
    }
    dpiX_ = shot.dpiX;
    dpiY_ = shot.dpiY;
    for (size_t i = 0; i < shot.tiles.size(); ++i) {
        if (changed_[i] || known_[i] != shot.tiles[i]) {
            writeTile(image_, tileRect(int(i)), *shot.tiles[i]);
        }
    }
    known_ = shot.tiles;
    changed_.assign(known_.size(), false);
}

void NoteHistory::clear() {
    undo_.clear();
    redo_.clear();
}

void NoteHistory::push(std::deque<PageSnapshot>& list, PageSnapshot snapshot, int limit) {
    if (limit <= 0) {
        return;
    }
    while (int(list.size()) >= limit) {
        list.pop_front();
    }
    list.push_back(std::move(snapshot));
}

bool NoteHistory::restoreNewest(const std::deque<PageSnapshot>& list, NotePage& page) {
    if (list.empty()) {
        return false;
    }
    page.restore(list.back());
    return true;
}

void NoteHistory::saveUndo(NotePage& page, const QString& name) {
    push(undo_, page.snapshot(name), limit_);
}

void NoteHistory::saveRedo(NotePage& page) {
    push(redo_, page.snapshot(), limit_);
}

bool NoteHistory::restoreUndo(NotePage& page) const {
    return restoreNewest(undo_, page);
}
bool NoteHistory::restoreRedo(NotePage& page) const {
    return restoreNewest(redo_, page);
}

void NoteHistory::dropUndo() {
    if (!undo_.empty()) {
        undo_.pop_back();
    }
}

void NoteHistory::dropRedo() {
    if (!redo_.empty()) {
        redo_.pop_back();
    }
}

qint64 NoteHistory::memoryBytes() const {
    std::unordered_set<const PageTile*> seen;
    qint64 total = 0;
    for (const auto* list : {&undo_, &redo_}) {
        for (const PageSnapshot& shot : *list) {
            total += qint64(sizeof(PageSnapshot)) +
                     qint64(shot.tiles.capacity() * sizeof(std::shared_ptr<const PageTile>));
            for (const auto& tile : shot.tiles) {
                if (seen.insert(tile.get()).second) {
                    total += tile->memoryBytes();
                }
            }
        }
    }
    return total;
}

}  // namespace wk::capture
