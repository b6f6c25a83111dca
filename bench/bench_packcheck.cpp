// Choosing a pack: the time from the file chosen to its summary shown in the result panel
// (the window's own check: the archive's directory, kesto.conf and the pack's SHA-256),
// against `sha256sum` of the same file, taken in turns in the same run; medians.
//
//   bench_packcheck [repetitions]

#include "benchpack.h"
#include "benchstats.h"

#include "support/mainwindowaccess.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>

#include <cstdio>

namespace {
constexpr double Target = 1.5;

} // namespace

int main(int argc, char *argv[])
{
    Bench::quietOffscreen();
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? qMax(3, QString(argv[1]).toInt()) : 9;

    TestEnvironment env;
    const QString packPath = env.root() + "/firmware.bin";
    const PackFigures figures = buildPack(packPath);
    // The window remembers the check of the pack it has: each run chooses the other of two
    // copies, so that every choice is checked afresh.
    const QString otherPath = env.root() + "/other/firmware.bin";
    if (!QDir().mkpath(env.root() + "/other") || !QFile::copy(packPath, otherPath)) {
        std::fprintf(stderr, "bench_packcheck: cannot copy the pack\n");
        return 2;
    }
    std::printf("Choosing a pack: %.1f MB, %d entries; %d runs of each, in turns\n",
        QFileInfo(packPath).size() / 1e6, figures.entries, repetitions);

    MainWindow window;
    MainWindowAccess access(window);
    window.show();
    QLabel *reason = window.findChild<QLabel *>("reasonLabel");

    QVector<double> chosen;
    QVector<double> hashed;
    for (int run = 0; run < repetitions + 1; ++run) {
        // From the file chosen to the summary shown (painted on the next pass).
        reason->clear();
        QElapsedTimer clock;
        clock.start();
        const QString chosenPath = run % 2 ? otherPath : packPath;
        access.firmware_file() = chosenPath;
        access.checkChosenPack();
        window.repaint();
        const double checkMs = Bench::msSince(clock);
        if (!reason->text().startsWith("Pack: firmware.bin")) {
            std::fprintf(
                stderr, "bench_packcheck: no summary shown: %s\n", qPrintable(reason->text()));
            return 2;
        }

        clock.restart();
        QProcess sum;
        sum.start("sha256sum", { chosenPath });
        if (!sum.waitForFinished(30000) || sum.exitCode() != 0) {
            std::fprintf(stderr, "bench_packcheck: sha256sum did not run\n");
            return 2;
        }
        const double sumMs = Bench::msSince(clock);
        // The first pass warms the file cache and the code.
        if (run == 0)
            continue;
        chosen << checkMs;
        hashed << sumMs;
        std::printf(
            "  run %d: chosen to shown %6.1f ms, sha256sum %6.1f ms\n", run, checkMs, sumMs);
    }
    const double ratio = Bench::median(chosen) / Bench::median(hashed);
    std::printf("RESULT pack chosen to summary shown: %.2f times sha256sum (%.1f ms against %.1f "
                "ms; target <= %.1f) %s\n",
        ratio, Bench::median(chosen), Bench::median(hashed), Target,
        Bench::verdict(ratio <= Target));
    return 0;
}
