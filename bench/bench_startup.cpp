// Start-up: from the start of the process to its main window on screen, ZoradEdor's
// start-up (startup_zoradedor, built like app/main.cpp) against an empty QMainWindow
// (startup_emptywindow); the main window's form alone (startup_formonly) shows how much
// of the difference the form itself costs. All run offscreen, in turn, from the folder
// that holds the program's icon and busy animation, with data and settings folders of
// their own.
// The clock starts in this process just before the fork and stops when the child
// reports its window exposed and painted (the monotonic clock is the same in both).
//
//   bench_startup [repetitions]

#include "benchstats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QSerialPortInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr double Target = 1.5;

// The steps of a start-up, each ending at the mark of that name; "shown" is the window
// exposed and painted.
const char *const Steps[] = { "main", "application", "window", "selector", "show", "shown" };
const char *const StepNames[] = { "exec and libraries, to main()", "QApplication",
    "main window constructed", "selector window constructed", "show()", "first expose and paint" };
constexpr int StepCount = 6;

struct Startup {
    double total = -1; // ms from the fork to the window shown; negative on failure
    double steps[StepCount] = {};
};

Startup startOnce(const QString &program, const QProcessEnvironment &environment)
{
    Startup result;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(ZORADEDOR_RUN_FOLDER);
    child.setStandardErrorFile(QProcess::nullDevice());
    const qint64 start = Bench::monotonicNs();
    child.start(program, QStringList());
    if (!child.waitForFinished(20000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        return result;
    QMap<QByteArray, qint64> marks;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && words[0] == "MARK")
            marks[words[1]] = words[2].toLongLong();
        else if (words.size() == 2 && words[0] == "SHOWN")
            marks["shown"] = words[1].toLongLong();
    }
    qint64 previous = start;
    for (int step = 0; step < StepCount; ++step) {
        if (!marks.contains(Steps[step]))
            return result;
        result.steps[step] = (marks[Steps[step]] - previous) / 1e6;
        previous = marks[Steps[step]];
    }
    result.total = (previous - start) / 1e6;
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? qMax(1, atoi(argv[1])) : 31;

    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_DATA_HOME", home.path() + "/data");
    environment.insert("XDG_CONFIG_HOME", home.path() + "/config");

    // ZoradEdor itself, the target's reference, and the form alone for the breakdown.
    const QStringList programs = { STARTUP_ZORADEDOR_PATH, STARTUP_EMPTYWINDOW_PATH,
        STARTUP_FORMONLY_PATH };
    const char *const names[] = { "ZoradEdor main window", "empty QMainWindow",
        "the form alone (same libraries)" };
    std::printf(
        "Start-up: process start to main window shown (offscreen); %d repetitions\n", repetitions);

    // The first runs fill the caches (libraries, fonts) and create the data folders.
    for (int n = 0; n < 2; ++n) {
        for (const QString &program : programs) {
            if (startOnce(program, environment).total < 0) {
                std::fprintf(stderr, "bench_startup: %s failed\n", qPrintable(program));
                return 1;
            }
        }
    }

    QVector<Startup> runs[3];
    for (int n = 0; n < repetitions; ++n) {
        // Rotate which goes first, so that none always follows another.
        for (int k = 0; k < 3; ++k) {
            const int which = (n + k) % 3;
            const Startup startup = startOnce(programs[which], environment);
            if (startup.total < 0) {
                std::fprintf(stderr, "bench_startup: %s failed\n", qPrintable(programs[which]));
                return 1;
            }
            runs[which] << startup;
        }
    }

    auto totals = [](const QVector<Startup> &startups) {
        QVector<double> values;
        for (const Startup &startup : startups)
            values << startup.total;
        return values;
    };
    auto stepMedian = [](const QVector<Startup> &startups, int step) {
        QVector<double> values;
        for (const Startup &startup : startups)
            values << startup.steps[step];
        return Bench::median(values);
    };
    for (int which = 0; which < 3; ++which) {
        const QVector<double> values = totals(runs[which]);
        std::printf("  %-34s median %6.1f ms  (min %6.1f, max %6.1f)\n", names[which],
            Bench::median(values), Bench::minimum(values), Bench::maximum(values));
    }
    std::printf("  steps (medians, ms)               ZoradEdor   empty  form alone\n");
    for (int step = 0; step < StepCount; ++step)
        std::printf("    %-32s %8.1f %7.1f %11.1f\n", StepNames[step], stepMedian(runs[0], step),
            stepMedian(runs[1], step), stepMedian(runs[2], step));
    // The constructor's largest piece of work besides the form: loadPorts asks for the
    // serial ports, which on Linux enumerates the tty devices through udev.
    QElapsedTimer clock;
    clock.start();
    QSerialPortInfo::availablePorts();
    const double firstPorts = clock.nsecsElapsed() / 1e6;
    QVector<double> ports;
    for (int n = 0; n < 9; ++n) {
        clock.restart();
        QSerialPortInfo::availablePorts();
        ports << clock.nsecsElapsed() / 1e6;
    }
    std::printf("  QSerialPortInfo::availablePorts() (loadPorts, in the constructor): %.1f ms the "
                "first time in a process, %.1f ms after\n",
        firstPorts, Bench::median(ports));

    const double ratio = Bench::median(totals(runs[0])) / Bench::median(totals(runs[1]));
    const double formRatio = Bench::median(totals(runs[2])) / Bench::median(totals(runs[1]));
    std::printf("  the form alone takes %.2f times the empty QMainWindow\n", formRatio);
    std::printf("RESULT startup: %.2f times the empty QMainWindow (target <= %.1f) %s\n", ratio,
        Target, Bench::verdict(ratio <= Target));
    return 0;
}
