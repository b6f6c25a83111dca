// Job preparation: the time from the click on "Flash Device" (Version 2, LittleFS: no
// network, no image tool) to the start of the pack's flash tool, for a pack of realistic
// size and content, against copying the same pack and unpacking it with `unzip -q`.
//
// The flash tool counts as started when its QProcess reports started(): the child has
// exec'd the tool (Qt learns it from the start-up pipe closing on exec) and the window's
// event loop has delivered the signal. That is the moment the tool begins to run, after
// every step of the preparation, and it needs nothing from the tool itself.
//
//   bench_jobprep [repetitions]

#include "benchpack.h"
#include "benchstats.h"

#include "flash/pack.h"
#include "support/mainwindowaccess.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include <JlCompress.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr double Target = 1.3;

// Runs a command as a child process and waits for it, with as little around it as
// posix_spawn allows. Returns its exit code, or -1.
int run(const QStringList &command)
{
    QList<QByteArray> words;
    for (const QString &word : command)
        words << QFile::encodeName(word);
    QVector<char *> argv;
    for (QByteArray &word : words)
        argv << word.data();
    argv << nullptr;
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void fail(const char *what)
{
    std::fprintf(stderr, "bench_jobprep: %s\n", what);
    std::exit(1);
}

struct JobTimes {
    double clickReturned; // doUpload has returned: the job has started preparing the pack
    double toolStarted; // the tool's QProcess reports started()
};

// One click on "Flash Device", timed, then waits for the job to end.
JobTimes flashOnce(MainWindowAccess &access)
{
    JobTimes times{ -1, -1 };
    QElapsedTimer clock;
    clock.start();
    access.ui()->uploadBtn->click();
    times.clickReturned = Bench::msSince(clock);

    // The pack is prepared off the GUI thread; the job starts the tool once it is ready, as
    // it goes on to connect to the device.
    FlashJob *job = access.job();
    if (!job)
        fail("the click made no job");
    QEventLoop loop;
    auto follow = [&](QProcess *tool) {
        if (tool->state() == QProcess::Running) {
            times.toolStarted = Bench::msSince(clock);
            loop.quit();
            return;
        }
        QObject::connect(tool, &QProcess::started, &loop, [&] {
            times.toolStarted = Bench::msSince(clock);
            loop.quit();
        });
        QObject::connect(tool, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    };
    if (QProcess *tool = job->flashProcess()) {
        follow(tool);
    } else {
        QObject::connect(job, &FlashJob::phaseChanged, &loop,
            [job, follow, followed = false](FlashJob::Phase) mutable {
                if (!followed && job->flashProcess()) {
                    followed = true;
                    follow(job->flashProcess());
                }
            });
        QObject::connect(job, &FlashJob::finished, &loop, &QEventLoop::quit);
    }
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (times.toolStarted < 0)
        loop.exec();
    if (times.toolStarted < 0)
        fail("the flash tool did not start");
    if (!QTest::qWaitFor([&] { return !access.job_running(); }, 30000))
        fail("the job did not end");
    if (!access.console().contains("UPLOAD Finished Successfully!"))
        fail(qPrintable("the job did not succeed:\n" + access.console()));
    return times;
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen, and the program's diagnostics would mix with the figures.
    Bench::quietOffscreen();
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? qMax(1, atoi(argv[1])) : 9;

    TestEnvironment env;
    const QString packPath = env.root() + "/firmware.bin";
    const PackFigures pack = buildPack(packPath);
    const qint64 packBytes = QFileInfo(packPath).size();

    MainWindow window;
    MainWindowAccess access(window);
    window.show();
    access.ui()->portBox->clear();
    access.ui()->portBox->addItem("ttyUSB0", "/dev/ttyUSB0");
    access.ui()->versionBox->setCurrentIndex(0); // Version 2, LittleFS
    access.firmware_file() = packPath;
    access.fs_wait_ms() = 10;
    const QString workFolder = access.temp_path();

    const QString baselineFolder = env.root() + "/unzip";
    const QString stepFolder = env.root() + "/steps";

    std::printf("Job preparation: click on \"Flash Device\" (Version 2, LittleFS) to the flash "
                "tool's QProcess::started\n");
    std::printf("  pack: %.1f MB of content in %d entries, %.1f MB as ZIP; %d repetitions\n",
        pack.contentBytes / 1e6, pack.entries, packBytes / 1e6, repetitions);

    // One job first, so that the first repetition does not pay for the first use of the
    // program's code paths and the page cache holds the pack.
    flashOnce(access);

    QVector<double> cold, coldClick, warm, warmClick, baseline;
    QVector<double> copyStep, extractStep, unpackStep, deleteStep, cpStep, unzipStep;
    for (int n = 0; n < repetitions; ++n) {
        // The baseline: a copy of the pack and `unzip -q` of it, into an empty folder.
        QDir(baselineFolder).removeRecursively();
        QDir().mkpath(baselineFolder);
        QElapsedTimer clock;
        clock.start();
        if (run({ "cp", packPath, baselineFolder + "/pack.zip" }) != 0)
            fail("cp failed");
        const double copied = Bench::msSince(clock);
        if (run({ "unzip", "-q", baselineFolder + "/pack.zip", "-d", baselineFolder + "/pack" }) !=
            0)
            fail("unzip failed");
        baseline << Bench::msSince(clock);
        cpStep << copied;
        unzipStep << baseline.last() - copied;

        // The job into an empty work folder, like the baseline.
        access.DeleteDirFiles(workFolder);
        JobTimes times = flashOnce(access);
        cold << times.toolStarted;
        coldClick << times.clickReturned;

        // The next job, as on a bench: the previous job's pack is still in the work folder.
        times = flashOnce(access);
        warm << times.toolStarted;
        warmClick << times.clickReturned;

        // The steps on their own, to show where the time goes.
        clock.restart();
        access.DeleteDirFiles(workFolder);
        deleteStep << Bench::msSince(clock);
        QDir(stepFolder).removeRecursively();
        QDir().mkpath(stepFolder);
        clock.restart();
        if (!QFile::copy(packPath, stepFolder + "/pack.zip"))
            fail("QFile::copy failed");
        copyStep << Bench::msSince(clock);
        clock.restart();
        if (JlCompress::extractDir(stepFolder + "/pack.zip", stepFolder + "/pack").isEmpty())
            fail("JlCompress::extractDir failed");
        extractStep << Bench::msSince(clock);
        clock.restart();
        if (!unpackPack(packPath, stepFolder))
            fail("unpackPack failed");
        unpackStep << Bench::msSince(clock);
    }

    const double base = Bench::median(baseline);
    auto row = [&](const char *name, const QVector<double> &values, bool withRatio) {
        std::printf("  %-46s median %7.1f ms  (min %7.1f, max %7.1f)", name, Bench::median(values),
            Bench::minimum(values), Bench::maximum(values));
        if (withRatio)
            std::printf("  ratio %.2f", Bench::median(values) / base);
        std::printf("\n");
    };
    row("baseline: cp + unzip -q", baseline, false);
    row("job, empty work folder: tool started", cold, true);
    row("job, empty work folder: click returned", coldClick, false);
    row("job, previous pack in work folder: started", warm, true);
    row("job, previous pack in work folder: click ret.", warmClick, false);
    std::printf("  steps on their own:\n");
    row("  cp of the pack (baseline)", cpStep, false);
    row("  unzip -q (baseline)", unzipStep, false);
    row("  DeleteDirFiles of the previous job's pack", deleteStep, false);
    row("  QFile::copy of the pack", copyStep, false);
    row("  JlCompress::extractDir", extractStep, false);
    row("  unpackPack (remove, copy, check, extract)", unpackStep, false);

    const double coldRatio = Bench::median(cold) / base;
    const double warmRatio = Bench::median(warm) / base;
    std::printf("RESULT jobprep: %.2f times cp + unzip -q (empty work folder; target <= %.1f) %s\n",
        coldRatio, Target, Bench::verdict(coldRatio <= Target));
    std::printf("RESULT jobprep: %.2f times cp + unzip -q (previous pack in the work folder, "
                "which the job removes first; target <= %.1f) %s\n",
        warmRatio, Target, Bench::verdict(warmRatio <= Target));
    return 0;
}
