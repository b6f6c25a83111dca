// Console streaming: a tool that writes 20 MB of esptool-like lines as fast as it can,
// run as the flash step (startFlashProcess), so that its output goes through
// decodeChunk, the flash output filter and the console pane of a shown window.
//
// Figures: throughput (tool output from the start of the process to the last chunk in
// the pane), the worst gap of a 10 ms timer meanwhile (the longest the event loop was
// held), and the peak memory growth (VmHWM, reset just before, minus VmRSS then)
// against the text the pane holds at the end. Before the run the pane shows some
// earlier output and is cleared, as at the start of a job that follows another.
//
// One more run times the window's output handler step by step ("timed": the same
// steps as flashOutputReady, each timed), to show where the time goes.
//
// Then the same output without line ends ("noeol": 1 MB by default, every line end
// written as a space), as a tool that never ends its line writes it, against the same
// targets: the pane must show it as fast as lines.
//
// Each run is a process of its own, so that the memory of one run does not hide the
// next one's:
//   bench_console [runs [bytes [noeol bytes]]]     the runs and their medians, then the
//                                                  timed run, then the noeol runs
//   bench_console --once bytes [timed|noeol]       one run, its figures

#include "benchstats.h"

#include "runner/outputfilters.h"
#include "support/mainwindowaccess.h"
#include "support/testenvironment.h"
#include "ui/console.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>

namespace {

constexpr double TargetMBps = 20;
constexpr double TargetStallMs = 100;
constexpr double TargetMemoryRatio = 3;

// Forgets the process's peak resident size, so that VmHWM measures from now on.
// The "timed" diagnostic: flashOutputReady as it is, each step timed.
struct StepTimes {
    double read = 0; // reading the chunk and decodeChunk
    double filter = 0;
    double insert = 0;
    double scroll = 0;
    double worstInsert = 0;
    double worstInsertCpu = 0; // the processor time of that worst insert
    double worstScroll = 0;
    double worstHandler = 0;
};

// Processor time of the calling thread: unlike the wall clock, it does not count the
// time the thread waited for a processor.
qint64 threadCpuNs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void insertTimed(QProcess *tool, QPlainTextEdit *pane, StepTimes &times)
{
    QElapsedTimer clock;
    clock.start();
    const QString text = decodeChunk(tool->readAllStandardOutput());
    const double read = clock.nsecsElapsed() / 1e6;
    const QString shown = filterFlashOutput(text);
    const double filtered = clock.nsecsElapsed() / 1e6;
    const qint64 cpuBefore = threadCpuNs();
    Console::insert(pane, shown);
    const double inserted = clock.nsecsElapsed() / 1e6;
    const double insertCpu = (threadCpuNs() - cpuBefore) / 1e6;
    Console::scrollToBottom(pane);
    const double scrolled = clock.nsecsElapsed() / 1e6;
    times.read += read;
    times.filter += filtered - read;
    times.insert += inserted - filtered;
    times.scroll += scrolled - inserted;
    if (inserted - filtered > times.worstInsert) {
        times.worstInsert = inserted - filtered;
        times.worstInsertCpu = insertCpu;
    }
    times.worstScroll = qMax(times.worstScroll, scrolled - inserted);
    times.worstHandler = qMax(times.worstHandler, scrolled);
}

int once(qint64 bytes, bool timed, bool lineEnds)
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "bench_console: the window was not exposed\n");
        return 1;
    }
    QPlainTextEdit *pane = access.ui()->outputText;

    // As in the program, the pane has shown a job's output before, and the job that
    // starts clears it: one-time costs of the first output (the font's glyphs, buffers)
    // are not counted against the text this run leaves in the pane.
    QString earlier;
    for (int line = 0; line < 2000; ++line)
        earlier += QString("Writing at 0x%1... (%2 %)\n")
                       .arg(0x10000 + line * 0x4000, 8, 16, QChar('0'))
                       .arg(line % 100);
    Console::insert(pane, earlier);
    Console::scrollToBottom(pane);
    QCoreApplication::processEvents();
    Console::clear(pane);
    QCoreApplication::processEvents();
    if (!Bench::resetPeakMemory())
        std::fprintf(stderr, "bench_console: cannot reset VmHWM; the peak is since start\n");
    const qint64 rssBefore = Bench::procStatusBytes("VmRSS:");

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    qint64 lastTick = 0;
    qint64 worstGap = 0;
    double worstGapAt = 0; // seconds since the start when the worst gap ended
    int longGaps = 0; // gaps over 50 ms
    QElapsedTimer clock;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = Bench::monotonicNs();
        if (now - lastTick > 50000000)
            ++longGaps;
        if (now - lastTick > worstGap) {
            worstGap = now - lastTick;
            worstGapAt = clock.nsecsElapsed() / 1e9;
        }
        lastTick = now;
    });

    QVector<double> chunkEnds; // ms since the start, after the pane took each chunk
    bool finished = false;
    QEventLoop loop;

    tick.start();
    lastTick = Bench::monotonicNs();
    clock.start();
    // The tool exits with 2: the flash step ends with its error banner and the job stops
    // there, with the whole output still in the pane.
    QStringList floodArguments = { QString::number(bytes), "2" };
    if (!lineEnds)
        floodArguments << "noeol";
    access.startFlashProcess(ESPTOOL_FLOOD_PATH, floodArguments);
    QProcess *tool = access.flash_process();
    StepTimes steps;
    if (timed) {
        QObject::disconnect(tool, &QProcess::readyReadStandardOutput, &window, nullptr);
        QObject::connect(
            tool, &QProcess::readyReadStandardOutput, [&] { insertTimed(tool, pane, steps); });
    }
    // Connected after the window's own handler: it runs when the chunk is in the pane.
    QObject::connect(
        tool, &QProcess::readyReadStandardOutput, [&] { chunkEnds << clock.nsecsElapsed() / 1e6; });
    QObject::connect(tool, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(tool, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    loop.exec();
    tick.stop();
    const qint64 peak = Bench::procStatusBytes("VmHWM:");
    const qint64 rssAfter = Bench::procStatusBytes("VmRSS:");

    if (!finished || chunkEnds.isEmpty()) {
        std::fprintf(stderr, "bench_console: the tool did not run to its end\n");
        return 1;
    }
    const qint64 characters = pane->document()->characterCount();
    const double seconds = chunkEnds.last() / 1000;
    // Read after the memory figures: the copy of the text is not counted.
    const QString transcript = pane->toPlainText();

    // Time per chunk, early and late, to show whether it grows with the pane's content.
    QVector<double> gaps;
    for (int n = 1; n < chunkEnds.size(); ++n)
        gaps << chunkEnds[n] - chunkEnds[n - 1];
    const int tenth = qMax(1, gaps.size() / 10);
    double early = 0, late = 0;
    for (int n = 0; n < tenth && n < gaps.size(); ++n) {
        early += gaps[n];
        late += gaps[gaps.size() - 1 - n];
    }

    std::printf("FIGURES mbps=%.3f stall_ms=%.3f peak_bytes=%lld text_chars=%lld seconds=%.3f "
                "chunks=%d chunk_ms_first_tenth=%.3f chunk_ms_last_tenth=%.3f rss_growth=%lld "
                "paragraphs=%d lines=%d stall_at_s=%.3f long_gaps=%d\n",
        bytes / 1e6 / seconds, worstGap / 1e6, (long long)(peak - rssBefore), (long long)characters,
        seconds, chunkEnds.size(), early / tenth, late / tenth, (long long)(rssAfter - rssBefore),
        pane->document()->blockCount(), int(transcript.count('\n')), worstGapAt, longGaps);
    if (timed) {
        std::printf("STEPS read_ms=%.1f filter_ms=%.1f insert_ms=%.1f scroll_ms=%.1f "
                    "worst_insert_ms=%.1f worst_insert_cpu_ms=%.1f worst_scroll_ms=%.1f "
                    "worst_handler_ms=%.1f\n",
            steps.read, steps.filter, steps.insert, steps.scroll, steps.worstInsert,
            steps.worstInsertCpu, steps.worstScroll, steps.worstHandler);
    }
    std::fflush(stdout);
    return 0;
}

QMap<QString, double> parseFigures(const QByteArray &output)
{
    QMap<QString, double> figures;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.startsWith("FIGURES ") && !line.startsWith("STEPS "))
            continue;
        for (const QByteArray &pair : line.split(' ')) {
            const int equals = pair.indexOf('=');
            if (equals > 0)
                figures[QString::fromLatin1(pair.left(equals))] = pair.mid(equals + 1).toDouble();
        }
    }
    return figures;
}

// The figures of every run, by name.
using Runs = QMap<QString, QVector<double>>;

bool measure(const QString &kind, int runs, const QByteArray &bytes, Runs &all)
{
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), { "--once", bytes, kind });
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_console: %s run %d failed\n", qPrintable(kind), run + 1);
            return false;
        }
        const QMap<QString, double> figures = parseFigures(child.readAllStandardOutput());
        for (auto figure = figures.cbegin(); figure != figures.cend(); ++figure)
            all[figure.key()] << figure.value();
        std::printf("  %-8s run %d: %5.1f MB/s in %.2f s, worst timer gap %5.1f ms (at %.2f s; "
                    "%.0f gaps over 50 ms), peak memory growth %5.1f MB for %.1f M characters "
                    "held\n",
            qPrintable(kind), run + 1, figures["mbps"], figures["seconds"], figures["stall_ms"],
            figures["stall_at_s"], figures["long_gaps"], figures["peak_bytes"] / 1e6,
            figures["text_chars"] / 1e6);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen, and the program's diagnostics would mix with the figures.
    Bench::quietOffscreen();

    if (argc > 2 && qstrcmp(argv[1], "--once") == 0) {
        QApplication app(argc, argv);
        const QByteArray kind = argc > 3 ? QByteArray(argv[3]) : QByteArray();
        return once(QByteArray(argv[2]).toLongLong(), kind == "timed", kind != "noeol");
    }

    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    const QByteArray bytes = argc > 2 ? QByteArray(argv[2]) : QByteArray("20000000");
    const QByteArray noeolBytes = argc > 3 ? QByteArray(argv[3]) : QByteArray("1000000");
    std::printf("Console streaming: %.1f MB of esptool-like lines through the flash step into "
                "the pane; %d runs\n",
        bytes.toLongLong() / 1e6, runs);

    Runs product;
    if (!measure("product", runs, bytes, product))
        return 1;
    auto median = [](Runs &all, const char *key) { return Bench::median(all[key]); };
    const double mbps = median(product, "mbps");
    const double stall = Bench::maximum(product["stall_ms"]);
    const double peak = median(product, "peak_bytes");
    const double characters = median(product, "text_chars");
    std::printf("  medians: %.2f s for the output in %.0f chunks (%.1f KB each); time per "
                "chunk %.2f ms in the first tenth, %.2f ms in the last tenth\n",
        median(product, "seconds"), median(product, "chunks"),
        bytes.toLongLong() / median(product, "chunks") / 1e3,
        median(product, "chunk_ms_first_tenth"), median(product, "chunk_ms_last_tenth"));
    const double lines = median(product, "lines");
    std::printf("  text held: %.1f M characters in %.0f lines (%.0f paragraphs) = %.1f MB as "
                "UTF-8, %.1f MB as Qt holds it (UTF-16); peak memory growth %.1f MB (%.0f bytes "
                "a line), resident growth at the end %.1f MB\n",
        characters / 1e6, lines, median(product, "paragraphs"), characters / 1e6,
        2 * characters / 1e6, peak / 1e6, peak / lines, median(product, "rss_growth") / 1e6);

    const double ratio8 = peak / characters;
    const double ratio16 = peak / (2 * characters);
    std::printf("RESULT console throughput: %.1f MB/s (target >= %.0f) %s\n", mbps, TargetMBps,
        Bench::verdict(mbps >= TargetMBps));
    std::printf("RESULT console stall: worst 10 ms timer gap %.1f ms over all runs (target <= "
                "%.0f) %s\n",
        stall, TargetStallMs, Bench::verdict(stall <= TargetStallMs));
    std::printf("RESULT console memory: peak growth %.2f times the text held as UTF-8 bytes "
                "(%.2f times its UTF-16 size; target < %.0f) %s\n",
        ratio8, ratio16, TargetMemoryRatio, Bench::verdict(ratio8 < TargetMemoryRatio));

    // Where the time goes: the window's output handler, step by step, in one more run.
    Runs timed;
    if (!measure("timed", 1, bytes, timed))
        return 1;
    std::printf("  where the time goes (timed run, %.2f s): reading and decodeChunk %.0f ms, "
                "filter %.0f ms, Console::insert %.0f ms (worst chunk %.1f ms, of which %.1f "
                "ms on the processor), Console::scrollToBottom %.0f ms (worst %.1f ms); worst "
                "handler %.1f ms\n",
        timed["seconds"].value(0), timed["read_ms"].value(0), timed["filter_ms"].value(0),
        timed["insert_ms"].value(0), timed["worst_insert_ms"].value(0),
        timed["worst_insert_cpu_ms"].value(0), timed["scroll_ms"].value(0),
        timed["worst_scroll_ms"].value(0), timed["worst_handler_ms"].value(0));

    // The same output without line ends: the pane cuts it into paragraphs of bounded
    // length, which it must show as fast as lines.
    std::printf("\nConsole streaming without line ends: %.1f MB of the same output, every line end "
                "a space; %d runs\n",
        noeolBytes.toLongLong() / 1e6, runs);
    Runs noeol;
    if (!measure("noeol", runs, noeolBytes, noeol))
        return 1;
    const double noeolMbps = median(noeol, "mbps");
    const double noeolStall = Bench::maximum(noeol["stall_ms"]);
    const double noeolRatio = median(noeol, "peak_bytes") / median(noeol, "text_chars");
    std::printf("  medians: %.2f s for the output in %.0f chunks (%.1f KB each); time per chunk "
                "%.2f ms in the first tenth, %.2f ms in the last tenth; %.0f paragraphs held\n",
        median(noeol, "seconds"), median(noeol, "chunks"),
        noeolBytes.toLongLong() / median(noeol, "chunks") / 1e3,
        median(noeol, "chunk_ms_first_tenth"), median(noeol, "chunk_ms_last_tenth"),
        median(noeol, "paragraphs"));
    std::printf("RESULT console throughput without line ends: %.1f MB/s (target >= %.0f) %s\n",
        noeolMbps, TargetMBps, Bench::verdict(noeolMbps >= TargetMBps));
    std::printf("RESULT console stall without line ends: worst 10 ms timer gap %.1f ms over all "
                "runs (target <= %.0f) %s\n",
        noeolStall, TargetStallMs, Bench::verdict(noeolStall <= TargetStallMs));
    std::printf("RESULT console memory without line ends: peak growth %.2f times the text held as "
                "UTF-8 bytes (target < %.0f) %s\n",
        noeolRatio, TargetMemoryRatio, Bench::verdict(noeolRatio < TargetMemoryRatio));

    return 0;
}
