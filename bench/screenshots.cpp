// The README's pictures, made offscreen with QWidget::grab() on fake tools:
//   result-panel.png  the main window after a generation 2 job that passed;
//   station.png       a station of eight panels at 1366 x 768 at the end of a run: seven
//                     passed, and one whose device dropped the connection part-way.
//
//   screenshots <output folder>

#include "benchstats.h"

#include "support/faketool.h"
#include "support/mainwindowaccess.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include "app/stationwindow.h"
#include "ui/settingskeys.h"
#include "ui/stationpanel.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

// Prints the reason to standard error and exits with status 1, so the first failing step ends the
// program and no later picture is made.
void fail(const QString &what)
{
    std::fprintf(stderr, "screenshots: %s\n", qPrintable(what));
    std::exit(1);
}

// Pending events are processed and the widget repainted before grab(), so the picture shows the
// state after the job's last queued updates. On success the saved path is printed to standard
// output.
void save(QWidget &widget, const QString &path)
{
    QApplication::processEvents();
    widget.repaint();
    if (!widget.grab().save(path))
        fail("cannot write " + path);
    std::printf("%s\n", qPrintable(path));
}

// Script lines of a flash tool that writes every image of its command line, or, on the
// port named by the file "<state>/fail-<port name>", stops at 26 % with the connection lost.
QByteArray flashTool(const QString &state)
{
    // The state folder is written into the script, and the check uses the basename of the argument
    // after --port. For example, --port /dev/ttyUSB3 looks for "<state>/fail-ttyUSB3". Every "0x…"
    // argument is an image offset, and each gets four progress lines at offset + p × 0x100.
    return "#!/bin/bash\n"
           "port=''; previous=''; offsets=()\n"
           "for a in \"$@\"; do\n"
           "  [ \"$previous\" = --port ] && port=\"$a\"\n"
           "  [[ \"$a\" == 0x* ]] && offsets+=(\"$a\")\n"
           "  previous=\"$a\"\n"
           "done\n"
           "echo 'esptool.py v3.3.2'\n"
           "echo \"Serial port $port\"\n"
           "echo 'Connecting....'\n"
           "echo 'Chip is ESP32-D0WD-V3 (revision 3)'\n"
           "if [ -e '" +
        state.toUtf8() +
        "/fail-'\"$(basename \"$port\")\" ]; then\n"
        "  echo 'Writing at 0x00010000... (10 %)'\n"
        "  echo 'Writing at 0x00014000... (26 %)'\n"
        "  echo 'serial.serialutil.SerialException: device reports readiness to read but "
        "returned no data' >&2\n"
        "  exit 1\n"
        "fi\n"
        "for offset in \"${offsets[@]}\"; do\n"
        "  for p in 25 50 75 100; do\n"
        "    printf 'Writing at 0x%08x... (%d %%)\\n' $((offset + p * 0x100)) $p\n"
        "  done\n"
        "  echo 'Hash of data verified.'\n"
        "done\n"
        "echo 'Leaving...'\n"
        "echo 'Hard resetting via RTS pin...'\n";
}

QString writePack(const QString &path, const QByteArray &tool)
{
    // The pack carries the given flash tool as uploadtool.exe and image tools that exit 0, plus a
    // 4096-byte spiffs.bin.
    PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
        { { "uploadtool.exe", tool }, { "mkspiffs.exe", PackBuilder::shellScript("exit 0\n") },
            { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } });
    pack.addFile("spiffs.bin", QByteArray(4096, 'F'));
    if (!pack.write(path))
        fail("cannot write the pack " + path);
    return path;
}

void resultPanel(const QString &output)
{
    TestEnvironment env;
    const QString state = env.root() + "/state";
    QDir().mkpath(state);
    const QString pack = writePack(env.root() + "/firmware-2.4.1.bin", flashTool(state));

    MainWindow window;
    MainWindowAccess access(window);
    // The port list is replaced by the single port ttyUSB0. No fail file exists for it, so the
    // tool writes every image and the job is expected to pass.
    access.ui()->portBox->clear();
    access.ui()->portBox->addItem("ttyUSB0", "/dev/ttyUSB0");
    access.ui()->versionBox->setCurrentIndex(0); // Version 2, LittleFS
    access.fs_wait_ms() = 50;
    access.firmware_file() = pack;
    access.ui()->filePathText->setText(pack);
    access.checkChosenPack();
    window.show();
    access.ui()->uploadBtn->click();
    // Waits up to 30 s for the job to end, then requires the success line in the console. The
    // failure message carries the whole console text.
    if (!QTest::qWaitFor([&] { return !access.job_running(); }, 30000))
        fail("the main window's job did not end");
    if (!access.console().contains("UPLOAD Finished Successfully!"))
        fail("the main window's job did not pass:\n" + access.console());
    save(window, output + "/result-panel.png");
}

void station(const QString &output)
{
    TestEnvironment env;
    QCoreApplication::setOrganizationName(Settings::OrganisationName);
    QCoreApplication::setApplicationName(Settings::ApplicationName);
    const QString state = env.root() + "/state";
    QDir().mkpath(state);
    // The empty file is the whole signal: the tool on /dev/ttyUSB3 stops at 26 % and exits 1. The
    // other seven ports pass, which gives the 7 passed and 1 failed checked below.
    QFile failing(state + "/fail-ttyUSB3");
    if (!failing.open(QIODevice::WriteOnly))
        fail("cannot write " + failing.fileName());
    failing.close();
    const QString pack = writePack(env.root() + "/firmware-2.4.1.bin", flashTool(state));

    QList<StationPort> ports;
    QStringList names;
    for (int i = 1; i <= 8; ++i) {
        ports.append({ QString("ttyUSB%1").arg(i), QString("/dev/ttyUSB%1").arg(i) });
        names << QString("ttyUSB%1").arg(i);
    }
    // Each station lists the same eight fake ports, ttyUSB1 to ttyUSB8, matching the names stored
    // under station/ports.
    StationWindow::setPortLister([ports] { return ports; });
    QSettings().setValue("station/ports", names);

    StationWindow window;
    // The window lives on the stack, so it must not delete itself when closed.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.jobDefaults().filesystemPauseMs = 50;
    window.setPackFile(pack);
    // A 1366 x 768 bench screen, less its title bar and task bar.
    window.resize(1366, 700);
    window.show();
    window.controls().startAllButton->click();
    // Waits up to 30 s until no panel is running, since the failing job ends earlier than the
    // others.
    if (!QTest::qWaitFor([&] { return !window.anyRunning(); }, 30000))
        fail("the station's jobs did not end");
    if (window.passed() != 7 || window.failed() != 1)
        fail(QString("the station counted %1 passed and %2 failed")
                 .arg(window.passed())
                 .arg(window.failed()));
    save(window, output + "/station.png");
    // Clears the static port lister set above, so it does not outlive this station.
    StationWindow::setPortLister({});
}

} // namespace

int main(int argc, char *argv[])
{
    // Offscreen, and the program's diagnostics would mix with the figures.
    Bench::quietOffscreen();
    QApplication app(argc, argv);
    // The usage message goes to standard error with exit code 2, apart from the code 1 used by
    // fail().
    if (argc < 2) {
        std::fprintf(stderr, "usage: screenshots <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output);
    // The two pictures are made in turn, each with its own TestEnvironment and state folder.
    resultPanel(output);
    station(output);
    return 0;
}
