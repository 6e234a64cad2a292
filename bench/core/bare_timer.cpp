// The floor under the idle figure: a bare Qt program with one 750 ms timer and nothing
// else, as Watchkeep's dispatcher timer wakes. Run beside the program by watch_bench.py.

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(750);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&timer] {
        timer.stop();
        timer.start();
    });
    timer.start();
    return QApplication::exec();
}
