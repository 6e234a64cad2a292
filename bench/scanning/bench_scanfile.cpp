// Figures for the scan file's page work on a 50-page A4 300 dpi black-and-white G4 scan
// (made here), each set against a common tool run in the same process on the same file:
//   - replace one page after a rotate   vs  tiffcp copying the whole file (goal < 1/10)
//   - load page k for several k          (goal < 30 ms, not growing with k)
//   - zip of the scan                    vs  zip -9 (no slower, size within 1 %)
//   - remove the last page               vs  one page replace (no slower)
// Usage: bench_scanfile [work folder]   (default: a temporary folder)

#include "platform/imaging/imageops.h"
#include "platform/imaging/multipagetiff.h"
#include "platform/imaging/ziparchive.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace wk::imaging;

namespace {

constexpr int kPages = 50;
constexpr int kWidth = 2480;  // A4 at 300 dpi
constexpr int kHeight = 3508;
constexpr int kRuns = 5;

// A typed letter: a letterhead, a dozen paragraphs of 12-point text and a signature
// block, drawn in grey and thresholded as a scanner does.
QImage letterPage(int seed) {
    QImage grey(kWidth, kHeight, QImage::Format_Grayscale8);
    grey.fill(255);
    QPainter p(&grey);
    QFont head(QStringLiteral("Arial"));
    head.setPixelSize(70);
    head.setBold(true);
    p.setFont(head);
    p.drawText(250, 300, QStringLiteral("The Riverside Practice  -  page %1").arg(seed));
    p.fillRect(250, 340, kWidth - 500, 6, Qt::black);
    QFont body(QStringLiteral("Times"));
    body.setPixelSize(50);  // 12 point at 300 dpi
    p.setFont(body);
    QRandomGenerator random{quint32(seed)};
    static const char* words[] = {"patient",    "reviewed",  "clinic",  "blood",    "pressure",
                                  "normal",     "follow-up", "weeks",   "the",      "and",
                                  "with",       "of",        "results", "referral", "history",
                                  "medication", "dose",      "daily",   "advised"};
    int y = 480;
    while (y < kHeight - 400) {
        QString line;
        while (line.size() < 70) {
            line += QLatin1String(words[random.bounded(int(std::size(words)))]) + QLatin1Char(' ');
        }
        p.drawText(250, y, line);
        y += random.bounded(10) == 0 ? 130 : 62;
    }
    p.end();
    QImage page = grey.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    page.setDotsPerMeterX(11811);
    page.setDotsPerMeterY(11811);
    return page;
}

double millis(const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    return t.nsecsElapsed() / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double medianOf(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        times.push_back(millis(work));
    }
    return median(times);
}

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void copyFile(const QString& from, const QString& to) {
    QFile::remove(to);
    QFile::copy(from, to);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QDir().mkpath(dir);
    const QString master = dir + QStringLiteral("/master.tif");
    const QString work = dir + QStringLiteral("/SCAN.TIF");

    std::printf("Making a %d-page %dx%d G4 scan...\n", kPages, kWidth, kHeight);
    QList<QImage> pages;
    for (int i = 0; i < kPages; ++i)
        pages.append(letterPage(i + 1));
    writeTiffPages(master, pages);
    pages.clear();
    std::printf("  file size: %.1f KiB\n\n", QFileInfo(master).size() / 1024.0);

    // Whole-file copy by tiffcp (decodes and encodes every page).
    const QString copied = dir + QStringLiteral("/tiffcp.tif");
    const double tiffcp = medianOf(
        3, [&] { QFile::remove(copied); },
        [&] {
            run(QStringLiteral("tiffcp"), {master, copied});
        });

    // Replace one page after a rotate.
    copyFile(master, work);
    const QImage shown = loadTiffPage(work, 25);
    QImage turned;
    const double rotate = medianOf(kRuns, {}, [&] { turned = rotateLeft(shown); });
    std::vector<double> replaceTimes;
    for (int k : {0, 25, 49}) {
        replaceTimes.push_back(medianOf(
            kRuns, [&] { copyFile(master, work); }, [&] { replaceTiffPage(work, k, turned); }));
    }
    const double replace = median(replaceTimes);
    std::printf("Replace one page (after a rotate)\n");
    std::printf("  tiffcp whole file      %8.1f ms\n", tiffcp);
    std::printf("  rotate left (A4 page)  %8.1f ms\n", rotate);
    std::printf("  replace page 1/26/50   %8.1f / %.1f / %.1f ms\n", replaceTimes[0],
                replaceTimes[1], replaceTimes[2]);
    std::printf("  ratio replace/tiffcp   %8.3f   (goal < 0.100) %s\n\n", replace / tiffcp,
                replace / tiffcp < 0.1 ? "met" : "NOT MET");

    // Load page k.
    copyFile(master, work);
    std::printf("Load page k (median of %d)\n", kRuns);
    double worst = 0;
    for (int k : {0, 9, 24, 39, 49}) {
        const double t = medianOf(kRuns, {}, [&] { (void)loadTiffPage(work, k); });
        worst = std::max(worst, t);
        std::printf("  page %2d                %8.1f ms\n", k + 1, t);
    }
    std::printf("  worst                  %8.1f ms   (goal < 30) %s\n\n", worst,
                worst < 30 ? "met" : "NOT MET");

    // Zip against zip -9.
    const QString ours = dir + QStringLiteral("/scanned.tmp");
    const QString theirs = dir + QStringLiteral("/zip9.zip");
    const double zipOurs = medianOf(
        3, [&] { QFile::remove(ours); }, [&] { zipOneFile(ours, work); });
    const double zipTheirs = medianOf(
        3, [&] { QFile::remove(theirs); },
        [&] {
            run(QStringLiteral("zip"),
                {QStringLiteral("-9"), QStringLiteral("-j"), QStringLiteral("-q"), theirs, work});
        });
    const double sizeOurs = QFileInfo(ours).size();
    const double sizeTheirs = QFileInfo(theirs).size();
    std::printf("Zip of SCAN.TIF (%.1f KiB)\n", QFileInfo(work).size() / 1024.0);
    std::printf("  ours (zipOneFile)      %8.1f ms  %10.0f bytes\n", zipOurs, sizeOurs);
    std::printf("  zip -9                 %8.1f ms  %10.0f bytes\n", zipTheirs, sizeTheirs);
    std::printf("  time ratio             %8.3f   (goal <= 1) %s\n", zipOurs / zipTheirs,
                zipOurs <= zipTheirs ? "met" : "NOT MET");
    std::printf("  size difference        %8.3f %%  (goal at most 1 %% larger) %s\n\n",
                (sizeOurs - sizeTheirs) / sizeTheirs * 100.0,
                (sizeOurs - sizeTheirs) / sizeTheirs <= 0.01 ? "met" : "NOT MET");

    // Remove the last page.
    const double removeLast = medianOf(
        kRuns, [&] { copyFile(master, work); }, [&] { deleteLastTiffPage(work); });
    std::printf("Remove the last page\n");
    std::printf("  remove last page       %8.1f ms\n", removeLast);
    std::printf("  one page replace       %8.1f ms\n", replace);
    std::printf("  ratio                  %8.3f   (goal <= 1) %s\n", removeLast / replace,
                removeLast <= replace ? "met" : "NOT MET");
    return 0;
}
