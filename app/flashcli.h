#ifndef FLASHCLI_H
#define FLASHCLI_H

#include "flash/flashjob.h"
#include "session/benchchoices.h"
#include "session/readiness.h"

#include <QString>
#include <QStringList>
#include <QUrl>

// zoradedor-flash: the window's flash job run from a command line, for benches driven by
// scripts. Everything but the entry point lives here.
namespace FlashCli {

// The program's exit codes. Scripts depend on these numbers: never renumber them.
enum ExitCode {
    ExitSuccess = 0,
    ExitOther = 1, // the run could not be set up (data or work folder), or ended otherwise
    ExitUsage = 2, // bad options or choices; the message and the usage are printed
    ExitDeviceWrite = 3, // the firmware write, or the filesystem write after its retries
    ExitPack = 4, // the pack is unreadable, refused or incomplete (also a failed --check)
    ExitIdentity = 5, // serial number not listed, MAC list unreachable, bad MAC list entry
    ExitImageTool = 6, // the filesystem image could not be built
    ExitToolStart = 7, // the flash tool could not be started
    ExitPortBusy = 8, // another job (window, station, another run) holds the port
    ExitBootCheck = 9, // written, but the device failed its boot check
    ExitRecordLost = 10, // the device is flashed, but the job record could not be written
    ExitFlashedBefore = 11, // the serial number has a successful job and --again is not given
    ExitInterrupted = 130, // SIGINT, SIGTERM, SIGHUP (Windows: Ctrl+C, Ctrl+Break, close)
};

// The choices of one run, as given on the command line or defaulted.
struct Options {
    QString port; // as given; the job gets it cleaned as the window cleans it
    QString packFile;
    QString baud = QStringLiteral("921600");
    int generation = 2;
    bool littleFs = true;
    QString serialNumber;
    QUrl macListUrl;
    QString dataFolder;
    QString recordPath;
    int filesystemPauseMs = 2000;
    bool json = false;
    bool check = false;
    bool again = false; // flash a serial number flashed before
};

struct Parsed {
    enum Action { Run, Check, Help, Version, Error };
    Action action = Error;
    Options options;
    QString error; // why the options were refused (Error)
    QString helpText; // the whole help (--help)
    QString usageText; // the usage line and the options, shown after bad options
    bool json = false; // --json was given, even if the options were refused
};

// Reads the command line (arguments[0] is the program). Defaults that come from the
// window's settings and folders (server, data folder, record) need the application's
// identity set first (setIdentity). Files are not looked at, except that the pack must exist.
Parsed parseArguments(const QStringList &arguments);

// Sets the organisation and application names the window uses, so that the settings and
// the data folder are the window's.
void setIdentity();

// The exit code of a job that has ended with result.
int exitCodeOf(const FlashJob::Result &result);

// The exit code of a run refused before its job started.
int exitCodeOf(const Readiness &refusal);

// The bench's choices of a run of options.
BenchChoices choicesOf(const Options &options);

// The whole program: parses, then checks the pack or runs the job, prints, and returns the
// exit code. Needs a QCoreApplication; runs its event loop while the job runs.
int run(const QStringList &arguments);

} // namespace FlashCli

#endif // FLASHCLI_H
