#ifndef FLASHBENCH_H
#define FLASHBENCH_H

#include "support/faketool.h"
#include "support/httpserver.h"
#include "support/mainwindowaccess.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include "ui/jobconsole.h"
#include "ui/settingskeys.h"

#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QtTest>

#include <memory>

// Whole contents of a file; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A production bench in a box: an isolated account, a window, a port, the pack's
// tools and, when asked for, the maker's server.
class FlashBench {
public:
    FlashBench()
        : flashTool(env.root() + "/uploadtool-state")
        , imageTool(env.root() + "/mkspiffs-state")
    {
        QDir().mkpath(env.root() + "/uploadtool-state");
        QDir().mkpath(env.root() + "/mkspiffs-state");
        window = std::make_unique<MainWindow>();
        access = std::make_unique<MainWindowAccess>(*window);
        ui = access->ui();
        ui->portBox->clear();
        ui->portBox->addItem("ttyUSB0", "/dev/ttyUSB0");
        // The command lines below are written for 115200 (a first start offers 921600).
        ui->baudBox->setCurrentText("115200");
        access->fs_wait_ms() = 50;
        access->image_tool_timeout_ms() = 30000;
        access->mac_download_timeout_ms() = 5000;
        flashTool.output = FakeTool::esptoolOutput();
        flashTool.errorOutput = QStringList{ "esptool.py: warning on stderr" };
    }

    void useServer(HttpServer &server)
    {
        QSettings().setValue(Settings::ServerKey, server.baseUrl());
    }

    // What a change of the road queues (the pack check for it) is done at once, as it is
    // before any hand reaches the button.
    void chooseVersion1()
    {
        ui->versionBox->setCurrentIndex(1);
        QCoreApplication::processEvents();
    }

    // One row of the road table. The boxes keep version and filesystem together, so
    // Version 1 with LittleFS and Version 2 with SPIFFS are set on the state itself.
    void setRoad(int version, bool littleFs)
    {
        ui->fileSystemBox->setCurrentIndex(littleFs ? 0 : 1);
        access->device_version() = version;
        QCoreApplication::processEvents();
    }

    // Writes the pack with the tools as configured now and chooses it.
    void choosePack(bool withImage = true, const QStringList &leaveOut = {},
        QJsonObject kesto = PackBuilder::typicalKestoConf())
    {
        QMap<QString, QByteArray> tools = flashTool.packFiles("uploadtool.exe");
        const QMap<QString, QByteArray> imageFiles = imageTool.packFiles("mkspiffs.exe");
        for (auto file = imageFiles.begin(); file != imageFiles.end(); ++file)
            tools.insert(file.key(), file.value());
        tools["mklittlefs.exe"] = PackBuilder::shellScript("exit 0\n");
        for (const QString &name : leaveOut) {
            tools.remove(name);
            tools.remove(name + ".fake");
        }
        PackBuilder pack = PackBuilder::typicalPack(kesto, tools);
        if (withImage)
            pack.addFile("spiffs.bin", "LITTLEFS IMAGE FROM THE PACK");
        const QString path = env.root() + "/firmware.bin";
        QVERIFY(pack.write(path));
        access->firmware_file() = path;
    }

    QByteArray script(const FakeTool &tool)
    {
        const QString path = env.root() + "/script.tmp";
        tool.writeScript(path);
        return readFile(path);
    }

    // Presses "Flash Device" and waits until the job is over.
    void flash()
    {
        ui->uploadBtn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!access->job_running(), 30000);
    }

    // The window's job for the choices as they stand, run to its end without the window's
    // readiness rule: the job's own checks, shown in the window's pane and boxes.
    void runJobAnyway()
    {
        Readiness refusal;
        FlashJob *job =
            access->session()->createJob(access->benchChoices(), window.get(), &refusal);
        QVERIFY(job);
        showJobConsole(job, ui->outputText);
        QObject::connect(job, &FlashJob::messageRequested, window.get(),
            [this](const QString &title, const QString &text) {
                QMessageBox::information(window.get(), title, text);
            });
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(!job->isRunning(), 30000);
        delete job;
    }

    // The first line of what the result panel says under its verdict.
    QString reason() const
    {
        return window->findChild<QLabel *>("reasonLabel")->text().section('\n', 0, 0);
    }

    QString console() const { return access->console(); }
    QString pack(const QString &suffix) const { return env.tempPath() + "/pack" + suffix; }

    // State of a job that has ended.
    void verifyEnded() const
    {
        QVERIFY(ui->label_pix->isHidden());
        QVERIFY(!access->upload_running());
        QVERIFY(!access->job_running());
        for (QWidget *control :
            { static_cast<QWidget *>(ui->baudBox), static_cast<QWidget *>(ui->portBox),
                static_cast<QWidget *>(ui->reloadBtn), static_cast<QWidget *>(ui->browseBtn),
                static_cast<QWidget *>(ui->serialNumberText) })
            QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(ui->uploadBtn->isEnabled());
    }

    QStringList flashArgs(const QString &freq = "40m",
        const QString &bootloader = "/pack/bootloader_dio_40m.bin") const
    {
        const QString T = env.tempPath();
        return { "--chip", "esp32", "--port", "/dev/ttyUSB0", "--baud", "115200", "--before",
            "default_reset", "--after", "hard_reset", "write_flash", "-z", "--flash_mode", "dio",
            "--flash_freq", freq, "--flash_size", "detect", "0xe000", T + "/pack/boot_app0.bin",
            "0x1000", T + bootloader, "0x10000", T + "/pack/sketch.bin", "0x8000",
            T + "/pack/partitions.bin" };
    }

    QStringList filesystemArgs() const
    {
        const QString T = env.tempPath();
        return { "--chip", "esp32", "--port", "/dev/ttyUSB0", "--baud", "115200", "--before",
            "default_reset", "--after", "hard_reset", "write_flash", "-z", "--flash_mode", "dio",
            "--flash_freq", "40m", "--flash_size", "detect", "0x290000", T + "/pack/spiffs.bin" };
    }

    QStringList imageArgs() const
    {
        const QString T = env.tempPath();
        return { "-c", T + "/pack/spiff", "-p", "256", "-b", "4096", "-s", "1441792",
            T + "/pack/spiffs.bin" };
    }

    TestEnvironment env;
    FakeTool flashTool;
    FakeTool imageTool;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowAccess> access;
    Ui::MainWindow *ui = nullptr;
};

#endif // FLASHBENCH_H
