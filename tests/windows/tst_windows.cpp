// What only the Windows build shows, run as Windows programs: a tool and the child it starts
// stopped together (the job object) by Cancel, by closing the window and by Ctrl+C or
// Ctrl+Break of the command line; port names; the data folder under %LOCALAPPDATA% and the
// settings in the registry; per-port locks across processes; one whole record line per job;
// the pack cache filled by copies; the pack's .exe tools run directly; the executable's
// version resource and icon; and whole jobs on both roads, through the window and through
// the command line.

#include "support/faketool.h"
#include "support/flashbench.h"
#include "support/httpserver.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include "flash/flashjob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <windows.h>

namespace {

const char SerialNumber[] = "ZM-000123";
const char WifiMac[] = "24:0a:c4:00:01:10";
const char EthMac[] = "24:0a:c4:00:01:13";

QByteArray macList()
{
    return QByteArray("{\"") + SerialNumber + "\": {\"wifi_mac\": \"" + WifiMac +
        "\", \"eth_mac\": \"" + EthMac + "\"}}";
}

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// The number of names (hard links) the file at path has; 0 when it cannot be read.
DWORD linkCount(const QString &path)
{
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool read = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return read ? info.nNumberOfLinks : 0;
}

// Every line of a record file, each parsed; a line that is not a whole JSON object fails.
QList<QJsonObject> recordLines(const QString &path)
{
    QList<QJsonObject> lines;
    const QList<QByteArray> raw = readFile(path).split('\n');
    for (int i = 0; i < raw.size(); ++i) {
        if (i == raw.size() - 1 && raw[i].isEmpty())
            break; // the file ends with a line feed
        const QJsonDocument document = QJsonDocument::fromJson(raw[i]);
        if (!document.isObject()) {
            qWarning() << "not a whole record line:" << raw[i];
            return {};
        }
        lines << document.object();
    }
    return lines;
}

// The pack's tools as the job runs them: the native fake tool with its behaviour beside it.
struct Tools {
    explicit Tools(const QString &root)
        : flash(root + "/uploadtool-state")
        , image(root + "/mkspiffs-state")
    {
        QDir().mkpath(root + "/uploadtool-state");
        QDir().mkpath(root + "/mkspiffs-state");
        flash.output = FakeTool::esptoolOutput();
        image.writesLastArgument = "SPIFFS IMAGE BUILT FROM spiff/";
    }

    bool writePack(const QString &path) const
    {
        QMap<QString, QByteArray> files = flash.packFiles("uploadtool.exe");
        const QMap<QString, QByteArray> imageFiles = image.packFiles("mkspiffs.exe");
        for (auto it = imageFiles.begin(); it != imageFiles.end(); ++it)
            files.insert(it.key(), it.value());
        files.insert("mklittlefs.exe", FakeTool::nativeProgram());
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(), files);
        pack.addFile("spiffs.bin", "LITTLEFS IMAGE FROM THE PACK");
        return pack.write(path);
    }

    FakeTool flash;
    FakeTool image;
};

// zoradedor-flash.exe as a process of its own, in a process group of its own so that a
// console event can be sent to it alone.
class Cli {
public:
    explicit Cli(const QStringList &arguments)
    {
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
            args->flags |= CREATE_NEW_PROCESS_GROUP;
        });
        process.start(QStringLiteral(ZORADEDOR_FLASH_PATH), arguments);
    }
    ~Cli()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool finish(int ms = 60000)
    {
        if (!process.waitForFinished(ms))
            return false;
        out = QString::fromUtf8(process.readAllStandardOutput());
        err = QString::fromUtf8(process.readAllStandardError());
        return true;
    }

    QProcess process;
    QString out;
    QString err;
};

} // namespace

class WindowsTest : public QObject {
    Q_OBJECT

private slots:
    void toolAndChildStopped_data();
    void toolAndChildStopped();
    void portNames_data();
    void portNames();
    void dataFolderAndRegistry();
    void portLockAndRecordAcrossProcesses();
    void packCacheFilledByCopies();
    void executableResources();
    void wholeJob_data();
    void wholeJob();
};

void WindowsTest::toolAndChildStopped_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("window closed") << "close";
    QTest::newRow("Ctrl+C") << "ctrl-c";
    QTest::newRow("Ctrl+Break") << "ctrl-break";
}

// The flash tool starts a child and waits for it, as a one-file bundled tool does; whatever
// stops the job stops both.
void WindowsTest::toolAndChildStopped()
{
    QFETCH(QString, how);
    TestEnvironment env;
    Tools tools(env.root());
    tools.flash.hangInChild = true;
    tools.flash.exitCodes = { FakeTool::Hang };
    const QString packPath = env.root() + "/firmware.bin";
    QVERIFY(tools.writePack(packPath));

    std::unique_ptr<FlashJob> job;
    std::unique_ptr<FlashBench> bench;
    std::unique_ptr<Cli> cli;
    if (how == "cancel") {
        FlashJobSetup setup;
        setup.portName = setup.portData = "COM3";
        setup.baudText = "115200";
        setup.packFile = packPath;
        setup.workFolder = env.root() + "/work";
        setup.recordPath = env.root() + "/jobs.jsonl";
        job = std::make_unique<FlashJob>(setup);
        job->start();
    } else if (how == "close") {
        bench = std::make_unique<FlashBench>();
        bench->flashTool.hangInChild = true;
        bench->flashTool.exitCodes = { FakeTool::Hang };
        bench->choosePack();
        bench->ui->uploadBtn->click();
    } else {
        cli = std::make_unique<Cli>(QStringList{ "--port", "COM3", "--pack", packPath, "--data-dir",
            env.root() + "/data", "--fs-pause-ms", "0" });
        QVERIFY(cli->process.waitForStarted());
    }
    const FakeTool &flash = bench ? bench->flashTool : tools.flash;
    QTRY_VERIFY_WITH_TIMEOUT(flash.childPid() > 0, 30000);
    const qint64 child = flash.childPid();
    QVERIFY(FakeTool::running(child));

    if (job) {
        job->cancel();
        QCOMPARE(job->result().outcome, FlashJob::Outcome::Cancelled);
    } else if (bench) {
        bench->window->close();
        QVERIFY(!bench->access->job_running());
    } else {
        QVERIFY(GenerateConsoleCtrlEvent(
            how == "ctrl-c" ? CTRL_C_EVENT : CTRL_BREAK_EVENT, DWORD(cli->process.processId())));
        QVERIFY(cli->finish(30000));
        QCOMPARE(cli->process.exitCode(), 130);
        QVERIFY2(cli->out.contains("CANCELLED"), qPrintable(cli->out));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!FakeTool::running(child), 10000);
}

void WindowsTest::portNames_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("toolPort");
    QTest::newRow("COM3") << "COM3"
                          << "COM3";
    // Above COM9 the flash tool (pyserial) opens the device as \\.\COM12 itself.
    QTest::newRow("COM12") << "COM12"
                           << "COM12";
    QTest::newRow("COM12 as the system names the device") << "\\\\.\\COM12"
                                                          << "COM12";
}

void WindowsTest::portNames()
{
    QFETCH(QString, port);
    QFETCH(QString, toolPort);
    TestEnvironment env;
    Tools tools(env.root());
    const QString packPath = env.root() + "/firmware.bin";
    QVERIFY(tools.writePack(packPath));
    Cli cli({ "--port", port, "--pack", packPath, "--data-dir", env.root() + "/data",
        "--fs-pause-ms", "0" });
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), 0);
    const QList<QStringList> runs = tools.flash.runs();
    QCOMPARE(runs.size(), 2);
    for (const QStringList &run : runs) {
        const int at = run.indexOf("--port");
        QVERIFY(at >= 0 && at + 1 < run.size());
        QCOMPARE(run.at(at + 1), toolPort);
    }
}

// Without --data-dir the command line keeps its record in the window's data folder, which is
// %LOCALAPPDATA%\ombrelKesto; the window keeps its choices in the registry.
void WindowsTest::dataFolderAndRegistry()
{
    TestEnvironment env;
    const QString localAppData = QString::fromLocal8Bit(qgetenv("LOCALAPPDATA"));
    QVERIFY(!localAppData.isEmpty());
    const QString dataFolder = QDir::fromNativeSeparators(localAppData) + "/ombrelKesto";
    QCOMPARE(QDir(env.dataFolder()).absolutePath(), QDir(dataFolder).absolutePath());

    Tools tools(env.root());
    const QString packPath = env.root() + "/firmware.bin";
    QVERIFY(tools.writePack(packPath));
    Cli cli({ "--port", "COM4", "--pack", packPath, "--fs-pause-ms", "0" });
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), 0);
    const QList<QJsonObject> records = recordLines(dataFolder + "/logs/jobs.jsonl");
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value("outcome").toString(), QString("success"));

    {
        FlashBench bench;
        bench.ui->baudBox->setCurrentText("921600");
        bench.window->close();
    }
    QSettings registry(
        "HKEY_CURRENT_USER\\Software\\ombreltessiworks.com\\ZoradEdor", QSettings::NativeFormat);
    QVERIFY2(registry.contains("settings/baud"), qPrintable(registry.allKeys().join(", ")));
}

// A second run on a port that a run is writing is refused at once, under another spelling
// of the port too; each run that ran a job leaves one whole record line.
void WindowsTest::portLockAndRecordAcrossProcesses()
{
    TestEnvironment env;
    Tools tools(env.root());
    tools.flash.exitCodes = { FakeTool::Release, 0 };
    const QString packPath = env.root() + "/firmware.bin";
    QVERIFY(tools.writePack(packPath));
    const QString data = env.root() + "/data";
    const QStringList common{ "--pack", packPath, "--data-dir", data, "--fs-pause-ms", "0" };

    Cli first(QStringList{ "--port", "COM5" } + common);
    QTRY_VERIFY_WITH_TIMEOUT(tools.flash.runs().size() == 1, 30000);
    Cli second(QStringList{ "--port", "com5" } + common);
    QVERIFY(second.finish());
    QCOMPARE(second.process.exitCode(), 8);
    QCOMPARE(tools.flash.runs().size(), 1);

    QVERIFY(touch(tools.flash.releasePath()));
    QVERIFY(first.finish());
    QCOMPARE(first.process.exitCode(), 0);
    const QList<QJsonObject> records = recordLines(data + "/logs/jobs.jsonl");
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value("outcome").toString(), QString("success"));
}

// Jobs side by side take their files from one unpacked copy of the pack: on Windows copied,
// never linked, so that nothing a job or its tools write reaches the cache.
void WindowsTest::packCacheFilledByCopies()
{
    TestEnvironment env;
    Tools tools(env.root());
    tools.flash.exitCodes = { FakeTool::Release, 0 };
    const QString packPath = env.root() + "/firmware.bin";
    QVERIFY(tools.writePack(packPath));

    FlashJobSetup setup;
    setup.portName = setup.portData = "COM6";
    setup.baudText = "115200";
    setup.packFile = packPath;
    setup.workFolder = env.root() + "/work";
    setup.packCacheFolder = env.root() + "/packs";
    setup.filesystemPauseMs = 0;
    FlashJob job(setup);
    QSignalSpy finished(&job, &FlashJob::finished);
    job.start();
    QTRY_VERIFY_WITH_TIMEOUT(tools.flash.runs().size() == 1, 30000);

    const QStringList files{ "uploadtool.exe", "boot_app0.bin", "sketch.bin", "partitions.bin",
        "bootloader_dio_40m.bin", "spiffs.bin", "kesto.conf" };
    for (const QString &file : files) {
        const QString path = setup.workFolder + "/pack/" + file;
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QCOMPARE(linkCount(path), DWORD(1));
    }
    QVERIFY(touch(tools.flash.releasePath()));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(job.result().outcome, FlashJob::Outcome::Success);
}

// ZoradEdor.exe carries its version resource and its icon.
void WindowsTest::executableResources()
{
    const std::wstring path = QStringLiteral(ZORADEDOR_GUI_PATH).toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    QVERIFY(size > 0);
    QByteArray info(int(size), '\0');
    QVERIFY(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    const auto text = [&info](const wchar_t *name) {
        wchar_t *value = nullptr;
        UINT length = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void **>(&value), &length))
            return QString();
        return QString::fromWCharArray(value, int(length)).section(QChar(0), 0, 0);
    };
    QCOMPARE(text(L"FileDescription"), QString("ZoradEdor Ombrel Tessiworks"));
    QCOMPARE(text(L"CompanyName"), QString("Ombrel Tessiworks LLC"));
    QCOMPARE(text(L"OriginalFilename"), QString("ZoradEdor.exe"));

    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    QVERIFY(module);
    int icons = 0;
    EnumResourceNamesW(
        module, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */,
        [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
            ++*reinterpret_cast<int *>(count);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&icons));
    FreeLibrary(module);
    QVERIFY(icons > 0);
}

void WindowsTest::wholeJob_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<int>("generation");
    QTest::newRow("command line, Version 2") << false << 2;
    QTest::newRow("command line, Version 1") << false << 1;
    QTest::newRow("window, Version 2") << true << 2;
    QTest::newRow("window, Version 1") << true << 1;
}

// A whole job through the pack's own .exe tools: the firmware, then the filesystem image
// (built by mkspiffs.exe on the Version 1 road), and a success record.
void WindowsTest::wholeJob()
{
    QFETCH(bool, window);
    QFETCH(int, generation);
    HttpServer server;
    server.setReply(200, macList());

    std::unique_ptr<FlashBench> bench;
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<Tools> tools;
    const FakeTool *flash = nullptr;
    const FakeTool *image = nullptr;
    QString record;
    if (window) {
        bench = std::make_unique<FlashBench>();
        bench->useServer(server);
        bench->imageTool.writesLastArgument = "SPIFFS IMAGE BUILT FROM spiff/";
        if (generation == 1) {
            bench->chooseVersion1();
            bench->ui->serialNumberText->setText(SerialNumber);
        }
        bench->choosePack();
        bench->flash();
        QVERIFY2(bench->console().contains("SUCCESS") || bench->console().contains("#####"),
            qPrintable(bench->console()));
        flash = &bench->flashTool;
        image = &bench->imageTool;
        record = bench->env.dataFolder() + "/logs/jobs.jsonl";
    } else {
        env = std::make_unique<TestEnvironment>();
        tools = std::make_unique<Tools>(env->root());
        const QString packPath = env->root() + "/firmware.bin";
        QVERIFY(tools->writePack(packPath));
        QStringList arguments{ "--port", "COM7", "--pack", packPath, "--data-dir",
            env->root() + "/data", "--fs-pause-ms", "0", "--server", server.baseUrl() };
        if (generation == 1)
            arguments << "--generation"
                      << "1"
                      << "--serial" << SerialNumber;
        Cli cli(arguments);
        QVERIFY(cli.finish());
        QVERIFY2(cli.process.exitCode() == 0, qPrintable(cli.out + cli.err));
        QVERIFY(cli.out.trimmed().endsWith("PASS"));
        flash = &tools->flash;
        image = &tools->image;
        record = env->root() + "/data/logs/jobs.jsonl";
    }
    const QList<QStringList> runs = flash->runs();
    QCOMPARE(runs.size(), 2);
    QVERIFY(runs.at(0).contains("write_flash"));
    QVERIFY(runs.at(1).last().endsWith("/pack/spiffs.bin"));
    QCOMPARE(image->runs().size(), generation == 1 ? 1 : 0);
    const QList<QJsonObject> records = recordLines(record);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value("outcome").toString(), QString("success"));
    if (generation == 1)
        QCOMPARE(records.first().value("wifi_mac").toString(), QString(WifiMac));
}

QTEST_MAIN(WindowsTest)
#include "tst_windows.moc"
