#include "flash/flashjob.h"

#include "flash/bootcheck.h"
#include "flash/chiphistory.h"
#include "flash/commandlines.h"
#include "flash/filecopy.h"
#include "flash/lookup.h"
#include "flash/packcache.h"
#include "flash/packpreparation.h"
#include "flash/windowtr.h"
#include "flash/workfolder.h"
#include "identity/maclist.h"
#include "identity/maclistdownload.h"
#include "identity/sharedmaclist.h"
#include "runner/jobrecord.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLockFile>

namespace {
// Progress shares, of 1000: unpacking, then the filesystem image; the writes share the
// rest by the size of what they write.
const int UnpackedProgress = 20;
const int ImageProgress = 50;
const int DoneProgress = 1000;

const QString Rule = QStringLiteral("###################################");

// How much of the end of a step's standard error and standard output the job keeps for
// the reason of a failure: a tool that floods them never makes the job hold more.
const int ErrorTailLimit = 64 * 1024;
const int OutputTailLimit = 8 * 1024;

void keepTail(QString &tail, const QString &text, int limit)
{
    tail += text.rightRef(limit);
    if (tail.size() > limit)
        tail.remove(0, tail.size() - limit);
}

qint64 fileSize(const QString &path)
{
    return qMax<qint64>(1, QFileInfo(path).size());
}

quint64 offsetOf(const QString &text)
{
    bool ok = false;
    const quint64 value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        ? text.mid(2).toULongLong(&ok, 16)
        : text.toULongLong(&ok, 10);
    return ok ? value : 0;
}

WriteProgress writeProgressOf(const QList<ToolImage> &images)
{
    QList<WriteProgress::Image> sized;
    for (const ToolImage &image : images)
        sized.append({ offsetOf(image.offset), fileSize(image.file) });
    return WriteProgress(sized);
}
} // namespace

FlashJob::FlashJob(const FlashJobSetup &setup, QObject *parent)
    : QObject(parent)
    , m_setup(setup)
{
    qRegisterMetaType<FlashJob::Result>();
    qRegisterMetaType<FlashJob::Phase>();
    m_record = new JobRecord(this);
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &FlashJob::startAttempt);
    m_chipHistory = new ChipHistory(this);
    m_bootTick.setInterval(250);
    connect(&m_bootTick, &QTimer::timeout, this, &FlashJob::followBootCheck);
}

FlashJob::~FlashJob()
{
    // Tools still running are stopped with their runs; nothing is reported any more.
    for (ToolRun *run : { m_imageRun.data(), m_flashRun.data(), m_filesystemRun.data() }) {
        if (run)
            run->disconnect(this);
    }
}

QProcess *FlashJob::flashProcess() const
{
    return m_flashRun ? m_flashRun->process() : nullptr;
}

QProcess *FlashJob::filesystemProcess() const
{
    return m_filesystemRun ? m_filesystemRun->process() : nullptr;
}

QString FlashJob::phaseText(Phase phase)
{
    static const std::pair<Phase, const char *> texts[] = { { Phase::Idle, "Ready" },
        { Phase::Checking, "Checking the choices" },
        { Phase::Identity, "Looking up the MAC addresses" },
        { Phase::Unpacking, "Unpacking the firmware pack" },
        { Phase::Image, "Building the filesystem image" },
        { Phase::Connecting, "Connecting to the device" },
        { Phase::Flashing, "Writing the firmware" }, { Phase::Pause, "Waiting for the device" },
        { Phase::Filesystem, "Writing the filesystem" }, { Phase::BootCheck, "Boot check" },
        { Phase::Done, "Done" } };
    return windowTr(lookUp(texts, phase, ""));
}

// ---- Reports -------------------------------------------------------------------------

void FlashJob::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}

void FlashJob::append(const QString &text)
{
    m_record->consoleAppended(text);
    emit consoleAppend(text);
}

void FlashJob::insert(const QString &text)
{
    m_record->consoleInserted(text);
    emit consoleInsert(text);
}

void FlashJob::clearConsole()
{
    m_record->consoleCleared();
    emit consoleClear();
}

void FlashJob::message(const QString &text)
{
    emit messageRequested(windowTr("Error!"), text);
}

void FlashJob::advance(int progress)
{
    progress = qBound(0, progress, DoneProgress);
    // Only a success reaches the end.
    if (progress >= DoneProgress && m_result.outcome != Outcome::Success)
        progress = DoneProgress - 1;
    if (progress <= m_progress)
        return;
    m_progress = progress;
    emit progressChanged(progress);
}

// Every end of a job goes through here, exactly once.
void FlashJob::end(Outcome outcome, const QString &reason, int code)
{
    if (!isRunning())
        return;
    m_pause.stop();
    disconnect(m_downloadWait);
    // The port is closed before the job lets go of it.
    m_bootTick.stop();
    if (m_bootCheck)
        m_bootCheck->cancel();
    m_result.outcome = outcome;
    m_result.code = code;
    // What the job failed at follows from how it ended; an early exit has set its own.
    static const std::pair<Outcome, Failure> failures[] = { { Outcome::Success, Failure::None },
        { Outcome::ErrorBanner, Failure::DeviceWrite },
        { Outcome::ProcessError, Failure::ToolStart }, { Outcome::Cancelled, Failure::Cancelled },
        { Outcome::Stopped, Failure::Stopped }, { Outcome::BootCheckFailed, Failure::BootCheck } };
    m_result.failure = lookUp(failures, outcome, m_result.failure);
    m_result.reason = outcome == Outcome::Success ? QString() : reason;
    // After the last write the device holds all of it, whatever the boot check says.
    m_result.partlyWritten =
        outcome != Outcome::Success && m_anythingWritten && !m_everythingWritten;
    if (outcome == Outcome::Success)
        advance(DoneProgress);

    static const char *const names[] = { "", "success", "error banner", "cancelled",
        "process error", "early exit", "stopped", "boot check failed" };
    QVariant recordCode;
    if (code >= 0 && (outcome == Outcome::ErrorBanner || outcome == Outcome::ProcessError))
        recordCode = code;
    m_record->setReason(m_result.reason, m_result.partlyWritten);
    recordChipAndBoot();
    m_result.recordLost = !m_record->finish(names[int(outcome)], recordCode,
        outcome == Outcome::Stopped ? reason : m_result.message, m_setup.recordPath);

    m_packHold.reset();
    setPhase(Phase::Done);
    emit finished(m_result);
}

// An end before anything was written: its "Error!" box, or its console error line.
void FlashJob::exitEarly(
    Failure failure, const QString &boxText, const QString &consoleLine, const QString &reason)
{
    if (!consoleLine.isEmpty())
        append(consoleLine);
    if (!boxText.isEmpty())
        message(boxText);
    m_result.message = consoleLine.isEmpty() ? boxText : consoleLine.trimmed();
    m_result.failure = failure;
    end(Outcome::EarlyExit,
        reason + QLatin1Char(' ') + windowTr("Nothing was written to the device."));
}

// ---- Start, cancel, stop -------------------------------------------------------------

void FlashJob::start()
{
    if (m_phase != Phase::Idle)
        return;
    setPhase(Phase::Checking);
    emit progressChanged(0);
    m_record->begin();
    // A job with a folder of its own (a station panel's) has it emptied with its unpacking,
    // off the GUI thread; any other starts from an empty work folder, the last job's pack
    // put out of the way at once and removed off the GUI thread.
    if (m_setup.packCacheFolder.isEmpty())
        emptyFolderQuickly(m_setup.workFolder);
    clearConsole();
    append("...\n");
    checkChoices();
}

void FlashJob::cancel()
{
    if (!isRunning())
        return;
    // The stopped tool is not reported as a process error; its run is still recorded.
    for (ToolRun *run : { m_imageRun.data(), m_flashRun.data(), m_filesystemRun.data() }) {
        if (run)
            run->stop();
    }
    if (m_bootCheck)
        m_bootCheck->cancel();
    if (!isRunning())
        return;
    if (m_phase == Phase::BootCheck)
        return end(Outcome::Cancelled,
            windowTr("Cancelled during the boot check: the firmware is on the device, but it "
                     "has not passed its boot check. Flash the device again to check it."));
    const QString where = m_phase == Phase::Pause || m_phase == Phase::Filesystem
        ? windowTr("Cancelled during the filesystem write.")
        : m_phase == Phase::Flashing   ? windowTr("Cancelled during the firmware write.")
        : m_phase == Phase::Connecting ? windowTr("Cancelled while connecting to the device.")
                                       : windowTr("Cancelled before anything was written.");
    if (m_phase == Phase::Flashing || inFilesystemPhase())
        m_anythingWritten = true;
    end(Outcome::Cancelled, where + QLatin1Char(' ') + partlyWrittenSentence());
}

void FlashJob::stop(const QString &why)
{
    if (!isRunning())
        return;
    // Nothing of the stopped tools reaches the console any more.
    for (ToolRun *run : { m_imageRun.data(), m_flashRun.data(), m_filesystemRun.data() }) {
        if (!run)
            continue;
        disconnect(run, &ToolRun::output, this, nullptr);
        disconnect(run, &ToolRun::processError, this, nullptr);
        run->stop();
    }
    if (m_bootCheck)
        m_bootCheck->cancel();
    if (!isRunning())
        return;
    if (m_phase == Phase::Flashing || inFilesystemPhase())
        m_anythingWritten = true;
    end(Outcome::Stopped, why);
}

// ---- Checks and identity -------------------------------------------------------------

void FlashJob::checkChoices()
{
    if (m_setup.portData.isEmpty() && m_setup.portName.isEmpty())
        return exitEarly(Failure::Choices,
            windowTr("The device seems to be unplugged from the USB port."), QString(),
            windowTr("No port is chosen: the device seems to be unplugged."));
    if (m_setup.packFile.isEmpty())
        return exitEarly(Failure::Choices, windowTr("Please, select the firmware file."), QString(),
            windowTr("No firmware pack is chosen."));
    if (m_setup.baudText.toInt() <= 0)
        return exitEarly(Failure::Choices, windowTr("Please, select the baud rate."), QString(),
            windowTr("No valid baud rate is chosen."));

    // A generation 1 device must receive its identity: on LittleFS it never would.
    if (!identityRoadProblem(m_setup.generation, m_setup.littleFs).isEmpty())
        return exitEarly(Failure::Choices,
            windowTr("Generation 1 devices need the SPIFFS filesystem: with LittleFS their "
                     "identity cannot reach the device."),
            QString(),
            windowTr("Generation 1 with LittleFS cannot give the device its identity: the "
                     "pack's ready-made image is written unchanged."));

    if (m_setup.generation == 1) {
        if (m_setup.serialNumber.isEmpty())
            return exitEarly(Failure::Choices, windowTr("Incomplete field Serial Number"),
                QString(), windowTr("No serial number was entered."));
        startRecord();
        qDebug() << "Running on spiff old version!";
        obtainIdentity();
        return;
    }
    startRecord();
    qDebug() << "Running on Little FS.. ";
    unpack();
}

// The choices have passed the checks: from here on the job leaves a record.
void FlashJob::startRecord()
{
    m_record->setChoices(
        m_setup.generation, m_setup.fileSystemText, m_setup.portData, m_setup.baudText);
    if (!m_setup.panel.isEmpty())
        m_record->setPanel(m_setup.panel);
    m_record->setPack(m_setup.packFile);
}

void FlashJob::obtainIdentity()
{
    setPhase(Phase::Identity);
    if (!QFileInfo::exists(m_setup.macListPath)) {
        append("Connecting to server..");
        downloadMacList(false);
        return;
    }
    lookUpSerialNumber(false);
}

void FlashJob::downloadMacList(bool fresh)
{
    qDebug() << "Start downloading..";
    append("Start downloading..");
    // Jobs that need the list at the same time share one download.
    MacListDownload *download = sharedMacListDownload(
        m_setup.macListUrl, m_setup.macListPath, m_setup.macDownloadTimeoutMs);
    m_downloadWait = connect(download, &MacListDownload::finished, this,
        [this, fresh](bool stored, const QString &failure) {
            disconnect(m_downloadWait);
            macListDownloaded(stored, failure, fresh);
        });
}

void FlashJob::macListDownloaded(bool stored, const QString &failure, bool fresh)
{
    if (m_phase != Phase::Identity)
        return;
    if (!stored) {
        qDebug() << "Error while downloading from Server";
        if (!failure.isEmpty())
            qDebug().noquote() << "MAC list download:" << failure;
        // The box says what happened, so that a technician can tell a server that answers
        // wrongly from a cable that is out.
        message(windowTr("Check your internet connection and try again.") +
            (failure.isEmpty() ? QString()
                               : QStringLiteral("\n\n") +
                        windowTr("The MAC list download failed: %1.").arg(failure)));
        append("ERROR\t 100\n");
        if (fresh)
            qDebug() << "Error downloading ABC ";
        return exitEarly(Failure::Identity, windowTr("Can't connect to the server, try again."),
            QString(), windowTr("The MAC list could not be downloaded (%1).").arg(failure));
    }
    lookUpSerialNumber(fresh);
}

void FlashJob::lookUpSerialNumber(bool afterDownload)
{
    const QJsonObject entry = readMacEntry(m_setup.macListPath, m_setup.serialNumber);

    if (!entry.contains("mac_address")) {
        // Not in the local copy: the list may have grown since it was fetched.
        if (!afterDownload)
            return downloadMacList(true);
        return exitEarly(Failure::Identity, windowTr("Invalid Serial Number!"), QString(),
            windowTr("The serial number %1 is not in the MAC list.").arg(m_setup.serialNumber));
    }
    if (!macAddressesOf(entry, &m_wifiMac, &m_ethMac))
        return exitEarly(Failure::Identity,
            windowTr("The serial number %1 has no valid MAC addresses in the MAC list.")
                .arg(m_setup.serialNumber),
            "ERROR\t 108\n",
            windowTr("The MAC list entry of %1 does not hold two valid MAC addresses.")
                .arg(m_setup.serialNumber));
    m_record->setIdentity(m_setup.serialNumber, m_wifiMac, m_ethMac);
    unpack();
}

// ---- Pack and filesystem image -------------------------------------------------------

// The pack is unpacked (or taken from the cache) on a worker thread; the job goes on when
// it is there.
void FlashJob::unpack()
{
    setPhase(Phase::Unpacking);
    preparePackInBackground({ m_setup.packFile, m_setup.workFolder, m_setup.packCacheFolder,
                                m_setup.packSizeLimit, m_setup.packCacheLimit },
        this, [this](const PreparedPack &prepared) { packPrepared(prepared); });
}

void FlashJob::packPrepared(const PreparedPack &prepared)
{
    // A job cancelled or stopped meanwhile has ended already.
    if (m_phase != Phase::Unpacking)
        return;
    const UnpackFailure failure = prepared.failure;
    m_packHold = prepared.hold;
    if (!prepared.unpackedAgain.isEmpty()) {
        m_record->setPackUnpackedAgain(prepared.unpackedAgain);
        append(QStringLiteral("Unpacked pack changed on the disk (%1): unpacked again\n")
                   .arg(prepared.unpackedAgain.join(QLatin1String(", "))));
    }
    const QString T = m_setup.workFolder;
    qDebug().noquote() << T;
    // Nothing of a pack that could not be prepared whole is used. The console line is the
    // error banner the technicians know: 106 for size and space, ext 101 for the pack itself.
    static const std::pair<UnpackFailure, std::pair<const char *, const char *>> refusals[] = {
        { UnpackFailure::TooLarge,
            { "ERROR\t 106\n", "The firmware pack would expand beyond the size limit." } },
        { UnpackFailure::NoSpace,
            { "ERROR\t 106\n", "The firmware pack does not fit on the disk of the work folder." } },
        { UnpackFailure::DiskFull,
            { "ERROR\t 106\n",
                "The firmware pack could not be prepared: no space left on the disk." } },
        { UnpackFailure::Copy,
            { "ERROR\t ext 101\n",
                "The firmware pack could not be prepared: it could not be read or copied." } },
        { UnpackFailure::UnsafeEntry,
            { "ERROR\t ext 101\n",
                "The firmware pack was refused: an entry would land outside its folder." } },
        { UnpackFailure::DuplicateEntry,
            { "ERROR\t ext 101\n",
                "The firmware pack was refused: two of its entries would be written to the same "
                "file." } },
        { UnpackFailure::Damaged,
            { "ERROR\t ext 101\n",
                "The firmware pack is damaged: an entry's data fails its check." } }
    };
    const auto refusal = lookUp(refusals, failure, { nullptr, nullptr });
    if (refusal.first)
        return exitEarly(
            Failure::Pack, QString(), QString::fromLatin1(refusal.first), windowTr(refusal.second));
    // The record names the bytes that were unpacked, whatever the pack file holds by now.
    m_packHash = prepared.hash;
    if (!m_packHash.isEmpty())
        m_record->setPackHash(m_packHash);

    // kesto.conf is read once: checked, then its values taken.
    QFile conf(T + "/pack/kesto.conf");
    if (failure != UnpackFailure::None || !conf.exists()) {
        qDebug() << "kesto.conf Missing";
        return exitEarly(Failure::Pack, QString(), "ERROR\t ext 101\n",
            windowTr("The firmware pack could not be read, or it holds no kesto.conf."));
    }
    const QByteArray kesto = conf.open(QIODevice::ReadOnly) ? conf.readAll() : QByteArray();
    const QStringList problems = kestoConfProblems(kesto);
    if (!problems.isEmpty()) {
        qDebug().noquote() << "kesto.conf refused:" << problems.join("; ");
        return exitEarly(Failure::Pack, QString(), "ERROR\t 107\n",
            windowTr("The pack's kesto.conf is not usable: %1.").arg(problems.join("; ")));
    }
    const QStringList bootProblems = bootCheckProblems(kesto, m_setup.requireBootCheck);
    if (!bootProblems.isEmpty()) {
        qDebug().noquote() << "boot_check refused:" << bootProblems.join("; ");
        return exitEarly(Failure::Pack, QString(), "ERROR\t 107\n",
            windowTr("The pack's boot check is not usable: %1.").arg(bootProblems.join("; ")));
    }
    m_bootConfig = bootCheckConfigFrom(kesto, nullptr);
    m_config = packConfigFrom(kesto);
    advance(UnpackedProgress);

    if (m_setup.generation == 1) {
        const QString identity = staticConfigPath(T, m_setup.littleFs);
        if (!updateStaticConfig(identity, m_setup.serialNumber, m_wifiMac, m_ethMac))
            return exitEarly(Failure::Pack, QString(), "ERROR\t 102\n",
                QFileInfo::exists(identity)
                    ? windowTr("The firmware pack could not be prepared: the identity file could "
                               "not be written.")
                    : windowTr("The firmware pack holds no identity file for the device."));
    }
    if (!checkRoadNeeds())
        return;

    // The last moment before a tool runs: a stop asked for meanwhile is heard now.
    if (m_setup.beforeFirstTool)
        m_setup.beforeFirstTool();
    if (!isRunning())
        return;
    buildImage();
}

// The job's own copy of the pack, unpacked into its work folder or taken from the cache of
// unpacked packs. *sha256 is the SHA-256 of the bytes copied and unpacked.
// Before any tool runs, the pack must hold everything its road runs and writes.
bool FlashJob::checkRoadNeeds()
{
    const QString T = m_setup.workFolder;
    const bool has80MHz = QFileInfo::exists(T + "/pack/bootloader_qio_80m.bin");
    QStringList missing;
    QString code;
    QMap<QString, qint64> sizes;
    for (const PackNeed &need : packRoadNeeds(m_setup.generation, m_setup.littleFs, has80MHz)) {
        const QFileInfo file(T + "/pack/" + need.name);
        // The identity file has been written above, or the job has ended with "ERROR 102".
        if (need.name.endsWith(QLatin1String("static_config.json")))
            continue;
        if (file.isFile()) {
            if (need.name.endsWith(QLatin1String(".bin")) && need.name != "spiffs.bin")
                sizes.insert(need.name, file.size());
            continue;
        }
        missing << QStringLiteral("%1 (%2)").arg(need.name, need.what);
        // The flash tool's and the SPIFFS tool's lines are the ones they always had, and
        // come first.
        if (need.name == QLatin1String("uploadtool.exe"))
            code = "ERROR\t 105\n";
        else if (need.name == QLatin1String("mkspiffs.exe") && code.isEmpty())
            code = "ERROR\t 104\n";
    }
    if (code.isEmpty())
        code = "ERROR\t 109\n";
    if (m_setup.generation == 1 && has80MHz)
        sizes.insert(
            "bootloader_qio_80m.bin", QFileInfo(T + "/pack/bootloader_qio_80m.bin").size());
    if (!missing.isEmpty()) {
        append("Corrupted Firmware\n");
        exitEarly(Failure::Pack, QString(), code,
            windowTr("The firmware pack holds no %1.").arg(missing.join(QLatin1String(", "))));
        return false;
    }
    // Nothing is ever written past the flash.
    const QStringList beyond = imageProblems(*m_config, sizes);
    if (!beyond.isEmpty()) {
        exitEarly(Failure::Pack, QString(), "ERROR\t 107\n", beyond.join(QLatin1Char(' ')));
        return false;
    }
    return true;
}

// The filesystem image, built or from the pack, is checked before anything is written: not
// empty, no larger than its partition.
bool FlashJob::checkFilesystemImage()
{
    const QString image = m_setup.workFolder + "/pack/spiffs.bin";
    const QFileInfo info(image);
    const QStringList problems = info.isFile()
        ? imageProblems(*m_config, { { "spiffs.bin", info.size() } })
        : QStringList{ windowTr("The filesystem image tool wrote no image.") };
    if (problems.isEmpty())
        return true;
    if (!m_setup.littleFs)
        QFile::remove(image);
    append("Corrupted Firmware\n");
    exitEarly(m_setup.littleFs ? Failure::Pack : Failure::ImageTool, QString(), "ERROR\t 103\n",
        problems.join(QLatin1Char(' ')));
    return false;
}

void FlashJob::buildImage()
{
    const QString T = m_setup.workFolder;
    const QStringList imageArgs = imageToolArgs(T, m_config->spiff_size);
    if (!m_setup.littleFs) {
        setPhase(Phase::Image);
        qDebug() << "CREATING SPIFFS";
        append("Creating file system\n");
        // Only what the tool writes is its image: one that writes nothing is caught.
        QFile::remove(T + "/pack/spiffs.bin");
        m_imageRun = new ToolRun(ToolRun::Filter::Flash, this);
        connect(m_imageRun, &ToolRun::errorOutput, this, [this](const QString &text) {
            m_record->addErrorOutput(text);
            keepTail(m_errorText, text, ErrorTailLimit);
        });
        connect(m_imageRun, &ToolRun::finished, this, &FlashJob::imageToolFinished);
        m_imageRun->start(T + "/pack/mkspiffs.exe", imageArgs, m_setup.imageToolTimeoutMs);
        return;
    }
    qDebug() << "SPIFF ALREADY PROVIDED:";
    if (!checkFilesystemImage())
        return;
    advance(ImageProgress);
    prepareFlashStep();
}

// The image must be complete before anything is flashed: a tool that does not start,
// crashes, fails or overruns its time leaves no image behind.
void FlashJob::imageToolFinished(const ToolRun::Result &result)
{
    const QString image = m_setup.workFolder + "/pack/spiffs.bin";
    // The image tool has done its part: its process is released.
    if (m_imageRun)
        m_imageRun->deleteLater();
    switch (result.kind) {
    case ToolRun::Result::TimedOut:
        m_record->addToolRun("image tool", "still running after the time limit");
        break;
    case ToolRun::Result::FailedToStart:
        m_record->addToolRun("image tool", "failed to start");
        break;
    case ToolRun::Result::Stopped:
        m_record->addToolRun("image tool", "stopped");
        return; // the job has been cancelled or stopped
    default:
        m_record->addToolRun("image tool", result.exitCode, result.exitStatus);
    }
    if (result.kind != ToolRun::Result::Success || !QFileInfo::exists(image)) {
        QFile::remove(image);
        append("Corrupted Firmware\n");
        QString why;
        switch (result.kind) {
        case ToolRun::Result::TimedOut:
            why = windowTr("The filesystem image tool did not finish within %1 s.")
                      .arg(m_setup.imageToolTimeoutMs / 1000.0);
            break;
        case ToolRun::Result::FailedToStart:
            why = windowTr("The filesystem image tool could not be started.");
            break;
        case ToolRun::Result::Crashed:
            why = windowTr("The filesystem image tool crashed.");
            break;
        case ToolRun::Result::Failed:
            why = windowTr("The filesystem image tool ended with code %1.").arg(result.exitCode);
            break;
        default:
            why = windowTr("The filesystem image tool wrote no image.");
        }
        return exitEarly(Failure::ImageTool, QString(), "ERROR\t 103\n", why);
    }
    m_errorText.clear();
    if (!checkFilesystemImage())
        return;
    advance(ImageProgress);
    prepareFlashStep();
}

// ---- Flash step ------------------------------------------------------------------------

void FlashJob::prepareFlashStep()
{
    const QString T = m_setup.workFolder;
    const PackConfig &config = *m_config;
    QList<ToolImage> flashImages;
    QList<ToolImage> filesystemImages;
    const QStringList flashArgs = flashToolArgs(
        T, config, m_setup.portName, m_setup.baudText, m_setup.generation, &flashImages);
    m_filesystemArgs = filesystemUploadArgs(
        T, config.spiff_offset, m_setup.portName, m_setup.baudText, &filesystemImages);

    // The writes share the progress by the size of what they write: the images of the
    // flash step, then the filesystem image, as their command lines write them.
    m_flashWrites = writeProgressOf(flashImages);
    m_filesystemWrites = writeProgressOf(filesystemImages);

    const QString flashTool = T + "/pack/uploadtool.exe";
    if (!QFileInfo::exists(flashTool)) {
        // Without its flash tool the pack cannot flash anything.
        append("Corrupted Firmware\n");
        return exitEarly(Failure::Pack, QString(), "ERROR\t 105\n",
            windowTr("The firmware pack holds no flash tool."));
    }
    insert("STARTING FW UPLOAD\n");
    runFlashStep(flashTool, flashArgs);
    // The pack's hash is taken while the flash tool runs, never before it starts, unless
    // the cache of unpacked packs knows it already.
    if (m_packHash.isEmpty())
        m_record->hashPack();
    else
        m_record->setPackHash(m_packHash);
}

void FlashJob::runFlashStep(const QString &program, const QStringList &arguments)
{
    ToolRun *run = newStepRun(m_flashRun, false);
    // What the tool prints about the chip, before the names are filtered out.
    connect(run, &ToolRun::rawOutput, this, &FlashJob::followChip);
    // Writing starts once the tool has reached the device.
    connect(run, &ToolRun::rawOutput, this, [this](const QString &text) {
        if (m_phase == Phase::Connecting && m_connectWatch.feed(text))
            setPhase(Phase::Flashing);
    });
    connect(run, &ToolRun::finished, this, &FlashJob::flashStepFinished);
    m_connectWatch.reset();
    run->start(program, arguments);
    // The phase changes once its process exists, so that whoever follows the phase finds it.
    setPhase(Phase::Connecting);
}

// The run of a step (the flash step, or a filesystem attempt when filesystem is set), in
// place of the step's last run: that one no longer talks to the job and, if it still runs,
// is stopped first, so that no tool goes on writing to the device behind the new one.
ToolRun *FlashJob::newStepRun(QPointer<ToolRun> &last, bool filesystem)
{
    m_errorText.clear();
    m_outputTail.clear();
    if (last) {
        last->disconnect(this);
        last->stop();
        last->deleteLater();
    }
    ToolRun *run =
        new ToolRun(filesystem ? ToolRun::Filter::Filesystem : ToolRun::Filter::Flash, this);
    last = run;
    WriteProgress *writes = filesystem ? &m_filesystemWrites : &m_flashWrites;
    connect(run, &ToolRun::output, this, [this, writes](const QString &text) {
        insert(text);
        emit consoleScroll();
        followWrites(*writes, text);
    });
    // Standard error is never shown; the job's record keeps it. The flash step's scrolls
    // the pane, a filesystem attempt's does not.
    connect(run, &ToolRun::errorOutput, this, [this, filesystem](const QString &text) {
        m_record->addErrorOutput(text);
        keepTail(m_errorText, text, ErrorTailLimit);
        if (!filesystem)
            emit consoleScroll();
    });
    connect(run, &ToolRun::processError, this,
        [this, filesystem](QProcess::ProcessError error) { processError(error, filesystem); });
    return run;
}

// Shares of the writes: [ImageProgress, writesEnd()) split by size between the flash step's
// images and the filesystem image.
void FlashJob::followWrites(WriteProgress &writes, const QString &text)
{
    keepTail(m_outputTail, text, OutputTailLimit);
    if (!writes.feed(text))
        return;
    m_anythingWritten = true;
    const double total = double(m_flashWrites.totalBytes() + m_filesystemWrites.totalBytes());
    if (total <= 0)
        return;
    const double written = double(m_flashWrites.writtenBytes() + m_filesystemWrites.writtenBytes());
    advance(ImageProgress + int((writesEnd() - ImageProgress) * written / total));
}

void FlashJob::processError(QProcess::ProcessError error, bool filesystem)
{
    // A crashed filesystem attempt is a failed attempt: its result follows and retries
    // it, within the limit. The transcript is kept and the retry line starts a line of
    // its own.
    if (filesystem && error == QProcess::Crashed && m_phase == Phase::Filesystem) {
        append("An error occurred: " + QString::number(error));
        insert("\n");
        return;
    }
    clearConsole();
    append("An error occurred: " + QString::number(error));
}

void FlashJob::flashStepFinished(const ToolRun::Result &result)
{
    if (result.kind == ToolRun::Result::Stopped) {
        // The tool has been killed; its end is not waited for.
        m_record->addToolRun("flash tool", "stopped");
        return; // the job has been cancelled or stopped
    }
    if (result.kind == ToolRun::Result::FailedToStart) {
        // A tool that never started sends no finished signal: the job ends here.
        m_record->addToolRun("flash tool", "failed to start");
        return end(Outcome::ProcessError,
            windowTr("The flash tool could not be started. Nothing was written to the device."),
            int(QProcess::FailedToStart));
    }
    m_record->addToolRun("flash tool", result.exitCode, result.exitStatus);
    if (result.kind != ToolRun::Result::Success) {
        // A device whose firmware write failed is not given a filesystem.
        append(Rule);
        append(" UPLOAD Finished With Error Code:" + QString::number(result.exitCode));
        append(Rule);
        return end(Outcome::ErrorBanner, failureReason(result, false), result.exitCode);
    }
    // The firmware is on the device: from here on a failure leaves it partly written.
    m_anythingWritten = true;
    startFilesystemPhase();
}

// ---- Filesystem phase -------------------------------------------------------------------

void FlashJob::startFilesystemPhase()
{
    qDebug() << "PROCESS uploadSpiff";
    setPhase(Phase::Pause);
    m_pause.start(m_setup.filesystemPauseMs);
}

void FlashJob::startAttempt()
{
    if (m_phase != Phase::Pause)
        return;
    qDebug() << "STARTING UPLOAD SPIFFS";
    insert("START FILESYSTEM UPLOAD\n");
    runFilesystemAttempt(m_setup.workFolder + "/pack/uploadtool.exe", m_filesystemArgs);
}

void FlashJob::runFilesystemAttempt(const QString &program, const QStringList &arguments)
{
    ToolRun *run = newStepRun(m_filesystemRun, true);
    connect(run, &ToolRun::finished, this, &FlashJob::filesystemAttemptFinished);
    run->start(program, arguments);
    setPhase(Phase::Filesystem);
}

void FlashJob::filesystemAttemptFinished(const ToolRun::Result &result)
{
    if (result.kind == ToolRun::Result::FailedToStart) {
        m_record->addToolRun("filesystem upload", "failed to start");
        return end(Outcome::ProcessError,
            windowTr("The flash tool could not be started for the filesystem write.") +
                QLatin1Char(' ') + partlyWrittenSentence(),
            int(QProcess::FailedToStart));
    }
    if (result.kind == ToolRun::Result::Stopped)
        m_record->addToolRun("filesystem upload", "stopped");
    else
        m_record->addToolRun("filesystem upload", result.exitCode, result.exitStatus);
    // A cancel has already ended the job.
    if (result.kind == ToolRun::Result::Stopped || m_phase != Phase::Filesystem)
        return;

    if (result.kind == ToolRun::Result::Success) {
        m_everythingWritten = true;
        append(Rule);
        append("  UPLOAD Finished Successfully!   ");
        append(Rule);
        if (m_bootConfig)
            return startBootCheck();
        return end(Outcome::Success, QString());
    }

    ++m_retryCount;
    if (m_retryCount > m_setup.retryLimit) {
        append(Rule);
        append(" UPLOAD Finished With Error Code:" + QString::number(result.exitCode));
        append(Rule);
        return end(Outcome::ErrorBanner, failureReason(result, true), result.exitCode);
    }
    insert("Retrying..\n");
    startFilesystemPhase();
}
