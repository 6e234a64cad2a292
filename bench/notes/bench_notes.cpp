// Figures for the handwritten notes window on an A4 page at 300 dpi (2480 x 3508):
// a stroke segment painted and shown per pointer move, the memory of a full undo list
// plus a full redo list, and saving the page as JPEG quality 90 against libjpeg-turbo's
// own cjpeg on the same pixels.
//
// Run: build/bench/notes/bench_notes  (offscreen unless QT_QPA_PLATFORM says otherwise)

#include "capture/notecanvas.h"
#include "capture/notepage.h"
#include "platform/imaging/jpegfile.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <fstream>

using namespace wk::capture;
using namespace wk::imaging;

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// A scanned sheet: near-white with noise and ruled lines, as blank paper from a scanner is.
QImage paperPage(quint32 seed = 11) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        const bool ruled = y % 90 == 60;
        for (int x = 0; x < kWidth; ++x) {
            const int v = (ruled ? 200 : 248) + int(rng.bounded(7));
            row[x] = qRgb(v, v, v - 2);
        }
    }
    return image;
}

// One handwritten word: a wavy stroke some 300 pixels long, at a place given by n.
void writeWord(NotePage& page, int n, qreal pen = 3) {
    const QPointF start(150 + (n * 337) % (kWidth - 600), 150 + (n * 571) % (kHeight - 300));
    QPointF at = start;
    for (int i = 0; i < 60; ++i) {
        const QPointF next = start + QPointF(5 * i, 25 * std::sin(i * 0.6));
        page.drawSegment(at, next, QColor(0, 0, 128), pen);
        at = next;
    }
}

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// --- one stroke segment per pointer move ----------------------------------------------

void BM_StrokeSegmentPerMove(benchmark::State& state) {
    const int pen = int(state.range(0));
    QScrollArea area;
    area.resize(1200, 900);
    auto* view = new NoteView;
    view->page().setImage(paperPage(), 300, 300);
    view->pageReplaced();
    area.setWidget(view);
    area.show();
    QApplication::processEvents();
    NotePaintEngine* engine = NotePaintEngine::ensure();
    engine->attach(view);
    engine->setPen(pen, 1, QColor(0, 0, 128), 90);
    engine->startStroke(QPointF(100, 100));
    int i = 0;
    for (auto _ : state) {
        // A pointer move of a few pixels, as a pen reports them, in the visible part.
        const QPointF at(100 + (i * 3) % 1000, 100 + 300 * std::abs(std::sin(i * 0.01)));
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QApplication::processEvents();  // the view shows the changed area
        ++i;
    }
    engine->stop();
    engine->attach(nullptr);
}
BENCHMARK(BM_StrokeSegmentPerMove)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

// --- memory of the undo and redo lists -------------------------------------------------

// Ten snapshots on each list, as after show, ten strokes, ten Undos and ten more strokes.
// Strokes: 0 a handwritten word each, 1 a line right across and one right down the page,
// 2 a whole new scanned page pasted each time (the worst case: nothing is shared).
void BM_FullUndoAndRedoLists(benchmark::State& state) {
    const int kind = int(state.range(0));
    for (auto _ : state) {
        const long before = residentBytes();
        NotePage page;
        page.setImage(paperPage(), 300, 300);
        NoteHistory history(10);
        QElapsedTimer clock;
        clock.start();
        history.saveUndo(page);
        const double firstSnapshotMs = clock.nsecsElapsed() / 1e6;
        double strokeSnapshotMs = 0;
        int strokeSnapshots = 0;
        auto stroke = [&](int n) {
            if (kind == 2) {
                page.setImage(paperPage(100 + n), 300, 300);
            } else if (kind == 1) {
                // A line right across the page and one right down it.
                page.drawSegment(QPointF(10, 100 + n * 150), QPointF(kWidth - 10, 120 + n * 150),
                                 QColor(0, 0, 128), 6);
                page.drawSegment(QPointF(100 + n * 100, 10), QPointF(120 + n * 100, kHeight - 10),
                                 QColor(0, 0, 128), 6);
            } else {
                writeWord(page, n);
            }
            clock.restart();
            history.saveUndo(page);
            strokeSnapshotMs += clock.nsecsElapsed() / 1e6;
            ++strokeSnapshots;
        };
        for (int n = 0; n < 10; ++n) {
            stroke(n);
        }
        for (int n = 0; n < 10; ++n) {
            history.saveRedo(page);
            history.restoreUndo(page);
            history.dropUndo();
        }
        for (int n = 10; n < 20; ++n) {
            stroke(n);
        }
        const long after = residentBytes();
        state.counters["undo"] = history.undoCount();
        state.counters["redo"] = history.redoCount();
        state.counters["lists_MB"] = history.memoryBytes() / 1e6;
        state.counters["process_growth_MB"] = (after - before) / 1e6;
        state.counters["page_MB"] = page.image().sizeInBytes() / 1e6;
        state.counters["first_snapshot_ms"] = firstSnapshotMs;
        state.counters["stroke_snapshot_ms"] = strokeSnapshotMs / strokeSnapshots;
    }
}
BENCHMARK(BM_FullUndoAndRedoLists)
    ->ArgName("strokes")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- saving as JPEG quality 90 ------------------------------------------------------------

QImage& savedPage() {
    static QImage page = [] {
        NotePage p;
        p.setImage(paperPage());
        for (int n = 0; n < 40; ++n) {
            writeWord(p, n);
        }
        return p.image();
    }();
    return page;
}

void BM_SaveJpeg90(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("note.jpg"));
    for (auto _ : state) {
        saveJpeg(savedPage(), path, 90, 300, 300);
    }
    state.counters["file_KB"] = QFile(path).size() / 1e3;
}
BENCHMARK(BM_SaveJpeg90)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_EncodeJpeg90InMemory(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeJpeg(savedPage(), 90, 300, 300));
    }
}
BENCHMARK(BM_EncodeJpeg90InMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// cjpeg from libjpeg-turbo-progs on the same pixels, given as a PPM file.
void BM_CjpegQuality90(benchmark::State& state) {
    const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
    if (cjpeg.isEmpty()) {
        state.SkipWithError("cjpeg not found (package libjpeg-turbo-progs)");
        return;
    }
    QTemporaryDir dir;
    const QString ppm = dir.filePath(QStringLiteral("page.ppm"));
    const QString out = dir.filePath(QStringLiteral("page.jpg"));
    savedPage().convertToFormat(QImage::Format_RGB888).save(ppm, "PPM");
    for (auto _ : state) {
        QProcess run;
        run.start(cjpeg, {QStringLiteral("-quality"), QStringLiteral("90"),
                          QStringLiteral("-outfile"), out, ppm});
        if (!run.waitForFinished(60000) || run.exitCode() != 0) {
            state.SkipWithError("cjpeg failed");
            return;
        }
    }
    state.counters["file_KB"] = QFile(out).size() / 1e3;
}
BENCHMARK(BM_CjpegQuality90)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
