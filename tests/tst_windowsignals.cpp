// The window program told to end (SIGTERM from a shutdown, SIGHUP when its terminal goes,
// SIGINT) while devices are being written: every job, the station's too, is stopped with its
// tools as closing the windows stops them, and leaves its "stopped" record. Killed outright,
// the program takes its tools with it. The program runs in a process of its own: this test
// program started again as the window program.

#include "app/mainwindow.h"
#include "app/stationwindow.h"
#include "support/faketool.h"
#include "support/mainwindowaccess.h"
#include "support/markedprocesses.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"
#include "ui/settingskeys.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QUuid>
#include <QtTest>

#include <signal.h>

namespace {

// Makes the test program the window program, running a job in the main window and one in a
// station panel.
const char *const WindowOption = "--window-with-jobs";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window program's side: the pack chosen in both windows, a job started in each; with
// "box", a message box waits for the operator meanwhile.
int runWindowWithJobs(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Settings::setApplicationIdentity();
    const QString pack = QString::fromLocal8Bit(argv[2]);
    StationWindow::setPortLister([] {
        return QList<StationPort>{ { "ttyUSB1", "/dev/ttyUSB1" } };
    });

    MainWindow window;
    MainWindowAccess access(window);
    window.stopJobsOnInterrupts();
    window.show();
    access.ui()->portBox->clear();
    access.ui()->portBox->addItem("ttyUSB0", "/dev/ttyUSB0");
    access.firmware_file() = pack;
    access.fs_wait_ms() = 0;
    access.doUpload();

    auto *station = static_cast<StationWindow *>(window.openStation());
    station->setPackFile(pack);
    station->jobDefaults().filesystemPauseMs = 0;
    station->startAll();
    if (qstrcmp(argv[3], "box") == 0)
        QTimer::singleShot(0, &window, [&window] {
            QMessageBox::information(&window, "Waiting", "A box the operator has not answered.");
        });
    return app.exec();
}

} // namespace

class WindowSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void jobsStoppedOnSignal_data();
    void jobsStoppedOnSignal();
};

void WindowSignalsTest::jobsStoppedOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("box");

    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM" << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP" << false;
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT" << false;
    QTest::newRow("SIGTERM while a box waits") << int(SIGTERM) << "SIGTERM" << true;
    // Killed outright: no record can be written, but no tool goes on writing either.
    QTest::newRow("SIGKILL") << int(SIGKILL) << "" << false;
}

void WindowSignalsTest::jobsStoppedOnSignal()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    QFETCH(bool, box);

    TestEnvironment env;
    QDir().mkpath(env.root() + "/state");
    FakeTool flashTool(env.root() + "/state", "uploadtool");
    flashTool.output = QStringList{ "Writing at 0x00010000... (3 %)" };
    flashTool.exitCodes = { FakeTool::Hang };
    const QString script = env.root() + "/uploadtool.exe";
    QVERIFY(flashTool.writeScript(script));
    PackBuilder builder = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
        { { "uploadtool.exe", readFile(script) },
            { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } });
    builder.addFile("spiffs.bin", "LITTLEFS IMAGE FROM THE PACK");
    const QString pack = env.root() + "/firmware.bin";
    QVERIFY(builder.write(pack));

    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    markEnvironment(environment, marker);
    environment.insert("QT_LOGGING_RULES", "default.debug=false");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(
        QCoreApplication::applicationFilePath(), { WindowOption, pack, box ? "box" : "no box" });

    // Both flash tools write (hang), each in its own job.
    QTRY_COMPARE_WITH_TIMEOUT(flashTool.runs().size(), 2, 30000);
    // The program and its two tools at least (a tool's script may be between commands).
    QTRY_VERIFY_WITH_TIMEOUT(processesMarked(marker).size() >= 3, 30000);
    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    const bool ended = program.waitForFinished(30000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    QVERIFY(ended);
    // The tools are gone: with the program, or killed with their jobs.
    QTRY_COMPARE(processesMarked(marker), QStringList());
    for (const QString &pid : processesMarked(marker))
        ::kill(pid_t(pid.toLongLong()), SIGKILL);

    const QList<QByteArray> lines = readFile(env.dataFolder() + "/logs/jobs.jsonl").split('\n');
    QStringList records;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        records << record["outcome"].toString() + ": " + record["message"].toString() + ", " +
                record["port"].toString();
    }
    records.sort();
    if (name.isEmpty()) {
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(records, QStringList());
        return;
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(records,
        QStringList({ "stopped: station closed (" + name + "), /dev/ttyUSB1",
            "stopped: window closed (" + name + "), /dev/ttyUSB0" }));
}

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], WindowOption) == 0)
        return runWindowWithJobs(argc, argv);
    QCoreApplication app(argc, argv);
    WindowSignalsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsignals.moc"
