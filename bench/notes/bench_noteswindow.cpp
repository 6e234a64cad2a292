// Memory kept per handwritten notes window: the window made, shown, given a stroke (or
// not), closed with OK or the close box and released, as the dispatcher does for each
// "tabletme.msg", many times over. Figures: the heap in use (glibc's mallinfo2) and the
// resident size after a warm-up and after the measured windows, per window.
//
// Run: build/bench/notes/bench_noteswindow [--benchmark_filter=...]
//      (offscreen unless QT_QPA_PLATFORM says otherwise; WK_NOTES_WINDOWS sets how many
//      windows are measured, 300 by default)

#include "capture/Handwriting.h"
#include "capture/notecanvas.h"
#include "controls/TavroButtons.h"
#include "core/log.h"
#include "core/services.h"
#include "platform/imaging/jpegfile.h"
#include "platform/os/dropfolder.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

namespace {

qint64 heapInUse() {
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// One request's window, from creation to release.
void oneWindow(const wk::Services& services, const QString& page, bool stroke, bool ok) {
    std::unique_ptr<QDialog> window = wk::capture::makeHandwritingForm(services, page, page);
    auto* form = dynamic_cast<THandwritingForm*>(window.get());
    if (!form) {
        qFatal("the notes window was refused its page %s", qPrintable(page));
    }
    form->show();
    QCoreApplication::processEvents();
    if (stroke) {
        QWidget* view = form->ImageEnView1;
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(40, 40));
        for (int i = 1; i <= 10; ++i) {
            QMouseEvent move(QEvent::MouseMove, QPointF(40 + 8 * i, 40 + 3 * i),
                             view->mapToGlobal(QPointF(40 + 8 * i, 40 + 3 * i)), Qt::NoButton,
                             Qt::LeftButton, {});
            QCoreApplication::sendEvent(view, &move);
        }
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(120, 70));
    }
    if (ok) {
        form->BitBtn1->click();
    } else {
        form->reject();
    }
    window.reset();
    settle();
}

void BM_NotesWindowOpenedAndClosed(benchmark::State& state) {
    const bool stroke = state.range(0) != 0;
    const bool ok = state.range(1) != 0;
    QTemporaryDir drop;
    if (!drop.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(drop.path()));
    // A page of 850 x 1100 (a letter at 100 dpi): the memory of the page itself is freed
    // with each window and does not hide what stays behind.
    QImage paper(850, 1100, QImage::Format_RGB32);
    paper.fill(QColor(250, 250, 246));
    wk::imaging::saveJpeg(paper, drop.filePath(QStringLiteral("blankpaper.jpg")), 90, 100, 100);
    wk::imaging::saveJpeg(paper, drop.filePath(QStringLiteral("note1.jpg")), 90, 100, 100);
    // As the dispatcher gives it: "c:\corbeck\" and line 1 of the request.
    const QString page = wk::os::windowsDropPath(QStringLiteral("note1.jpg"));
    wk::ActivityLog::instance().setEnabled(true);
    const wk::Services services = wk::systemServices();

    const int warmUp = 30;
    const int windows = qEnvironmentVariableIsSet("WK_NOTES_WINDOWS")
                            ? qEnvironmentVariableIntValue("WK_NOTES_WINDOWS")
                            : 300;
    for (int i = 0; i < warmUp; ++i) {
        oneWindow(services, page, stroke, ok);
    }
    const qint64 heapBefore = heapInUse();
    const qint64 rssBefore = residentKiB();
    for (auto _ : state) {
        for (int i = 0; i < windows; ++i) {
            oneWindow(services, page, stroke, ok);
        }
    }
    const qint64 heapAfter = heapInUse();
    const qint64 rssAfter = residentKiB();
    const double n = double(windows) * double(state.iterations());
    state.counters["windows"] = n;
    state.counters["heap_B_per_window"] = double(heapAfter - heapBefore) / n;
    state.counters["rss_KiB_per_window"] = double(rssAfter - rssBefore) / n;
    state.counters["heap_KiB_after"] = double(heapAfter) / 1024.0;
    wk::ActivityLog::instance().setEnabled(false);
    qunsetenv("WATCHKEEP_DROP_FOLDER");
}

}  // namespace

// Arguments: a stroke drawn (0/1), closed with OK (1) or the close box (0).
BENCHMARK(BM_NotesWindowOpenedAndClosed)
    ->ArgNames({"stroke", "ok"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The pen colour is stored per user: not in the user's own settings.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
