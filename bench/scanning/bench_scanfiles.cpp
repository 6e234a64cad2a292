// What writing the scanned pages costs: a page added to the scan file by the scan program
// (bilevel G4, colour JPEG), the copy of the pages already there, and the photo window's
// JPEG. Run by hand: build/bench/scanning/bench_scanfiles

#include "platform/imaging/multipagetiff.h"
#include "scanning/photojpeg.h"

#include <benchmark/benchmark.h>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

namespace {

// An A4 page at 200 dpi that looks like a letter: lines of word-sized dark marks on white
// (no fonts, so that no application object is needed).
QImage letterPage(QImage::Format format) {
    QImage page(1654, 2339, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int y = 200; y < 2200; y += 40) {
        for (int x = 150; x < 1500;) {
            const int word = 30 + int(next() % 120);
            for (int c = 0; c < word; c += 14) {
                p.fillRect(x + c, y + int(next() % 6), 10, 18 + int(next() % 8), Qt::black);
            }
            x += word + 18;
        }
    }
    p.fillRect(150, 2220, 400, 60, QColor(30, 60, 160));
    p.end();
    QImage result = page.convertToFormat(format, Qt::ThresholdDither);
    result.setDotsPerMeterX(7874);
    result.setDotsPerMeterY(7874);
    return result;
}

void addOnePage(benchmark::State& state, QImage::Format format) {
    const QImage page = letterPage(format);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    for (auto _ : state) {
        QFile::remove(path);
        wk::imaging::TiffPageAppender file(path);
        file.addPage(page);
        file.commit();
    }
    state.counters["bytes"] = double(QFile(path).size());
}

void BM_AddBilevelPage(benchmark::State& state) {
    addOnePage(state, QImage::Format_Mono);
}
void BM_AddGreyPage(benchmark::State& state) {
    addOnePage(state, QImage::Format_Grayscale8);
}
void BM_AddColourPage(benchmark::State& state) {
    addOnePage(state, QImage::Format_RGB888);
}

// Adding one bilevel page to a scan that already holds state.range(0) colour pages.
void BM_AddToLongerScan(benchmark::State& state) {
    const QImage colour = letterPage(QImage::Format_RGB888);
    const QImage bilevel = letterPage(QImage::Format_Mono);
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base.tif"));
    {
        wk::imaging::TiffPageAppender file(base);
        for (int i = 0; i < state.range(0); ++i) {
            file.addPage(colour);
        }
        file.commit();
    }
    const QString path = dir.filePath(QStringLiteral("SCAN.TIF"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        QFile::copy(base, path);
        state.ResumeTiming();
        wk::imaging::TiffPageAppender file(path);
        file.addPage(bilevel);
        file.commit();
    }
    state.counters["file_bytes"] = double(QFile(path).size());
}

// The photo window's OK: a 6 x 4 inch photo at 300 dpi, quality 25, smoothing 5.
void BM_SavePhotoJpeg(benchmark::State& state) {
    QImage photo(1800, 1200, QImage::Format_RGB888);
    for (int y = 0; y < photo.height(); ++y) {
        uchar* line = photo.scanLine(y);
        for (int x = 0; x < photo.width(); ++x) {
            line[3 * x] = uchar(x * 255 / photo.width());
            line[3 * x + 1] = uchar(y * 255 / photo.height());
            line[3 * x + 2] = uchar((x ^ y) & 0xff);
        }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scanned.jpg"));
    for (auto _ : state) {
        wk::savePhotoJpeg(photo, path, 25, 5);
    }
    state.counters["bytes"] = double(QFile(path).size());
}

}  // namespace

BENCHMARK(BM_AddBilevelPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddGreyPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddColourPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddToLongerScan)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePhotoJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
