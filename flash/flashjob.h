#ifndef FLASHJOB_H
#define FLASHJOB_H

#include "flash/bootcheckconfig.h"
#include "flash/bootoutput.h"
#include "flash/chiplines.h"
#include "flash/connectwatch.h"
#include "flash/pack.h"
#include "flash/packpreparation.h"
#include "runner/toolrun.h"
#include "runner/writeprogress.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class BootCheck;
class ChipHistory;
class JobRecord;
class QLockFile;
class MacListDownload;

// Everything one flash job needs, built by whoever starts it.
struct FlashJobSetup {
    QString portName; // as the flash tool takes it
    QString portData; // the port as chosen, for the record
    QString baudText;
    int generation = 2; // 1: serial number, MAC list, identity file
    bool littleFs = true; // filesystem kind: LittleFS (image from the pack) or SPIFFS (built)
    QString fileSystemText; // the filesystem choice as shown, for the record
    QString packFile;
    QString serialNumber; // generation 1, as typed
    QString workFolder; // emptied at the start of the job
    QString macListPath;
    QUrl macListUrl;
    QString recordPath; // the job record file; empty: no record
    qint64 packSizeLimit = DefaultPackSizeLimit; // bytes a pack may hold unpacked
    int macDownloadTimeoutMs = 30000;
    int imageToolTimeoutMs = 30000;
    int filesystemPauseMs = 2000; // before each filesystem attempt
    int retryLimit = 4; // failed filesystem attempts retried
    // When set, the pack is unpacked once per content into this folder and the job takes
    // its files from there (jobs side by side); otherwise it is unpacked into the work folder.
    QString packCacheFolder;
    // Bytes the cache of unpacked packs may hold (the front end reads the setting).
    qint64 packCacheLimit = DefaultPackCacheLimit;
    // Called once the pack is prepared, just before the first tool starts: a driver told to
    // stop while the job could not listen (an interrupt during unpacking) cancels it here.
    std::function<void()> beforeFirstTool;
    // Shown in the record beside the port: which panel of a station ran the job.
    QString panel;
    // A pack that declares no boot check is refused (the bench's setting
    // "settings/require_boot_check", read by whoever starts the job).
    bool requireBootCheck = false;
    // The job record searched for earlier jobs of the same chip; empty: recordPath.
    QString historyPath;
};

// One flash job from its start to its end, free of any window: checks, identity, pack,
// filesystem image, flash step, filesystem attempts with their retries. It reports what
// the operator is to see through signals; whoever drives it shows them. Nothing in it
// waits: every step goes on from a signal of a process, a download or a timer.
class FlashJob : public QObject {
    Q_OBJECT

public:
    enum class Phase {
        Idle,
        Checking,
        Identity,
        Unpacking,
        Image,
        Connecting, // the flash tool is started and has not yet reached the device
        Flashing,
        Pause,
        Filesystem,
        BootCheck, // after the last write: the device is reset and its boot output read
        Done
    };
    Q_ENUM(Phase)

    enum class Outcome {
        None,
        Success,
        ErrorBanner,
        Cancelled,
        ProcessError,
        EarlyExit,
        Stopped,
        BootCheckFailed, // written, but the device failed its boot check
    };
    Q_ENUM(Outcome)

    // What a job that did not succeed failed at.
    enum class Failure {
        None,
        Choices, // the operator's choices: port, pack, baud, serial number
        Identity, // the MAC list: unreachable, serial number not listed, bad entry
        Pack, // the pack: unreadable, refused, incomplete
        ImageTool, // the filesystem image could not be built
        DeviceWrite, // the flash step, or the filesystem after its retries
        ToolStart, // the flash tool could not be started
        Cancelled,
        Stopped,
        BootCheck, // the device is written but did not boot as the pack says it must
    };
    Q_ENUM(Failure)

    struct Result {
        Outcome outcome = Outcome::None;
        Failure failure = Failure::None;
        int code = -1; // exit code of the error banner, process error code; -1 when none
        QString reason; // plain words; empty on success
        bool partlyWritten = false; // the device may hold part of a write
        QString message; // the box or console line that ended the job early, if any
        // The boot check's verdict; NotChecked when the pack declares none or the job
        // ended before it.
        BootVerdict bootCheck = BootVerdict::NotChecked;
        // Said beside the result, whatever it is: "This board was flashed before as
        // serial X". Empty when there is nothing to say.
        QString notice;
        // The job's record could not be written: nothing shows later what the device was
        // flashed with. Whoever drives the job must say so.
        bool recordLost = false;
    };

    explicit FlashJob(const FlashJobSetup &setup, QObject *parent = nullptr);
    ~FlashJob() override;

    void start();
    // Ends the job as cancelled, in whatever phase it is; tools are stopped.
    void cancel();
    // Ends the job because its driver goes away (a window closed); nothing is reported to
    // the console any more.
    void stop(const QString &why);

    Phase phase() const { return m_phase; }
    bool isRunning() const { return m_phase != Phase::Idle && m_phase != Phase::Done; }
    // The filesystem phase: the pause before an attempt and the attempt itself.
    bool inFilesystemPhase() const
    {
        return m_phase == Phase::Pause || m_phase == Phase::Filesystem;
    }
    // The device may hold part of a write: the flash tool has reached it, or has written.
    bool mayBePartlyWritten() const
    {
        return m_anythingWritten || m_phase == Phase::Flashing || inFilesystemPhase();
    }
    const Result &result() const { return m_result; }
    const FlashJobSetup &setup() const { return m_setup; }
    int progress() const { return m_progress; }
    int retryCount() const { return m_retryCount; }
    // The filesystem upload's arguments, once the job has built them.
    QStringList filesystemArgs() const { return m_filesystemArgs; }
    QProcess *flashProcess() const;
    QProcess *filesystemProcess() const;
    // The MAC addresses the job writes into the identity file (generation 1), once looked up.
    QString wifiMac() const { return m_wifiMac; }
    QString ethMac() const { return m_ethMac; }
    // The record of this job as it stands.
    JobRecord *record() const { return m_record; }

    static QString phaseText(Phase phase);

signals:
    // The console pane's operations: a new paragraph, text at the end, clear, scroll.
    void consoleAppend(const QString &text);
    void consoleInsert(const QString &text);
    void consoleClear();
    void consoleScroll();
    void phaseChanged(FlashJob::Phase phase);
    // Overall progress of the whole job, 0 to 1000; it only goes forward.
    void progressChanged(int progress);
    // A box the operator must see (title and text, translated), before the job goes on.
    void messageRequested(const QString &title, const QString &text);
    void finished(const FlashJob::Result &result);

private:
    void setPhase(Phase phase);
    void end(Outcome outcome, const QString &reason, int code = -1);
    void exitEarly(
        Failure failure, const QString &message, const QString &consoleLine, const QString &reason);
    void append(const QString &text);
    void insert(const QString &text);
    void clearConsole();
    void message(const QString &text);

    void checkChoices();
    void startRecord();
    void obtainIdentity();
    void downloadMacList(bool fresh);
    void macListDownloaded(bool stored, const QString &failure, bool fresh);
    void lookUpSerialNumber(bool afterDownload);
    void unpack();
    void packPrepared(const PreparedPack &prepared);
    bool checkRoadNeeds();
    bool checkFilesystemImage();
    void buildImage();
    void imageToolFinished(const ToolRun::Result &result);
    void prepareFlashStep();
    void runFlashStep(const QString &program, const QStringList &arguments);
    ToolRun *newStepRun(QPointer<ToolRun> &last, bool filesystem);
    // The filesystem phase after a flash step: the pause, then an attempt.
    void startFilesystemPhase();
    void runFilesystemAttempt(const QString &program, const QStringList &arguments);
    void flashStepFinished(const ToolRun::Result &result);
    void filesystemAttemptFinished(const ToolRun::Result &result);
    void startAttempt();
    void processError(QProcess::ProcessError error, bool filesystem);
    void followChip(const QString &rawText);

    // The boot check phase (flashjobbootcheck.cpp).
    void startBootCheck();
    void bootCheckFinished(BootVerdict verdict);
    void followBootCheck();
    QString bootCheckReason(BootVerdict verdict) const;
    void recordChipAndBoot();
    int writesEnd() const;

    void advance(int progress);
    void followWrites(WriteProgress &writes, const QString &text);
    QString failureReason(const ToolRun::Result &result, bool filesystem) const;
    QString partlyWrittenSentence() const;

    FlashJobSetup m_setup;
    Phase m_phase = Phase::Idle;
    Result m_result;
    JobRecord *m_record = nullptr;
    QMetaObject::Connection m_downloadWait;
    QTimer m_pause;
    QPointer<ToolRun> m_imageRun;
    QPointer<ToolRun> m_flashRun;
    QPointer<ToolRun> m_filesystemRun;

    std::optional<PackConfig> m_config;
    // The cache entry the job's pack came from, held while the job runs.
    std::shared_ptr<QLockFile> m_packHold;
    QString m_packHash; // the SHA-256 of the bytes the job unpacked
    QString m_wifiMac;
    QString m_ethMac;
    QStringList m_filesystemArgs;
    int m_retryCount = 0;

    int m_progress = 0;
    WriteProgress m_flashWrites;
    WriteProgress m_filesystemWrites;
    bool m_anythingWritten = false;
    bool m_everythingWritten = false; // the last write has succeeded

    std::optional<BootCheckConfig> m_bootConfig;
    QPointer<BootCheck> m_bootCheck;
    QTimer m_bootTick;
    ChipLines m_chipLines;
    ConnectWatch m_connectWatch;
    ChipHistory *m_chipHistory = nullptr;
    QString m_errorText; // the current step's standard error, names removed
    QString m_outputTail; // the current step's standard output, for its fatal line

    friend struct FlashJobAccess;
};

Q_DECLARE_METATYPE(FlashJob::Result)

#endif // FLASHJOB_H
