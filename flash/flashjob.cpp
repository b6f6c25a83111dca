#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "flash/commandlines.h"
#include "flash/pack.h"
#include "runner/console.h"
#include "runner/jobrecord.h"
#include "runner/outputfilters.h"
#include "runner/toolprocess.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageBox>

// "Flash Device": checks the operator's choices, obtains the device identity
// (Version 1), unpacks the pack, prepares the filesystem image and starts the flash
// tool. During the filesystem phase the same click cancels the job.
void MainWindow::doUpload()
{
    if (upload_running) {
        upload_running = false;
        ui->label_pix->hide();
        if (fs_waiting) {
            recordOutcome("cancelled");
            return; // uploadSpiff ends the job when its wait is over
        }
        // The operator stopped the job: the transcript stays as it is, the stopped
        // attempt is not reported as a process error.
        for (QProcess *process : { flash_process, fs_process }) {
            if (process)
                disconnect(process, &QProcess::errorOccurred, this, nullptr);
            stopTool(process);
        }
        recordOutcome("cancelled");
        finishJob();
        return;
    }
    // One job at a time: a click during the MAC list download, the image tool or the
    // flash step must not empty the work folder under the running job.
    if (job_running)
        return;
    job_running = true;
    job_window_shown = isVisible();
    retry_count = 0;

    ui->label_pix->show();
    DeleteDirFiles(temp_path);
    serial->setBaudRate(ui->baudBox->currentText().toInt());
    closeSerialPort();
    Console::clear(ui->outputText);
    Console::append(ui->outputText, "...\n");
    job_record->begin(ui->outputText);
    lfs_selected = ui->fileSystemBox->currentIndex() == 0;

    if (ui->portBox->currentText().isEmpty())
        return exitJob(tr("The device seems to be unplugged from the USB port."));
    if (firmware_file.isEmpty())
        return exitJob(tr("Please, select the firmware file."));

    QString serialNumber;
    QString wifiMac;
    QString ethMac;
    if (device_version == 1) {
        serialNumber = ui->serialNumberText->text();
        if (serialNumber.isEmpty())
            return exitJob(tr("Incomplete field Serial Number"));
        startRecord();
        qDebug() << "Running on spiff old version!";

        if (!QFileInfo::exists(maclist_path)) {
            Console::append(ui->outputText, "Connecting to server..");
            const bool downloaded = downloadMacList();
            if (windowClosedDuringJob()) {
                recordOutcome("stopped", QVariant(), "window closed");
                return exitJob(QString());
            }
            if (!downloaded)
                return exitJob(tr("Can't connect to the server, try again."));
        }
        QJsonObject entry = getMacFromFile(serialNumber);
        if (!entry.contains("mac_address")) {
            // Not in the local copy: the list may have grown since it was fetched.
            const bool downloaded = downloadMacList();
            if (windowClosedDuringJob()) {
                recordOutcome("stopped", QVariant(), "window closed");
                return exitJob(QString());
            }
            if (!downloaded) {
                qDebug() << "Error downloading ABC ";
                return exitJob(tr("Can't connect to the server, try again."));
            }
            entry = getMacFromFile(serialNumber);
            if (!entry.contains("mac_address"))
                return exitJob(tr("Invalid Serial Number!"));
        }
        const QJsonArray macs = entry.value("mac_address").toArray();
        wifiMac = macs.at(0).toString();
        ethMac = macs.at(1).toString();
        job_record->setIdentity(serialNumber, wifiMac, ethMac);
    } else {
        startRecord();
        qDebug() << "Running on Little FS.. ";
    }

    unpackPack(firmware_file, temp_path);
    qDebug().noquote() << temp_path;

    const std::optional<PackConfig> config = readPackConfig(temp_path);
    if (!config) {
        qDebug() << "kesto.conf Missing";
        return exitJob(QString(), "ERROR\t ext 101\n");
    }

    if (device_version == 1) {
        const QString identity = staticConfigPath(temp_path, lfs_selected);
        if (!updateStaticConfig(identity, serialNumber, wifiMac, ethMac))
            return exitJob(QString(), "ERROR\t 102\n");
    }

    const QStringList imageArgs = imageToolArgs(temp_path, config->spiff_size);
    if (!lfs_selected) {
        if (!QFileInfo::exists(temp_path + "/pack/mkspiffs.exe")) {
            Console::append(ui->outputText, "Corrupted Firmware\n");
            return exitJob(QString(), "ERROR\t 104\n");
        }
        qDebug() << "CREATING SPIFFS";
        Console::append(ui->outputText, "Creating file system\n");
        if (!runImageTool(imageArgs)) {
            Console::append(ui->outputText, "Corrupted Firmware\n");
            return exitJob(QString(), "ERROR\t 103\n");
        }
    } else if (device_version == 2) {
        const QString image = temp_path + "/pack/spiffs.bin";
        if (!QFileInfo::exists(temp_path + "/pack/mklittlefs.exe")) {
            Console::append(ui->outputText, "Corrupted Firmware\n");
        } else if (QFileInfo::exists(image)) {
            qDebug() << "SPIFF ALREADY PROVIDED:";
        } else {
            qDebug().noquote() << "spiff:" << image;
            Console::append(ui->outputText, "Corrupted Firmware\n");
            QMessageBox::information(this, tr("Error!"), tr("Firmware corrupted!"));
        }
    }

    const QString portName = cleanPortName(ui->portBox->currentData().toString());
    const QString baudText = ui->baudBox->currentText();
    const QStringList flashArgs =
        flashToolArgs(temp_path, *config, portName, baudText, device_version);
    tool_args = filesystemUploadArgs(temp_path, config->spiff_offset, portName, baudText);

    const QString flashTool = temp_path + "/pack/uploadtool.exe";
    if (!QFileInfo::exists(flashTool)) {
        // Without its flash tool the pack cannot flash anything: say so and end the
        // job instead of leaving the busy animation running over nothing.
        Console::append(ui->outputText, "Corrupted Firmware\n");
        return exitJob(QString(), "ERROR\t 105\n");
    }
    Console::insert(ui->outputText, "STARTING FW UPLOAD\n");
    startFlashProcess(flashTool, flashArgs);
    // The pack's hash is taken while the flash tool runs, never before it starts.
    job_record->hashPack();
}

// Ends a job that stopped before the flash tool started: with its "Error!" box, or
// with its console error line.
void MainWindow::exitJob(const QString &message, const QString &consoleLine)
{
    if (!consoleLine.isEmpty())
        Console::append(ui->outputText, consoleLine);
    ui->label_pix->hide();
    upload_running = false;
    if (!message.isEmpty())
        QMessageBox::information(this, tr("Error!"), message);
    // Jobs stopped at the operator's checks leave no record.
    recordOutcome(
        "early exit", QVariant(), consoleLine.isEmpty() ? message : consoleLine.trimmed());
    job_running = false;
}

// The operator's choices have passed the checks: from here on the job leaves a record.
void MainWindow::startRecord()
{
    job_record->setChoices(device_version, ui->fileSystemBox->currentText(),
        ui->portBox->currentData().toString(), ui->baudBox->currentText());
    job_record->setPack(firmware_file);
}

// Builds "/pack/spiffs.bin" with the pack's image tool. The image must be complete
// before anything is flashed: a tool that does not start, crashes, fails or overruns
// its time leaves no image behind.
bool MainWindow::runImageTool(const QStringList &arguments)
{
    const QString image = temp_path + "/pack/spiffs.bin";
    QProcess tool;
    tool.start(temp_path + "/pack/mkspiffs.exe", arguments, QIODevice::ReadWrite);
    bool built = tool.waitForFinished(image_tool_timeout_ms);
    const bool overran = tool.state() != QProcess::NotRunning;
    if (overran) {
        stopTool(&tool);
        built = false;
    }
    job_record->addErrorOutput(filterFlashOutput(decodeChunk(tool.readAllStandardError())));
    if (overran)
        job_record->addToolRun("image tool", "still running after the time limit");
    else if (tool.error() == QProcess::FailedToStart)
        job_record->addToolRun("image tool", "failed to start");
    else
        job_record->addToolRun("image tool", tool.exitCode(), tool.exitStatus());
    built = built && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!built)
        QFile::remove(image);
    return built && QFileInfo::exists(image);
}

bool MainWindow::windowClosedDuringJob() const
{
    return job_window_shown && !isVisible();
}
