// Peak memory and time to show the largest pages the windows accept, each measured in a
// process of its own (the peak resident size of a process only grows):
//   - scan window: a 48-Mpixel colour TIFF page (8000 x 6000, deflate) and an A4 600 dpi
//     colour page (4961 x 7016, JPEG-in-TIFF as scanners write), loaded as the window loads
//     a page and painted in the page view at 1280 x 1024;
//   - notes window: a 48-Mpixel JPEG of noise (nothing in it compresses), read, put on the
//     page, its first undo snapshot taken, and painted in the page view.
// The files are made first, by a process of their own, a row at a time. Goal: every case
// under 400 MB and shown within 3 s.
//
// Usage: bench_pagememory [work folder]   (runs every case and prints one line each)
//        bench_pagememory make|show CASE FILE   (one step, used by the run above)

#include "capture/notecanvas.h"
#include "capture/notepage.h"
#include "platform/imaging/jpegfile.h"
#include "platform/imaging/multipagetiff.h"
#include "scanning/scanpageview.h"

#include <jpeglib.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

namespace {

struct Case {
    const char* name;
    int width;
    int height;
    const char* file;
};

const Case kCases[] = {
    {"scan-48mp-colour", 8000, 6000, "SCAN.TIF"},
    {"scan-a4-600dpi-colour", 4961, 7016, "SCAN.TIF"},
    {"notes-48mp-noise-jpeg", 8000, 6000, "note.jpg"},
};

const Case* findCase(const QString& name) {
    for (const Case& c : kCases) {
        if (name == QLatin1String(c.name)) {
            return &c;
        }
    }
    return nullptr;
}

long peakKilobytes() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A colour row: noise for the notes case, a smooth scan-like page with text-like marks for
// the others.
void fillRow(std::vector<uint8_t>& row, int width, int y, bool noise, QRandomGenerator& rng) {
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
            row[size_t(x) * 3 + c] =
                noise ? uint8_t(rng.bounded(256))
                      : uint8_t(((x / 40 + y / 60) % 7 == 0) ? 30 : 235 - (x + y * c) % 20);
        }
    }
}

int makeTiff(const Case& c, const QString& path) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) {
        return 1;
    }
    const bool a4 = c.width == 4961;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(c.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(c.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (a4) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    } else {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    }
    std::vector<uint8_t> row(size_t(c.width) * 3);
    QRandomGenerator rng(7);
    for (int y = 0; y < c.height; ++y) {
        fillRow(row, c.width, y, false, rng);
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) {
            TIFFClose(tif);
            return 1;
        }
    }
    TIFFClose(tif);
    return 0;
}

int makeJpeg(const Case& c, const QString& path) {
    FILE* out = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!out) {
        return 1;
    }
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = JDIMENSION(c.width);
    info.image_height = JDIMENSION(c.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(c.width) * 3);
    QRandomGenerator rng(7);
    while (info.next_scanline < info.image_height) {
        fillRow(row, c.width, int(info.next_scanline), true, rng);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
    return 0;
}

int show(const Case& c, const QString& path) {
    const long before = peakKilobytes();
    QElapsedTimer timer;
    timer.start();
    if (QString::fromLatin1(c.file).endsWith(QLatin1String(".TIF"))) {
        TScanPageView view;
        view.resize(1280, 1024);
        int count = 0;
        view.setImage(wk::imaging::loadTiffPage(path, 0, &count));
        view.grab();
    } else {
        // The page view at its natural size inside a scroll area, as the window has it.
        QScrollArea scroll;
        auto* view = new wk::capture::NoteView;
        scroll.setWidget(view);
        scroll.resize(1280, 1024);
        wk::imaging::LoadedPage loaded = wk::imaging::loadJpeg(path);
        view->page().setImage(std::move(loaded.image), loaded.dpiX, loaded.dpiY);
        view->pageReplaced();
        wk::capture::NoteHistory history;
        history.saveUndo(view->page());
        scroll.grab();
    }
    const qint64 ms = timer.elapsed();
    std::printf("%-24s %5d x %-5d  shown in %5lld ms  peak %4ld MB (idle %ld MB)\n", c.name,
                c.width, c.height, static_cast<long long>(ms), peakKilobytes() / 1024,
                before / 1024);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4) {
        QApplication app(argc, argv);
        const Case* c = findCase(QString::fromLocal8Bit(argv[2]));
        const QString path = QString::fromLocal8Bit(argv[3]);
        if (!c) {
            return 2;
        }
        if (qstrcmp(argv[1], "make") == 0) {
            return QString::fromLatin1(c->file).endsWith(QLatin1String(".TIF"))
                       ? makeTiff(*c, path)
                       : makeJpeg(*c, path);
        }
        return show(*c, path);
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    int failures = 0;
    for (const Case& c : kCases) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(c.name) + QLatin1Char('-') +
                             QLatin1String(c.file);
        for (const char* step : {"make", "show"}) {
            QProcess run;
            run.setProcessChannelMode(QProcess::ForwardedChannels);
            run.start(QCoreApplication::applicationFilePath(),
                      {QLatin1String(step), QLatin1String(c.name), path});
            if (!run.waitForFinished(600000) || run.exitCode() != 0) {
                std::printf("%s: %s failed\n", c.name, step);
                ++failures;
                break;
            }
        }
        QFile::remove(path);
    }
    return failures == 0 ? 0 : 1;
}
