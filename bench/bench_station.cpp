// The station: N jobs started together in a station window against one job alone, in the
// same run, on a flash tool that writes at a throttled rate (about 10 s a job: the flash
// step and the filesystem attempt), then the preparation of N jobs with a pack of realistic
// size (unpacked once for all of them), and what each running job costs the program in
// peak memory and processor time.
//
// The panels are started as Start all starts them: one after the other, in one go. A run
// ends when the last of its jobs has reported its end.
//
//   bench_station [preparation repetitions]

#include "benchpack.h"
#include "benchstats.h"

#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include "app/stationwindow.h"
#include "ui/resultpanel.h"
#include "ui/settingskeys.h"
#include "ui/stationpanel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

constexpr int MaxPanels = 8;
constexpr double Target4 = 1.1;
constexpr double Target8 = 1.25;
// Eight jobs prepared (click to all flash tools started) in at most this many times one job's.
constexpr double TargetPreparation = 1.5;

void fail(const QString &what)
{
    std::fprintf(stderr, "bench_station: %s\n", qPrintable(what));
    std::exit(1);
}

// The flash tool: for every image of its command line ("0x... file" pairs) a run of
// esptool-like "Writing at 0x... (NN %)" lines with sleeps between them, so that the flash
// step takes about 7 s and the filesystem attempt (one image, spiffs.bin) about 2.6 s.
QByteArray throttledTool()
{
    return "#!/bin/bash\n"
           "offsets=(); port=''; previous=''\n"
           "for a in \"$@\"; do\n"
           "  [ \"$previous\" = --port ] && port=\"$a\"\n"
           "  [[ \"$a\" == 0x* ]] && offsets+=(\"$a\")\n"
           "  previous=\"$a\"\n"
           "done\n"
           "total_ms=7000\n"
           "[[ \"${@: -1}\" == *spiffs.bin ]] && total_ms=2600\n"
           "lines=10\n"
           "delay_ms=$(( total_ms / (lines * ${#offsets[@]}) ))\n"
           "delay=$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))\n"
           "echo 'esptool.py v3.3.2'\n"
           "echo \"Serial port $port\"\n"
           "echo 'Connecting....'\n"
           "echo 'Chip is ESP32-D0WD-V3 (revision 3)'\n"
           "echo 'Configuring flash size...'\n"
           "for offset in \"${offsets[@]}\"; do\n"
           "  for ((i = 1; i <= lines; i++)); do\n"
           "    sleep \"$delay\"\n"
           "    printf 'Writing at 0x%08x... (%d %%)\\n' $((offset + i * 0x1000)) "
           "$((i * 100 / lines))\n"
           "  done\n"
           "  echo \"Wrote 163840 bytes (81920 compressed) at $offset in 1.0 seconds "
           "(effective 1310.7 kbit/s)...\"\n"
           "  echo 'Hash of data verified.'\n"
           "done\n"
           "echo\n"
           "echo 'Leaving...'\n"
           "echo 'Hard resetting via RTS pin...'\n";
}

struct Run {
    double wallMs = 0; // the first panel started to the last job ended
    double startedMs = 0; // the first panel started to the last flash tool started
    double cpuMs = 0; // the program's own processor time over the run
    qint64 peakGrowth = 0; // VmHWM over the run against VmRSS at its start, bytes
};

// Starts the first n panels in one go and waits until every job has ended; every job must
// pass.
Run runPanels(StationWindow &station, int n)
{
    const QList<StationPanel *> panels = station.panels().mid(0, n);
    if (panels.size() != n)
        fail(QString("the station has %1 panels, not %2").arg(station.panels().size()).arg(n));

    Run run;
    QEventLoop loop;
    int ended = 0;
    int toolsStarted = 0;
    QElapsedTimer clock;
    QList<QMetaObject::Connection> connections;
    for (StationPanel *panel : panels) {
        connections << QObject::connect(
            panel, &StationPanel::jobFinished, &loop, [&](const FlashJob::Result &) {
                if (++ended == n) {
                    run.wallMs = Bench::msSince(clock);
                    loop.quit();
                }
            });
    }
    auto toolStarted = [&] {
        if (++toolsStarted == n)
            run.startedMs = Bench::msSince(clock);
    };

    if (!Bench::resetPeakMemory())
        std::fprintf(stderr, "bench_station: cannot reset VmHWM; the peak is since start\n");
    const qint64 rssBefore = Bench::procStatusBytes("VmRSS:");
    const double cpuBefore = Bench::ownCpuMs();
    clock.start();
    // All panels at once as Start all does; fewer one by one, as their Start buttons do.
    if (n == station.panels().size()) {
        station.startAll();
    } else {
        for (StationPanel *panel : panels)
            station.startPanel(panel);
    }
    // The tools were started (QProcess::start) while the panels were started; each counts
    // as running once its QProcess reports started(), as the tool has been exec'd then.
    for (StationPanel *panel : panels) {
        FlashJob *job = panel->job();
        if (!job || !job->isRunning())
            fail(QString("panel %1 did not start: %2")
                     .arg(panel->number())
                     .arg(panel->resultPanel()->findChild<QLabel *>("reasonLabel")->text()));
        QProcess *tool = job->flashProcess();
        auto follow = [&, toolStarted](QProcess *process) {
            if (process->state() == QProcess::Running)
                toolStarted();
            else
                connections << QObject::connect(process, &QProcess::started, &loop, toolStarted);
        };
        if (tool) {
            follow(tool);
        } else {
            // The flash tool is started once the pack has been prepared, as the job goes on
            // to connect to the device.
            connections << QObject::connect(job, &FlashJob::phaseChanged, &loop,
                [job, follow, followed = false](FlashJob::Phase) mutable {
                    if (!followed && job->flashProcess()) {
                        followed = true;
                        follow(job->flashProcess());
                    }
                });
        }
    }
    QTimer::singleShot(120000, &loop, [&] { fail("the jobs did not end within 2 minutes"); });
    loop.exec();
    if (toolsStarted < n)
        fail(QString("only %1 of %2 flash tools were seen starting").arg(toolsStarted).arg(n));
    run.cpuMs = Bench::ownCpuMs() - cpuBefore;
    run.peakGrowth = Bench::procStatusBytes("VmHWM:") - rssBefore;
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);

    for (StationPanel *panel : panels) {
        if (panel->resultPanel()->state() != ResultPanel::State::Pass)
            fail(QString("the job of panel %1 did not pass: %2\n%3")
                     .arg(panel->number())
                     .arg(panel->resultPanel()->findChild<QLabel *>("reasonLabel")->text())
                     .arg(panel->transcript()->toPlainText()));
    }
    return run;
}

int unpackedPacks(const StationWindow &station)
{
    return QDir(station.dataFolder() + "/packs")
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen, and the program's diagnostics would mix with the figures.
    Bench::quietOffscreen();
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? qMax(1, atoi(argv[1])) : 3;

    TestEnvironment env;
    QCoreApplication::setOrganizationName(Settings::OrganisationName);
    QCoreApplication::setApplicationName(Settings::ApplicationName);

    // A small pack whose flash tool is throttled, and the realistic pack.
    const QString throttledPack = env.root() + "/throttled.bin";
    PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
        { { "uploadtool.exe", throttledTool() },
            { "mkspiffs.exe", PackBuilder::shellScript("exit 0\n") },
            { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } });
    pack.addFile("spiffs.bin", QByteArray(4096, 'F'));
    if (!pack.write(throttledPack))
        fail("cannot write the throttled pack");
    const QString realisticPack = env.root() + "/firmware.bin";
    const PackFigures figures = buildPack(realisticPack);

    QList<StationPort> ports;
    QStringList names;
    for (int i = 1; i <= MaxPanels; ++i) {
        ports.append({ QString("ttyUSB%1").arg(i), QString("/dev/ttyUSB%1").arg(i) });
        names << QString("ttyUSB%1").arg(i);
    }
    StationWindow::setPortLister([ports] { return ports; });
    QSettings().setValue("station/ports", names);

    StationWindow station;
    station.setAttribute(Qt::WA_DeleteOnClose, false);
    station.jobDefaults().filesystemPauseMs = 100;
    station.show();
    if (station.panels().size() != MaxPanels)
        fail(QString("the station opened with %1 panels").arg(station.panels().size()));

    std::printf("Station: the first N panels started in one go, flash tool throttled to about "
                "10 s a job (7 s flash step, 0.1 s pause, 2.6 s filesystem attempt)\n");
    station.setPackFile(throttledPack);
    // One job first: the pack is unpacked into the cache and the code paths are warm.
    const Run warmUp = runPanels(station, 1);
    std::printf("  warm-up, 1 job: %.0f ms\n", warmUp.wallMs);

    const QList<int> counts = { 1, 4, 8 };
    QMap<int, Run> runs;
    for (int n : counts) {
        runs[n] = runPanels(station, n);
        const Run &run = runs[n];
        std::printf("  %d job%s: wall %7.0f ms, last tool started after %6.1f ms; program's "
                    "processor time %6.0f ms (%5.0f ms a job), peak memory +%6.0f kB (%5.0f kB a "
                    "job)\n",
            n, n == 1 ? " " : "s", run.wallMs, run.startedMs, run.cpuMs, run.cpuMs / n,
            run.peakGrowth / 1e3, run.peakGrowth / 1e3 / n);
    }
    const double one = runs[1].wallMs;
    const double ratio4 = runs[4].wallMs / one;
    const double ratio8 = runs[8].wallMs / one;

    // Preparation with the realistic pack, the cache emptied before every start: one job
    // against eight, in turns.
    std::printf("\nPreparation: pack of %.1f MB (%d entries), cache of unpacked packs emptied "
                "before each start; %d runs of each, in turns\n",
        QFileInfo(realisticPack).size() / 1e6, figures.entries, repetitions);
    station.setPackFile(realisticPack);
    QVector<double> prepOne, prepEight;
    bool unpackedOnce = true;
    for (int r = 0; r < repetitions + 1; ++r) {
        for (int n : { 1, MaxPanels }) {
            QDir(station.dataFolder() + "/packs").removeRecursively();
            const Run run = runPanels(station, n);
            const int packs = unpackedPacks(station);
            if (packs != 1)
                unpackedOnce = false;
            // The first pass warms the file cache.
            if (r == 0)
                continue;
            (n == 1 ? prepOne : prepEight) << run.startedMs;
            std::printf("  run %d, %d job%s: click to all tools started %7.1f ms; unpacked "
                        "packs in the cache: %d\n",
                r, n, n == 1 ? " " : "s", run.startedMs, packs);
        }
    }
    const double prepRatio = Bench::median(prepEight) / Bench::median(prepOne);

    const Run &eight = runs[MaxPanels];
    std::printf("RESULT station 4 jobs at once: %.3f times one job's wall time (%.0f ms against "
                "%.0f ms; target <= %.2f) %s\n",
        ratio4, runs[4].wallMs, one, Target4, Bench::verdict(ratio4 <= Target4));
    std::printf("RESULT station 8 jobs at once: %.3f times one job's wall time (%.0f ms against "
                "%.0f ms; target <= %.2f) %s\n",
        ratio8, eight.wallMs, one, Target8, Bench::verdict(ratio8 <= Target8));
    std::printf("RESULT station preparation of 8 jobs with one pack: click on Start all to all "
                "tools started %.0f ms against %.0f ms for one job, %.2f times (%.0f ms for each "
                "further job; target <= %.2f) %s\n",
        Bench::median(prepEight), Bench::median(prepOne), prepRatio,
        (Bench::median(prepEight) - Bench::median(prepOne)) / (MaxPanels - 1), TargetPreparation,
        Bench::verdict(prepRatio <= TargetPreparation));
    std::printf("RESULT station preparation: pack unpacked once for all jobs %s\n",
        Bench::verdict(unpackedOnce));
    std::printf("RESULT station per running job (8 at once): peak memory +%.0f kB, program's "
                "processor time %.0f ms for a 10 s job (reported, no target)\n",
        eight.peakGrowth / 1e3 / MaxPanels, eight.cpuMs / MaxPanels);
    StationWindow::setPortLister({});
    return 0;
}
