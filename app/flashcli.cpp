/*
 * Runs the flash job from the command line. run sets the program's identity, and parseArguments
 * turns the arguments into Options and an action: Help, Version, Error, Check or Run. runJob
 * builds a BenchSession, checks readiness and claims the port through createJob, then drives the
 * job in Qt's event loop until finished quits it. The job's console signals feed Transcript on
 * standard output, and its phase, progress and messages feed Progress on standard error.
 * Transcript's write hooks hide the progress line and let it be redrawn only at a transcript line
 * start. Each way out ends in a verdict line and an exit code, most of them from exitCodeOf.
 */
#include "app/flashcli.h"

#include "app/benchsettings.h"
#include "flash/commandlines.h"
#include "flash/interruptwatcher.h"
#include "flash/lookup.h"
#include "flash/packcheck.h"
#include "identity/maclist.h"
#include "runner/jobrecord.h"
#include "runner/recordfile.h"
#include "runner/transcript.h"
#include "session/benchsession.h"
#include "ui/settingskeys.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <csignal>
#include <unistd.h>
#endif

#ifndef ZORADEDOR_VERSION
// Used by setIdentity as the application version, which --version prints after the program name.
#define ZORADEDOR_VERSION "unknown"
#endif

namespace FlashCli {

namespace {

const QString ProgramName = QStringLiteral("zoradedor-flash");

// Writes the UTF-8 bytes straight to the C stream and flushes at once, so lines on standard output
// and standard error appear in the order they are printed even when both reach one terminal. Empty
// text writes nothing.
void print(FILE *stream, const QString &text)
{
    if (text.isEmpty())
        return;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Decides whether Progress rewrites one line in place: a standard error redirected to a file or
// pipe gets whole lines instead.
bool isTerminal(FILE *stream)
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(fileno(stream)) != 0;
#endif
}

// One compact JSON object ending in a newline, so that the --json object is always a complete last
// line.
QString jsonLine(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + '\n';
}

// The help's description; the usage shown after bad options leaves it out.
const char *Description = "Runs ZoradEdor's flash job on one device, without a window: the "
                          "pack, the identity from the MAC list (generation 1), the filesystem "
                          "image, the firmware and filesystem writes with their retries, and "
                          "the job record, exactly as the window does.\n"
                          "\n"
                          "Standard output: the console transcript as the window shows it, then "
                          "a line PASS, FAIL: <reason> or CANCELLED: <reason>; with --json the "
                          "job record follows as the last line. Standard error: progress and "
                          "the window's messages.\n"
                          "\n"
                          "Exit codes:\n"
                          "  0    success\n"
                          "  1    the run could not be set up (data or work folder)\n"
                          "  2    bad options\n"
                          "  3    the device write failed\n"
                          "  4    bad or refused pack (also a failed --check)\n"
                          "  5    no identity (serial number not listed, MAC list unreachable)\n"
                          "  6    the filesystem image tool failed\n"
                          "  7    the flash tool could not be started\n"
                          "  8    the port is in use by another job (the window, the station or "
                          "another run)\n"
                          "  9    written, but the device failed its boot check\n"
                          "  10   the device is flashed, but the job record could not be written\n"
                          "  11   the serial number was flashed before (give --again)\n"
                          "  130  interrupted (SIGINT, SIGTERM, SIGHUP); the job is cancelled";

// ---- Standard output: the console pane as text --------------------------------------

// The console pane's operations, printed by the pane's paragraph rules: what is printed is
// the job record's transcript.
class Transcript {
public:
    // Called around each print: runJob sets them to hide the progress line before transcript text
    // and to redraw it afterwards.
    std::function<void()> beforeWrite;
    std::function<void()> afterWrite;

    // The text each operation prints comes from m_rules, which also keeps the state that
    // atLineStart reports.
    void append(const QString &text) { write(m_rules.appended(text)); }
    void insert(const QString &text) { write(m_rules.inserted(text)); }
    void clear() { write(m_rules.cleared()); }
    void endLine() { write(m_rules.lineEnd()); }
    bool atLineStart() const { return m_rules.atLineStart(); }

private:
    void write(const QString &text)
    {
        // Empty text skips the hooks as well, so a call that prints nothing neither hides nor
        // redraws the progress line.
        if (text.isEmpty())
            return;
        if (beforeWrite)
            beforeWrite();
        print(stdout, text);
        if (afterWrite)
            afterWrite();
    }

    TranscriptRules m_rules;
};

// ---- Standard error: progress and messages --------------------------------------------

// On a terminal one line, rewritten in place; otherwise a line at each phase and at each
// tenth of the way.
class Progress {
public:
    explicit Progress(bool terminal)
        : m_terminal(terminal)
    {
    }

    void setPhase(const QString &phase)
    {
        m_phase = phase;
        report();
    }
    // Progress runs in tenths of a percent, 0 to 1000. Off a terminal, 250 reports "[ 25%]" once
    // m_tenth moves from 1 to 2, and a later 290 prints nothing because 290 / 100 is still 2.
    void setProgress(int progress)
    {
        m_progress = progress;
        if (m_terminal) {
            draw();
        } else if (progress / 100 > m_tenth) {
            m_tenth = progress / 100;
            report();
        }
    }
    // A line of its own, clear of the progress line.
    void message(const QString &line)
    {
        // Clears the progress line, prints the message, then redraws the line underneath it when
        // drawing is allowed.
        hide();
        print(stderr, line + QLatin1Char('\n'));
        show();
    }
    void hide()
    {
        if (!m_drawn)
            return;
        // Overwrites the last drawn line with as many spaces as it was wide and returns the
        // cursor, leaving an empty line for other text.
        print(stderr, QLatin1Char('\r') + QString(m_width, QLatin1Char(' ')) + QLatin1Char('\r'));
        m_drawn = false;
    }
    void show()
    {
        // Only a terminal redraws, and not after finish or while a transcript line is open.
        if (m_terminal && !m_finished && m_mayDraw)
            draw();
    }
    // Whether the line may be drawn: not in the middle of a transcript line on a terminal.
    void setMayDraw(bool mayDraw) { m_mayDraw = mayDraw; }
    void finish()
    {
        // Ends a drawn line with a newline so that later output starts on a line of its own.
        // m_finished stops every later draw.
        if (m_drawn)
            print(stderr, QStringLiteral("\n"));
        m_drawn = false;
        m_finished = true;
    }

private:
    // The percent is right-aligned in three characters: progress 457 gives "[ 45%] " followed by
    // the phase.
    QString line() const { return QStringLiteral("[%1%] %2").arg(m_progress / 10, 3).arg(m_phase); }
    void report()
    {
        if (m_terminal)
            draw();
        else
            print(stderr, line() + QLatin1Char('\n'));
    }
    void draw()
    {
        if (m_finished || !m_mayDraw)
            return;
        const QString text = line();
        // Spaces cover whatever the previous, longer line left behind: a 20-character line drawn
        // after a 24-character one gets 4 spaces.
        const int pad = qMax(0, m_width - text.size());
        print(stderr, QLatin1Char('\r') + text + QString(pad, QLatin1Char(' ')));
        m_width = text.size();
        m_drawn = true;
    }

    bool m_terminal;
    QString m_phase;
    int m_progress = 0;
    // The last tenth reported off a terminal, so each tenth is printed once.
    int m_tenth = 0;
    // Width of the text last drawn, used by hide and for the padding of the next draw.
    int m_width = 0;
    bool m_drawn = false;
    bool m_finished = false;
    bool m_mayDraw = true;
};

// ---- Ends of a run --------------------------------------------------------------------

// A run that starts no job: the message on standard error (with the usage for bad
// options), the verdict on standard output and, with --json, a short object instead of a
// job record.
int refuse(int code, const QString &message, bool json, const QString &usage = QString())
{
    // The exit code is returned so that run can return it unchanged.
    print(stderr, ProgramName + QStringLiteral(": ") + message + QLatin1Char('\n'));
    if (!usage.isEmpty())
        print(stderr, QLatin1Char('\n') + usage);
    print(stdout, QStringLiteral("FAIL: ") + message + QLatin1Char('\n'));
    // The object carries the exit code itself, since no job record exists to report it.
    if (json)
        print(stdout,
            jsonLine(QJsonObject{
                { "outcome", "not started" }, { "reason", message }, { "exit_code", code } }));
    return code;
}

QString verdict(const FlashJob::Result &result)
{
    // Only BootVerdict::Ready counts as booted. Every other boot verdict on a success reads "not
    // boot-checked".
    if (result.outcome == FlashJob::Outcome::Success)
        return result.bootCheck == BootVerdict::Ready
            ? QStringLiteral("PASS \u2013 booted")
            : QStringLiteral("PASS \u2013 not boot-checked");
    // The reason is preferred, and the message stands in when the reason is empty.
    const QString reason = result.reason.isEmpty() ? result.message : result.reason;
    if (result.failure == FlashJob::Failure::Cancelled)
        return QStringLiteral("CANCELLED: ") + reason;
    return QStringLiteral("FAIL: ") + reason;
}

// ---- --check ---------------------------------------------------------------------------

int runCheck(const Options &options)
{
    // The check every front end makes, with the bench's settings (size limit, boot check
    // required or not).
    BenchSession session(DataFolder(options.dataFolder), readBenchSettings());
    const PackCheck check = session.checkPack(choicesOf(options));
    const QString road = QStringLiteral("generation %1 with %2")
                             .arg(options.generation)
                             .arg(options.littleFs ? "LittleFS" : "SPIFFS");
    if (!check.summary.isEmpty())
        print(stdout, check.summary + QLatin1Char('\n'));
    if (!check.bootCheck.isEmpty())
        print(stdout, check.bootCheck + QLatin1Char('\n'));
    for (const QString &problem : check.problems)
        print(stdout, QStringLiteral("problem: ") + problem + QLatin1Char('\n'));
    // Two problems end the line with "(2 problems)", and one with "(1 problem)".
    print(stdout,
        check.ok ? QStringLiteral("PASS: the pack has what %1 needs.\n").arg(road)
                 : QStringLiteral("FAIL: the pack is not usable for %1 (%2 %3).\n")
                       .arg(road)
                       .arg(check.problems.size())
                       .arg(check.problems.size() == 1 ? "problem" : "problems"));
    if (options.json)
        print(stdout,
            jsonLine(QJsonObject{ { "outcome", "check" }, { "ok", check.ok },
                { "summary", check.summary }, { "boot_check", check.bootCheck },
                { "problems", QJsonArray::fromStringList(check.problems) },
                { "generation", options.generation },
                { "filesystem", options.littleFs ? "littlefs" : "spiffs" } }));
    // Only a usable pack exits 0; any problem gives ExitPack.
    return check.ok ? ExitSuccess : ExitPack;
}

// ---- The job ---------------------------------------------------------------------------

int runJob(const Options &options, const QString &usage)
{
#ifndef Q_OS_WIN
    // A reader that goes away (a pipe into "head") must not end the program in the middle
    // of a write to the device: output then fails quietly and the job runs to its end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    BenchSettings settings = readBenchSettings();
    // The store's values first, then the command line's MAC list address and filesystem pause
    // replace theirs.
    settings.macListUrl = options.macListUrl;
    settings.filesystemPauseMs = options.filesystemPauseMs;
    BenchSession session(DataFolder(options.dataFolder), settings);
    session.history().setRecordPath(options.recordPath);
    const BenchChoices choices = choicesOf(options);
    // The same rule as the window's and the station's; a serial number flashed before is
    // refused unless the run is told to flash it again.
    Readiness ready = session.readiness(choices);
    // --again clears only the FlashedBefore verdict; any other refusal still stands.
    if (ready.verdict == Readiness::FlashedBefore && options.again)
        ready = Readiness();
    if (!ready.isReady()) {
        const int code = exitCodeOf(ready);
        // The usage follows only a refusal that maps to ExitUsage, that is, one about the choices.
        return refuse(code, ready.text, options.json, code == ExitUsage ? usage : QString());
    }

    if (!QDir().mkpath(options.dataFolder))
        return refuse(ExitOther,
            QStringLiteral("the data folder %1 cannot be created").arg(options.dataFolder),
            options.json);

    // A work folder of its own, never the window's, removed at the end of the run. The
    // job writes its record beside it first; the line is then appended to the record file.
    QDir().mkpath(options.dataFolder + "/runs");
    // The XXXXXX becomes unique characters, so concurrent runs in one data folder never share a
    // work folder.
    QTemporaryDir runFolder(options.dataFolder + "/runs/flash-XXXXXX");
    const QString workFolder = runFolder.path() + "/work";
    if (!runFolder.isValid() || !QDir().mkpath(workFolder))
        return refuse(ExitOther,
            QStringLiteral("no work folder can be made in %1").arg(options.dataFolder + "/runs"),
            options.json);

    // Declared before the job, so that they outlive it.
    Transcript transcript;
    Progress progress(isTerminal(stderr));
    // The port is claimed from here until the job ends, against every program's jobs. The
    // job appends its record to the record file as one line with one write, so that runs
    // sharing a record file never mix their lines.
    Readiness refusal;
    // createJob returns null and fills refusal when no job can be made; the unique_ptr owns the
    // job, and because it is declared after transcript and progress, it is destroyed before them.
    const std::unique_ptr<FlashJob> claimed(
        session.createJob(choices, nullptr, &refusal, workFolder, options.recordPath));
    if (!claimed)
        return refuse(exitCodeOf(refusal), refusal.text, options.json);
    FlashJob &job = *claimed;
    transcript.beforeWrite = [&] { progress.hide(); };
    transcript.afterWrite = [&] {
        // Drawing is allowed only when the transcript stands at a line start, so a partial
        // transcript line on a terminal is not broken by the progress line.
        progress.setMayDraw(transcript.atLineStart());
        progress.show();
    };
    QObject::connect(
        &job, &FlashJob::consoleAppend, [&](const QString &text) { transcript.append(text); });
    QObject::connect(
        &job, &FlashJob::consoleInsert, [&](const QString &text) { transcript.insert(text); });
    QObject::connect(&job, &FlashJob::consoleClear, [&] { transcript.clear(); });
    QObject::connect(&job, &FlashJob::phaseChanged,
        [&](FlashJob::Phase phase) { progress.setPhase(FlashJob::phaseText(phase)); });
    QObject::connect(
        &job, &FlashJob::progressChanged, [&](int value) { progress.setProgress(value); });
    QObject::connect(
        &job, &FlashJob::messageRequested, [&](const QString &title, const QString &text) {
            progress.message(title + QStringLiteral(": ") + text);
        });

    // The program's own event loop runs the job, from start to end.
    QObject::connect(&job, &FlashJob::finished, QCoreApplication::instance(),
        &QCoreApplication::quit, Qt::QueuedConnection);
    bool interrupted = false;
    InterruptWatcher watcher([&](const QString &name) {
        // A signal after the job has ended, or a second signal, does nothing: cancel is asked for
        // once.
        if (!job.isRunning() || interrupted)
            return;
        interrupted = true;
        progress.message(QStringLiteral("Interrupted (%1): the job is cancelled.").arg(name));
        job.cancel();
    });

    job.start();
    // A job that ends at its first checks has finished already.
    if (job.isRunning())
        QCoreApplication::exec();

    const FlashJob::Result result = job.result();
    // Closes a transcript line the job left open, so the verdict starts on a line of its own.
    transcript.endLine();
    if (!result.notice.isEmpty())
        progress.message(result.notice);
    progress.finish();

    // The record as the job made it, written or not: --json always shows what the job did.
    const QByteArray record = job.record()->finishedLine();
    // A device flashed without a record cannot be traced: the run does not count as done. A
    // run that failed keeps its own exit code, which says more.
    int code = exitCodeOf(result);
    if (result.recordLost) {
        print(stderr,
            ProgramName +
                QStringLiteral(": the job record could not be written to %1: nothing will show "
                               "later what this device was flashed with\n")
                    .arg(options.recordPath));
        // Only a success becomes ExitRecordLost: a boot check failure with a lost record still
        // exits 9.
        if (code == ExitSuccess)
            code = ExitRecordLost;
    }
    // A job that failed over its choices also shows the usage, as bad options do.
    if (result.failure == FlashJob::Failure::Choices)
        print(stderr, QLatin1Char('\n') + usage);

    print(stdout, verdict(result) + QLatin1Char('\n'));
    if (options.json) {
        // Without a record line, a short "not started" object stands in, carrying the code after
        // the record-lost change.
        print(stdout,
            record.isEmpty() ? jsonLine(QJsonObject{ { "outcome", "not started" },
                                   { "reason", result.reason }, { "exit_code", code } })
                             : QString::fromUtf8(record));
    }
    return code;
}

// A value option given more than once is refused rather than guessed at.
QString repeated(const QCommandLineParser &parser, const QList<QCommandLineOption> &options)
{
    // Returns a message for the first repeated option, named by its last name; it is empty when
    // none repeats.
    for (const QCommandLineOption &option : options) {
        if (parser.values(option).size() > 1)
            return QStringLiteral("--%1 is given more than once").arg(option.names().constLast());
    }
    return QString();
}

bool isWholeNumber(const QString &text, int *value)
{
    // Only ASCII digits pass, so signs, spaces and digits of other scripts are refused: "+5" and
    // "1 0" fail. Empty text passes this loop, but toInt then fails on it, as it does on a number
    // too large for int.
    for (const QChar c : text) {
        if (!c.isDigit() || c.unicode() > 127)
            return false;
    }
    bool ok = false;
    *value = text.toInt(&ok);
    return ok;
}

} // namespace

void setIdentity()
{
    // Must come first: the settings store that the defaults read from depends on this identity.
    Settings::setApplicationIdentity();
    QCoreApplication::setApplicationVersion(QStringLiteral(ZORADEDOR_VERSION));
}

Parsed parseArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    const QCommandLineOption help({ "h", "help" }, "Shows this help.");
    const QCommandLineOption version({ "v", "version" }, "Shows the program's version.");
    const QCommandLineOption port("port",
        "The device's serial port, as the flash tool takes it (/dev/ttyUSB0, COM3). Cleaned as "
        "the window cleans it: backslashes and dots are removed.",
        "NAME");
    const QCommandLineOption pack("pack", "The firmware pack (a ZIP archive).", "FILE");
    const QCommandLineOption baud(
        "baud", "The flash tool's baud rate (default 921600).", "RATE", Settings::DefaultBaud);
    const QCommandLineOption generation("generation",
        "The device generation: 2 (default), or 1 (serial number and MAC addresses written "
        "into the identity file).",
        "1|2", "2");
    const QCommandLineOption filesystem("filesystem",
        "The filesystem road: littlefs (image from the pack) or spiffs (image built). Default: "
        "littlefs for generation 2, spiffs for generation 1.",
        "littlefs|spiffs");
    const QCommandLineOption serial("serial",
        "The device's serial number; required for generation 1, refused for 2.", "NUMBER");
    const QCommandLineOption server("server",
        "The base address of the MAC list server. Default: the window's setting "
        "(settings/server), else the maker's server.",
        "URL");
    const QCommandLineOption dataDir("data-dir",
        "The data folder: the MAC list copy, port locks, the runs' work folders and, by default, "
        "the record. Default: the window's data folder.",
        "DIR");
    const QCommandLineOption record("record",
        "The file the job record is appended to. Default: logs/jobs.jsonl in the data folder.",
        "FILE");
    const QCommandLineOption json("json", "Prints the job record as the last line of output.");
    const QCommandLineOption again("again",
        "Flashes a serial number that already has a successful job in the record; without it "
        "such a run is refused.");
    const QCommandLineOption check("check",
        "Only checks the pack for the chosen generation and filesystem (archive, entries, "
        "kesto.conf, images and tools); touches no device. Prints a summary or the problems.");
    const QCommandLineOption fsPause("fs-pause-ms",
        "The pause before each filesystem attempt, in milliseconds (default 2000, as the "
        "window waits).",
        "MS", "2000");
    // The flags --json, --again, --check, --help and --version take no value and are left out of
    // the repeat check below.
    parser.addOptions({ help, version, port, pack, baud, generation, filesystem, serial, server,
        dataDir, record, json, again, check, fsPause });

    Parsed parsed;
    // Read from the raw arguments before parsing, so a parse error is still reported as JSON when
    // --json was given.
    parsed.json = arguments.contains(QStringLiteral("--json"));
    parsed.helpText = parser.helpText();
    // After bad options: the usage line and the options, without the description.
    const int optionsAt = parsed.helpText.indexOf(QLatin1String("\nOptions:"));
    // The help's first line (the usage), a blank line, then everything from "Options:" on. Without
    // an Options section, only the usage line remains.
    parsed.usageText = parsed.helpText.left(parsed.helpText.indexOf(QLatin1Char('\n')) + 1) + "\n" +
        (optionsAt < 0 ? QString() : parsed.helpText.mid(optionsAt + 1));
    // Returns a copy of parsed with the Error action, so each check below can end parsing in one
    // statement.
    auto error = [&parsed](const QString &message) {
        parsed.action = Parsed::Error;
        parsed.error = message;
        return parsed;
    };

    if (!parser.parse(arguments))
        return error(parser.errorText());
    // Set again from the parser once parsing succeeds.
    parsed.json = parser.isSet(json);
    if (parser.isSet(help)) {
        parsed.action = Parsed::Help;
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.action = Parsed::Version;
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty())
        return error(QStringLiteral("unexpected argument \"%1\"")
                         .arg(parser.positionalArguments().constFirst()));
    const QString twice = repeated(parser,
        { port, pack, baud, generation, filesystem, serial, server, dataDir, record, fsPause });
    if (!twice.isEmpty())
        return error(twice);

    Options &o = parsed.options;
    o.json = parser.isSet(json);
    o.check = parser.isSet(check);
    o.again = parser.isSet(again);

    const QString generationText = parser.value(generation);
    // Exact text only: "01" or " 2" is refused. The option defaults to "2".
    if (generationText != QLatin1String("1") && generationText != QLatin1String("2"))
        return error(QStringLiteral("--generation must be 1 or 2, not \"%1\"").arg(generationText));
    o.generation = generationText.toInt();

    if (parser.isSet(filesystem)) {
        // Case is ignored, so "LittleFS" is accepted; the error quotes the value as it was given.
        const QString kind = parser.value(filesystem).toLower();
        if (kind != QLatin1String("littlefs") && kind != QLatin1String("spiffs"))
            return error(QStringLiteral("--filesystem must be littlefs or spiffs, not \"%1\"")
                             .arg(parser.value(filesystem)));
        o.littleFs = kind == QLatin1String("littlefs");
    } else {
        // The window couples them: Version 2 with LFS, Version 1 with SFS.
        o.littleFs = o.generation == 2;
    }
    // Refused before anything is started; --check reports it as a problem of the road.
    if (!o.check && !identityRoadProblem(o.generation, o.littleFs).isEmpty())
        return error(QStringLiteral("--generation 1 with --filesystem littlefs cannot give the "
                                    "device its identity (the pack's ready-made LittleFS image is "
                                    "written unchanged): use --filesystem spiffs"));

    // A run without a port, a pack or a serial number is refused by the bench's readiness
    // rule, in its words; a check has nothing to look at without a pack.
    if (o.check && (!parser.isSet(pack) || parser.value(pack).isEmpty()))
        return error(QStringLiteral("no firmware pack: give --pack FILE"));
    if (parser.isSet(pack) && !parser.value(pack).isEmpty()) {
        o.packFile = QFileInfo(parser.value(pack)).absoluteFilePath();
        if (!QFileInfo(o.packFile).isFile())
            return error(QStringLiteral("the pack file %1 does not exist").arg(parser.value(pack)));
    }

    if (parser.isSet(serial)) {
        if (o.generation != 1)
            return error(QStringLiteral("--serial is for generation 1 only; generation 2 "
                                        "devices take no serial number"));
        o.serialNumber = parser.value(serial);
        // Whitespace alone is refused, but the number is kept as given, untrimmed.
        if (o.serialNumber.trimmed().isEmpty())
            return error(QStringLiteral("--serial is empty"));
    }

    if (parser.isSet(port)) {
        o.port = parser.value(port);
        // A name that cleaning leaves empty is refused; o.port keeps the name as given.
        if (cleanPortName(o.port).isEmpty())
            return error(QStringLiteral("--port \"%1\" names no port").arg(o.port));
    }

    int baudRate = 0;
    o.baud = parser.value(baud);
    // "921600" passes, while "0", "-1" and "9e5" are refused.
    if (!isWholeNumber(o.baud, &baudRate) || baudRate <= 0)
        return error(
            QStringLiteral("--baud must be a positive whole number, not \"%1\"").arg(o.baud));

    if (parser.isSet(server)) {
        // StrictMode parsing, a host and an http or https scheme are all required before the
        // address is used.
        const QUrl base(parser.value(server).trimmed(), QUrl::StrictMode);
        const QString scheme = base.scheme().toLower();
        if (!base.isValid() || base.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return error(QStringLiteral("--server must be an http or https address, not \"%1\"")
                             .arg(parser.value(server)));
        o.macListUrl = macListUrl(parser.value(server));
    } else {
        o.macListUrl = macListUrl();
    }

    if (parser.isSet(dataDir)) {
        if (parser.value(dataDir).isEmpty())
            return error(QStringLiteral("--data-dir is empty"));
        o.dataFolder = QDir(parser.value(dataDir)).absolutePath();
    } else {
        // The window's data folder lies under this location, so the command line shares its MAC
        // list copy, port locks and record by default.
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty())
            return error(QStringLiteral("this account has no data folder: give --data-dir DIR"));
        o.dataFolder = base + "/ombrelKesto";
    }
    if (parser.isSet(record)) {
        if (parser.value(record).isEmpty())
            return error(QStringLiteral("--record is empty"));
        o.recordPath = QFileInfo(parser.value(record)).absoluteFilePath();
    } else {
        o.recordPath = o.dataFolder + "/logs/jobs.jsonl";
    }

    const QString pauseText = parser.value(fsPause);
    // Accepts 0 to 600000 ms: "0" means no pause, and "600001" is refused.
    if (!isWholeNumber(pauseText, &o.filesystemPauseMs) || o.filesystemPauseMs > 600000)
        return error(QStringLiteral("--fs-pause-ms must be a whole number of milliseconds up to "
                                    "600000, not \"%1\"")
                         .arg(pauseText));

    parsed.action = o.check ? Parsed::Check : Parsed::Run;
    return parsed;
}

int exitCodeOf(const FlashJob::Result &result)
{
    using Failure = FlashJob::Failure;
    // A result without a failure that is still no success maps to ExitOther.
    if (result.failure == Failure::None)
        return result.outcome == FlashJob::Outcome::Success ? ExitSuccess : ExitOther;
    static const std::pair<Failure, int> codes[] = { { Failure::Choices, ExitUsage },
        { Failure::Identity, ExitIdentity }, { Failure::Pack, ExitPack },
        { Failure::ImageTool, ExitImageTool }, { Failure::DeviceWrite, ExitDeviceWrite },
        { Failure::ToolStart, ExitToolStart }, { Failure::Cancelled, ExitInterrupted },
        { Failure::BootCheck, ExitBootCheck } };
    // ExitOther is passed as the fallback for failures this table does not list.
    return lookUp(codes, result.failure, int(ExitOther));
}

int exitCodeOf(const Readiness &refusal)
{
    // PortNotClaimable maps to ExitOther and not to ExitPortBusy, which belongs to PortInUse.
    static const std::pair<Readiness::Reason, int> codes[] = { { Readiness::None, ExitSuccess },
        { Readiness::PortInUse, ExitPortBusy }, { Readiness::PackUnusable, ExitPack },
        { Readiness::SerialFlashedBefore, ExitFlashedBefore },
        { Readiness::PortNotClaimable, ExitOther } };
    // The rest are the choices'.
    return lookUp(codes, refusal.reason, int(ExitUsage));
}

BenchChoices choicesOf(const Options &options)
{
    // The port as given is the one shown and the one opened.
    BenchChoices choices{ options.port, options.port, options.baud, options.generation,
        options.littleFs, options.packFile, QString(), QString() };
    choices.setSerialNumber(options.serialNumber);
    return choices;
}

int run(const QStringList &arguments)
{
    setIdentity();
    // The job's debug log stays out of the output; QT_LOGGING_RULES="default.debug=true"
    // brings it back on standard error.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    const Parsed parsed = parseArguments(arguments);
    switch (parsed.action) {
    case Parsed::Help:
        print(stdout, parsed.helpText);
        return ExitSuccess;
    case Parsed::Version:
        print(
            stdout, ProgramName + QLatin1Char(' ') + QCoreApplication::applicationVersion() + '\n');
        return ExitSuccess;
    case Parsed::Error:
        return refuse(ExitUsage, parsed.error, parsed.json, parsed.usageText);
    case Parsed::Check:
        return runCheck(parsed.options);
    case Parsed::Run:
        break;
    }
    // Reached only for Parsed::Run; every other action returns inside the switch.
    return runJob(parsed.options, parsed.usageText);
}

} // namespace FlashCli
