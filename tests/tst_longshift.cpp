// A long shift at the bench: 200 flash jobs in one program run, with one window, the
// pack's tools as small scripts and every way a job can end (success, retries, the
// error banner, a failing or crashing flash step, a crashing attempt, a failing image
// tool, cancels). Afterwards nothing may have piled up: no tool process, no open file
// descriptor, no QObject, no heap that grows with the jobs, no more than a little
// resident memory.

#include "support/faketool.h"
#include "support/mainwindowaccess.h"
#include "support/modalanswerer.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmapCache>
#include <QtTest>

#include <dirent.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <sys/prctl.h>
#include <unistd.h>
#include <unordered_set>

// Qt's hook table for debugging tools: QObject's constructor and destructor call the
// callbacks stored at AddQObject and RemoveQObject. Exported by QtCore, declared in a
// private header only.
extern Q_DECL_IMPORT quintptr qtHookData[];

namespace {

const int TotalJobs = 200;
const int WarmUpJobs = 10;
const int JobsPerRow = 10;
// Wait before each filesystem attempt; the wait that a cancel must land in is longer.
const int AttemptWaitMs = 10;
const int CancelledWaitMs = 200;
const qint64 RssGrowthLimitKb = 5 * 1024;
// Heap in use, Qt's pixmap cache left out. Qt itself keeps a little more as the shift
// goes on (mostly names of drawings of the style): about 390 kB over the 190 jobs since the
// flash button reads "Cancel", "Cancel (device partly written)" and "Flash Device" in every
// job and the phase line says "Connecting to the device"; about 260 kB without those. A
// program that kept more than about 3 kB a job would exceed this.
const qint64 HeapGrowthLimit = 512 * 1024;

const QString Rule = "###################################";
// Every device of the shift has its own serial number, listed in the MAC list.
QString serialNumber(int job)
{
    return QString("ZM-%1").arg(100000 + job);
}

QString macAddress(int job, int port)
{
    return QString("24:6F:28:%1:%2:%3")
        .arg(job >> 8, 2, 16, QLatin1Char('0'))
        .arg(job & 0xff, 2, 16, QLatin1Char('0'))
        .arg(port, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString successBanner()
{
    return "\n" + Rule + "\n  UPLOAD Finished Successfully!   \n" + Rule;
}

QString errorBanner(int code)
{
    return "\n" + Rule + "\n UPLOAD Finished With Error Code:" + QString::number(code) + "\n" +
        Rule;
}

// Every QObject alive in the process that was created after start().
namespace LiveObjects {
enum HookIndex { QtVersion = 2, AddQObject = 3, RemoveQObject = 4 };
std::mutex mutex;
std::unordered_set<QObject *> objects;

void added(QObject *object)
{
    const std::lock_guard<std::mutex> lock(mutex);
    objects.insert(object);
}

void removed(QObject *object)
{
    const std::lock_guard<std::mutex> lock(mutex);
    objects.erase(object);
}

bool start()
{
    if ((qtHookData[QtVersion] >> 16) != 5 || qtHookData[AddQObject] || qtHookData[RemoveQObject])
        return false;
    qtHookData[AddQObject] = reinterpret_cast<quintptr>(&added);
    qtHookData[RemoveQObject] = reinterpret_cast<quintptr>(&removed);
    return true;
}

void stop()
{
    qtHookData[AddQObject] = 0;
    qtHookData[RemoveQObject] = 0;
}

// Only while no other thread creates or destroys objects.
QList<QObject *> all()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return QList<QObject *>(objects.cbegin(), objects.cend());
}
} // namespace LiveObjects

// Processes whose parent is this one: the tools, and with the test process made the
// reaper of its orphans, anything a tool left behind. Zombies are listed too.
QStringList childProcesses()
{
    QStringList result;
    const pid_t self = getpid();
    DIR *proc = opendir("/proc");
    if (!proc)
        return { "/proc cannot be read" };
    while (dirent *entry = readdir(proc)) {
        const QByteArray name(entry->d_name);
        bool isPid = false;
        name.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat("/proc/" + QString::fromLatin1(name) + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue; // gone meanwhile
        const QByteArray line = stat.readAll();
        // "pid (command) state ppid ...": the command may hold blanks and parentheses.
        const int commandEnd = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(commandEnd + 2).split(' ');
        if (commandEnd > 0 && fields.size() > 1 && fields.at(1).toInt() == self)
            result << QString::fromLatin1(line.left(commandEnd + 1) + " state " + fields.at(0));
    }
    closedir(proc);
    return result;
}

// What each open file descriptor of this process refers to.
QStringList openFileDescriptors()
{
    QStringList result;
    DIR *folder = opendir("/proc/self/fd");
    if (!folder)
        return { "/proc/self/fd cannot be read" };
    const int own = dirfd(folder);
    while (dirent *entry = readdir(folder)) {
        bool isFd = false;
        const int fd = QByteArray(entry->d_name).toInt(&isFd);
        if (!isFd || fd == own)
            continue;
        char target[512];
        const QByteArray path = "/proc/self/fd/" + QByteArray(entry->d_name);
        const ssize_t length = readlink(path.constData(), target, sizeof(target) - 1);
        result << QString::number(fd) + " -> " +
                QString::fromLocal8Bit(target, length < 0 ? 0 : int(length));
    }
    closedir(folder);
    result.sort();
    return result;
}

// Bytes the allocator has handed out and not had back.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

qint64 residentKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The process's state between two jobs.
struct Snapshot {
    QStringList fds;
    int windowChildren = 0;
    QMap<QString, int> objectsByClass;
    int objects = 0;
    qint64 rssKb = 0;
    qint64 heapBytes = 0;

    static Snapshot take(QObject *window)
    {
        // Process objects released during the last job go away at the next pass of an
        // event loop; this is that pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Snapshot snapshot;
        snapshot.fds = openFileDescriptors();
        snapshot.windowChildren = window->findChildren<QObject *>().size();
        const QList<QObject *> objects = LiveObjects::all();
        snapshot.objects = objects.size();
        for (QObject *object : objects)
            ++snapshot.objectsByClass[QString::fromLatin1(object->metaObject()->className())];
        // The style keeps what it has drawn (scroll bars of every length the console
        // has had, the flash button with each of its texts, for instance) in Qt's pixmap
        // cache, up to its limit of 10 MB: it grows over the shift, but it is bounded and
        // not the program's. Without it, the heap shows what the program itself keeps.
        QPixmapCache::clear();
        // The drawings the cache let go of stay with the allocator as free memory (several
        // MB over the shift since the button's text changes with the phase); handed back,
        // the resident size shows what the process holds.
        malloc_trim(0);
        snapshot.rssKb = residentKb();
        snapshot.heapBytes = heapInUse();
        return snapshot;
    }

    QString figures() const
    {
        return QString("%1 open descriptors, %2 window children, %3 live objects, VmRSS %4 kB, "
                       "heap without pixmap cache %5 bytes")
            .arg(fds.size())
            .arg(windowChildren)
            .arg(objects)
            .arg(rssKb)
            .arg(heapBytes);
    }
};

// The classes whose number of live objects differs between two snapshots.
QString objectDifference(const Snapshot &before, const Snapshot &after)
{
    QStringList lines;
    QSet<QString> classes;
    for (const QString &name : before.objectsByClass.keys())
        classes.insert(name);
    for (const QString &name : after.objectsByClass.keys())
        classes.insert(name);
    for (const QString &name : classes) {
        const int from = before.objectsByClass.value(name);
        const int to = after.objectsByClass.value(name);
        if (from != to)
            lines << QString("%1: %2 -> %3").arg(name).arg(from).arg(to);
    }
    lines.sort();
    return lines.join("; ");
}

QString listDifference(const QStringList &before, const QStringList &after)
{
    QStringList added;
    for (const QString &item : after) {
        if (!before.contains(item))
            added << item;
    }
    return "new: " + added.join(", ");
}

enum class Cancel { No, DuringAttempt, DuringWait };

// One way a job can go. The exit codes are those of the tool's runs in this job: the
// flash step first, then each filesystem attempt.
struct JobKind {
    QString name;
    int version; // 2: LittleFS image from the pack; 1: serial number, SPIFFS image built
    QList<int> flashToolCodes;
    QList<int> imageToolCodes;
    int attempts;
    Cancel cancel;
    QString ending; // how the transcript ends; empty for a cancel
};

// The shift repeats these in this order; the warm-up is one round of them.
QVector<JobKind> jobKinds()
{
    return {
        { "success", 2, { 0, 0 }, {}, 1, Cancel::No, successBanner() },
        { "retry, then success", 2, { 0, 2, 0 }, {}, 2, Cancel::No, successBanner() },
        { "five failed attempts", 2, { 0, 2, 2, 2, 2, 2 }, {}, 5, Cancel::No, errorBanner(2) },
        { "flash step fails", 2, { 1 }, {}, 0, Cancel::No, errorBanner(1) },
        { "Version 1 success", 1, { 0, 0 }, { 0 }, 1, Cancel::No, successBanner() },
        { "attempt crashes, then success", 1, { 0, FakeTool::Crash, 0 }, { 0 }, 2, Cancel::No,
            successBanner() },
        { "cancel during an attempt", 2, { 0, FakeTool::Hang }, {}, 1, Cancel::DuringAttempt,
            QString() },
        { "flash step crashes", 2, { FakeTool::Crash }, {}, 0, Cancel::No, errorBanner(9) },
        { "cancel during the wait", 1, { 0 }, { 0 }, 0, Cancel::DuringWait, QString() },
        { "image tool fails", 1, {}, { 3 }, 0, Cancel::No,
            "\nCorrupted Firmware\n\nERROR\t 103\n" },
    };
}

int runCount(const FakeTool &tool)
{
    QFile counter(tool.counterPath());
    return counter.open(QIODevice::ReadOnly) ? counter.readAll().trimmed().toInt() : 0;
}

// The program's debug log would add thousands of lines to the test output, and so would
// the offscreen platform's remark on every change of the window's layout (the serial
// number field comes and goes with the version). Other warnings still pass.
QtMessageHandler previousHandler = nullptr;
void dropNoise(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || message == "This plugin does not support propagateSizeHints()")
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

// The bench for the whole shift: an isolated account, the window on screen, one
// pack whose tools know the exit codes of every run of the shift in advance.
class Shift {
public:
    Shift()
        : flashTool(env.root() + "/tools", "uploadtool")
        , imageTool(env.root() + "/tools", "mkspiffs")
    {
        QDir().mkpath(env.root() + "/tools");
        for (int job = 0; job < TotalJobs; ++job) {
            const JobKind &kind = kinds.at(job % kinds.size());
            plannedFlashCodes += kind.flashToolCodes;
            plannedImageCodes += kind.imageToolCodes;
        }
        flashTool.exitCodes = plannedFlashCodes;
        flashTool.output = FakeTool::esptoolOutput();
        flashTool.errorOutput = QStringList{ "esptool.py: warning on stderr" };
        imageTool.exitCodes = plannedImageCodes;
        imageTool.writesLastArgument = "SPIFFS IMAGE BUILT FROM spiff/";

        QFile macList(env.macListPath());
        QDir().mkpath(env.dataFolder());
        QJsonObject macs;
        for (int job = 0; job < TotalJobs; ++job) {
            macs[serialNumber(job)] = QJsonObject{ { "mac_address",
                QJsonArray{ macAddress(job, 0), macAddress(job, 1) } } };
        }
        if (macList.open(QIODevice::WriteOnly))
            macList.write(QJsonDocument(macs).toJson());

        window = std::make_unique<MainWindow>();
        access = std::make_unique<MainWindowAccess>(*window);
        ui = access->ui();
        ui->portBox->clear();
        ui->portBox->addItem("ttyUSB0", "/dev/ttyUSB0");
        access->image_tool_timeout_ms() = 30000;

        QObject::connect(&operatorHand, &QTimer::timeout, [this] { pressIfDue(); });
        operatorHand.setInterval(2);
    }

    bool writePack()
    {
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
            { { "uploadtool.exe", script(flashTool) }, { "mkspiffs.exe", script(imageTool) },
                { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } });
        pack.addFile("spiffs.bin", "LITTLEFS IMAGE FROM THE PACK");
        access->firmware_file() = env.root() + "/firmware.bin";
        return pack.write(access->firmware_file());
    }

    // Runs the next job of the shift to its end and checks how it ended.
    void runNextJob()
    {
        const JobKind &kind = kinds.at(jobsDone % kinds.size());
        const QString job = QString("job %1 (%2)").arg(jobsDone + 1).arg(kind.name);
        ui->versionBox->setCurrentIndex(kind.version == 1 ? 1 : 0);
        QCOMPARE(access->device_version(), kind.version);
        access->fs_wait_ms() = kind.cancel == Cancel::DuringWait ? CancelledWaitMs : AttemptWaitMs;
        pendingCancel = kind.cancel;
        consoleAtCancel.clear();
        if (kind.cancel != Cancel::No)
            operatorHand.start();

        // A success empties the serial number field: the scanner types it for every device,
        // each its own (a number flashed before would be asked about).
        ui->serialNumberText->setText(serialNumber(jobsDone));
        ui->uploadBtn->click();
        QTRY_VERIFY2_WITH_TIMEOUT(!access->job_running(), qPrintable(job), 30000);
        operatorHand.stop();
        ++jobsDone;

        expectedFlashRuns += kind.flashToolCodes.size();
        expectedImageRuns += kind.imageToolCodes.size();
        QVERIFY2(runCount(flashTool) == expectedFlashRuns, qPrintable(job));
        QVERIFY2(runCount(imageTool) == expectedImageRuns, qPrintable(job));

        const QString console = access->console();
        const QString context = job + ":\n" + console;
        if (kind.cancel == Cancel::No) {
            QVERIFY2(console.endsWith(kind.ending), qPrintable(context));
        } else {
            // The transcript stays as it was at the click: no error line, no banner.
            QVERIFY2(!consoleAtCancel.isEmpty(), qPrintable(job + ": no cancel"));
            QVERIFY2(console == consoleAtCancel, qPrintable(context));
        }
        QVERIFY2(console.count("START FILESYSTEM UPLOAD\n") == kind.attempts, qPrintable(context));
        QVERIFY2(console.count("Retrying..\n") == qMax(0, kind.attempts - 1), qPrintable(context));
        QVERIFY2(answerer.boxes.isEmpty(), qPrintable(job + ": " + answerer.texts().join(", ")));

        // Ended: busy animation hidden, controls unlocked, no tool running.
        QVERIFY2(ui->label_pix->isHidden(), qPrintable(job));
        QVERIFY2(!access->upload_running(), qPrintable(job));
        QVERIFY2(ui->portBox->isEnabled() && ui->baudBox->isEnabled(), qPrintable(job));
        for (QProcess *process : { access->flash_process(), access->fs_process() }) {
            if (process) // a stopped tool has been killed; it ends in a moment
                QTRY_VERIFY2(process->state() == QProcess::NotRunning, qPrintable(job));
        }
        QTRY_VERIFY2(
            childProcesses().isEmpty(), qPrintable(job + ": " + childProcesses().join(", ")));
    }

    // The operator's second click, from a timer: the waits of the filesystem phase run
    // event loops of their own, as they do for a real click.
    void pressIfDue()
    {
        bool due = false;
        if (pendingCancel == Cancel::DuringWait)
            due = access->fs_waiting();
        if (pendingCancel == Cancel::DuringAttempt) {
            // The hanging attempt has shown its output and is still running.
            QProcess *attempt = access->fs_process();
            due = access->upload_running() && attempt && attempt->state() == QProcess::Running &&
                access->console().count("Hard resetting via RTS pin") == 2;
        }
        if (!due)
            return;
        pendingCancel = Cancel::No;
        consoleAtCancel = access->console();
        ui->uploadBtn->click();
    }

    QByteArray script(const FakeTool &tool)
    {
        const QString path = env.root() + "/script.tmp";
        tool.writeScript(path);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TestEnvironment env;
    const QVector<JobKind> kinds = jobKinds();
    QList<int> plannedFlashCodes;
    QList<int> plannedImageCodes;
    FakeTool flashTool;
    FakeTool imageTool;
    ModalAnswerer answerer;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowAccess> access;
    Ui::MainWindow *ui = nullptr;

    QTimer operatorHand;
    Cancel pendingCancel = Cancel::No;
    QString consoleAtCancel;

    int jobsDone = 0;
    int expectedFlashRuns = 0;
    int expectedImageRuns = 0;
};

} // namespace

class LongShiftTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void warmUp();
    void shift_data();
    void shift();
    void afterTheShift();
    void cleanupTestCase();

private:
    void runJobs(int count);

    std::unique_ptr<Shift> m_shift;
    Snapshot m_afterWarmUp;
    bool m_interrupted = false;
    QElapsedTimer m_clock;
};

void LongShiftTest::initTestCase()
{
    previousHandler = qInstallMessageHandler(dropNoise);
    // Orphans of the tools become children of this process, so that a tool's own
    // child that outlives it shows up as well.
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    QVERIFY2(childProcesses().isEmpty(), qPrintable(childProcesses().join(", ")));
    QVERIFY(LiveObjects::start());

    m_clock.start();
    m_shift = std::make_unique<Shift>();
    QVERIFY(m_shift->writePack());
    m_shift->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_shift->window.get()));
}

void LongShiftTest::runJobs(int count)
{
    for (int i = 0; i < count; ++i) {
        m_shift->runNextJob();
        if (QTest::currentTestFailed()) {
            m_interrupted = true;
            return;
        }
    }
}

void LongShiftTest::warmUp()
{
    runJobs(WarmUpJobs);
    if (QTest::currentTestFailed())
        return;
    m_afterWarmUp = Snapshot::take(m_shift->window.get());
    qInfo("after %d jobs (%lld ms): %s", m_shift->jobsDone, m_clock.elapsed(),
        qPrintable(m_afterWarmUp.figures()));
}

void LongShiftTest::shift_data()
{
    QTest::addColumn<int>("jobs");
    for (int first = WarmUpJobs + 1; first <= TotalJobs; first += JobsPerRow) {
        const int last = qMin(first + JobsPerRow - 1, TotalJobs);
        QTest::addRow("jobs %d-%d", first, last) << last - first + 1;
    }
}

void LongShiftTest::shift()
{
    QFETCH(int, jobs);
    if (m_interrupted)
        QSKIP("the shift stopped at an earlier failure");
    QVERIFY2(m_afterWarmUp.objects > 0, "the warm-up has not run");
    runJobs(jobs);
}

void LongShiftTest::afterTheShift()
{
    if (m_interrupted)
        QSKIP("the shift stopped at an earlier failure");
    QCOMPARE(m_shift->jobsDone, TotalJobs);
    QCOMPARE(runCount(m_shift->flashTool), m_shift->plannedFlashCodes.size());
    QCOMPARE(runCount(m_shift->imageTool), m_shift->plannedImageCodes.size());
    const qint64 duration = m_clock.elapsed();

    // No tool process left, running or not yet reaped.
    QVERIFY2(childProcesses().isEmpty(), qPrintable(childProcesses().join(", ")));

    const Snapshot end = Snapshot::take(m_shift->window.get());
    const Snapshot &start = m_afterWarmUp;
    qInfo("after %d jobs (%lld ms): %s", m_shift->jobsDone, duration, qPrintable(end.figures()));

    QVERIFY2(end.fds.size() <= start.fds.size(), qPrintable(listDifference(start.fds, end.fds)));
    QVERIFY2(end.objects <= start.objects, qPrintable(objectDifference(start, end)));
    QVERIFY2(end.windowChildren <= start.windowChildren,
        qPrintable(QString("%1 -> %2").arg(start.windowChildren).arg(end.windowChildren)));

    // Of all the process objects of the shift, only the last job's flash step and the
    // last filesystem attempt are still there.
    QList<QObject *> processes;
    for (QObject *object : LiveObjects::all()) {
        if (qobject_cast<QProcess *>(object))
            processes << object;
    }
    for (QObject *process : processes) {
        QVERIFY(process == m_shift->access->flash_process() ||
            process == m_shift->access->fs_process());
    }

#ifndef ZORADEDOR_SANITIZED
    // Under AddressSanitizer freed memory waits in its quarantine and its allocator is not
    // malloc's: neither figure says anything about the program there.
    QVERIFY(start.rssKb > 0 && end.rssKb > 0);
    QVERIFY2(end.rssKb - start.rssKb < RssGrowthLimitKb,
        qPrintable(QString("VmRSS %1 kB -> %2 kB").arg(start.rssKb).arg(end.rssKb)));
    QVERIFY2(end.heapBytes - start.heapBytes < HeapGrowthLimit,
        qPrintable(QString("heap %1 -> %2 bytes").arg(start.heapBytes).arg(end.heapBytes)));
#endif
}

void LongShiftTest::cleanupTestCase()
{
    m_shift.reset();
    LiveObjects::stop();
    QVERIFY2(childProcesses().isEmpty(), qPrintable(childProcesses().join(", ")));
    qInstallMessageHandler(previousHandler);
}

QTEST_MAIN(LongShiftTest)
#include "tst_longshift.moc"
