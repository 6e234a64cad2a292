// Figures for the scan file's page work on A4 300 dpi black-and-white G4 scans of 50, 500
// and 2000 pages (made here), each set beside `cp` of the same file in the same run:
//   - replace one page after a rotate   (goal: independent of the file's size)
//   - remove the last page              (goal: independent of the file's size)
//   - load page k, first after a change and then again (goal < 30 ms at 2000 pages)
//   - compact after those edits         (once, at OK; a whole-file write)
// and, at 50 pages, the zip of the scan against zip -9.
// Usage: bench_scanfile [work folder]   (default: a temporary folder; use a folder on the
// disc the drop folder lives on, since page edits flush to disc and cp does not)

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

constexpr int kDistinct = 10;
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

void makeScan(const QString& path, const QList<QImage>& distinct, int pages) {
    QFile::remove(path);
    TiffPageAppender file(path, TiffCoding::Deflate);
    for (int i = 0; i < pages; ++i) {
        file.addPage(distinct[i % distinct.size()]);
    }
    file.commit();
}

void pageWork(const QString& dir, const QList<QImage>& distinct, int pages) {
    const QString master = dir + QStringLiteral("/master-%1.tif").arg(pages);
    const QString work = dir + QStringLiteral("/SCAN.TIF");
    const QString copied = dir + QStringLiteral("/copy.tif");
    makeScan(master, distinct, pages);
    const double mib = QFileInfo(master).size() / 1048576.0;

    const double cp = medianOf(
        kRuns, [&] { QFile::remove(copied); },
        [&] {
            run(QStringLiteral("cp"), {master, copied});
        });
    const int middle = pages / 2;
    copyFile(master, work);
    const QImage turned = rotateLeft(loadTiffPage(work, middle));
    std::vector<double> replaceTimes;
    // As in the scan window: the page is on view (loaded) before it is edited, and the
    // pages are counted before the last one is removed.
    for (int k : {0, middle, pages - 1}) {
        replaceTimes.push_back(medianOf(
            kRuns,
            [&] {
                copyFile(master, work);
                (void)loadTiffPage(work, k);
            },
            [&] { replaceTiffPage(work, k, turned); }));
    }
    const double removeLast = medianOf(
        kRuns,
        [&] {
            copyFile(master, work);
            (void)tiffPageCount(work);
        },
        [&] { deleteLastTiffPage(work); });
    // Load page k: the first load after the file changed reads its page chain, later loads
    // open the page's directory directly.
    std::vector<double> firstLoad, laterLoad;
    for (int k : {0, middle, pages - 1}) {
        firstLoad.push_back(medianOf(
            kRuns, [&] { copyFile(master, work); }, [&] { (void)loadTiffPage(work, k); }));
        laterLoad.push_back(medianOf(kRuns, {}, [&] { (void)loadTiffPage(work, k); }));
    }
    const double compact = medianOf(
        3,
        [&] {
            copyFile(master, work);
            replaceTiffPage(work, middle, turned);
            deleteLastTiffPage(work);
        },
        [&] { compactTiff(work); });
    const double worstLoad = std::max(*std::max_element(firstLoad.begin(), firstLoad.end()),
                                      *std::max_element(laterLoad.begin(), laterLoad.end()));
    std::printf("%5d pages, %7.1f MiB\n", pages, mib);
    std::printf("  cp of the file                      %8.2f ms\n", cp);
    std::printf("  replace page 1 / %d / %d       %8.2f / %.2f / %.2f ms\n", middle + 1, pages,
                replaceTimes[0], replaceTimes[1], replaceTimes[2]);
    std::printf("  remove the last page                %8.2f ms\n", removeLast);
    std::printf("  load page 1 / %d / %d, first   %8.2f / %.2f / %.2f ms\n", middle + 1, pages,
                firstLoad[0], firstLoad[1], firstLoad[2]);
    std::printf("  load page 1 / %d / %d, again   %8.2f / %.2f / %.2f ms   (goal < 30) %s\n",
                middle + 1, pages, laterLoad[0], laterLoad[1], laterLoad[2],
                worstLoad < 30 ? "met" : "NOT MET");
    std::printf("  compact after a replace and a remove %7.2f ms\n\n", compact);
    QFile::remove(master);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QDir().mkpath(dir);

    std::printf("Making %d distinct %dx%d G4 letter pages...\n\n", kDistinct, kWidth, kHeight);
    QList<QImage> distinct;
    for (int i = 0; i < kDistinct; ++i)
        distinct.append(letterPage(i + 1));
    for (int pages : {50, 500, 2000}) {
        pageWork(dir, distinct, pages);
    }

    // Zip against zip -9, on the 50-page scan.
    const QString work = dir + QStringLiteral("/SCAN.TIF");
    makeScan(work, distinct, 50);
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
    std::printf("Zip of a 50-page SCAN.TIF (%.1f KiB)\n", QFileInfo(work).size() / 1024.0);
    std::printf("  ours (zipOneFile)      %8.1f ms  %10.0f bytes\n", zipOurs, sizeOurs);
    std::printf("  zip -9                 %8.1f ms  %10.0f bytes\n", zipTheirs, sizeTheirs);
    std::printf("  time ratio             %8.3f   (goal <= 1) %s\n", zipOurs / zipTheirs,
                zipOurs <= zipTheirs ? "met" : "NOT MET");
    std::printf("  size difference        %8.3f %%  (goal at most 1 %% larger) %s\n",
                (sizeOurs - sizeTheirs) / sizeTheirs * 100.0,
                (sizeOurs - sizeTheirs) / sizeTheirs <= 0.01 ? "met" : "NOT MET");
    return 0;
}
