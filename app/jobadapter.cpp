#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "flash/commandlines.h"
#include "identity/maclist.h"
#include "runner/console.h"
#include "runner/jobrecord.h"
#include "ui/jobconsole.h"
#include "ui/settingskeys.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QSettings>

// "Flash Device": the operator's choices become a flash job, which the window starts and
// then shows. While the job runs, in any phase, the same click cancels it.
void MainWindow::doUpload()
{
    if (job_running) {
        if (job && job->isRunning())
            job->cancel();
        return;
    }
    if (!bench_refusal.isEmpty()) {
        QMessageBox::information(this, tr("Error!"), bench_refusal);
        return;
    }
    flashed_serials.setRecordPath(job_log_path);
    if (device_version == 1 && !flashed_serials.confirm(this, ui->serialNumberText->text()))
        return;

    FlashJob *next = newJob(jobSetup());
    job_running = true;
    // Every choice stays as it is until the job has ended.
    setControlsDisabled(true);
    updateFlashButton();
    result_panel->jobStarted();
    ui->label_pix->show();
    serial->setBaudRate(ui->baudBox->currentText().toInt());
    closeSerialPort();
    next->start();
}

// The job's value, from the operator's choices as they stand now.
FlashJobSetup MainWindow::jobSetup() const
{
    FlashJobSetup setup;
    setup.portData =
        ui->portBox->currentText().isEmpty() ? QString() : ui->portBox->currentData().toString();
    setup.portName = ui->portBox->currentText().isEmpty()
        ? QString()
        : cleanPortName(ui->portBox->currentData().toString());
    setup.baudText = ui->baudBox->currentText();
    setup.generation = device_version;
    setup.littleFs = ui->fileSystemBox->currentIndex() == 0;
    setup.fileSystemText = ui->fileSystemBox->currentText();
    setup.packFile = firmware_file;
    setup.serialNumber = device_version == 1 ? ui->serialNumberText->text() : QString();
    setup.workFolder = temp_path;
    setup.macListPath = maclist_path;
    setup.macListUrl = macListUrl();
    setup.recordPath = job_log_path;
    setup.macDownloadTimeoutMs = mac_download_timeout_ms;
    setup.imageToolTimeoutMs = image_tool_timeout_ms;
    setup.filesystemPauseMs = fs_wait_ms;
    setup.requireBootCheck = QSettings().value(Settings::RequireBootCheckKey, false).toBool();
    return setup;
}

// A new job replaces the last one, which is released with its tool processes; the
// members that describe the running job follow the new one's signals.
FlashJob *MainWindow::newJob(const FlashJobSetup &setup)
{
    if (job) {
        job->disconnect(this);
        job->stop(QStringLiteral("replaced by a new job"));
        job->deleteLater();
    }
    job = new FlashJob(setup, this);
    flash_process = nullptr;
    fs_process = nullptr;
    retry_count = 0;
    // After one job with "LFS" every later job of the run is on the LittleFS roads.
    lfs_selected = lfs_selected || setup.littleFs;

    showJobConsole(job, ui->outputText);
    connect(job, &FlashJob::controlsLocked, this, [this](bool locked) {
        // A job started by Flash Device keeps the choices locked until its end.
        setControlsDisabled(locked || job_running);
        applyBenchLock();
    });
    connect(job, &FlashJob::progressChanged, this, &MainWindow::updateFlashButton);
    connect(job, &FlashJob::progressChanged, result_panel, &ResultPanel::setProgress);
    connect(job, &FlashJob::busyChanged, ui->label_pix, &QWidget::setVisible);
    connect(
        job, &FlashJob::messageRequested, this, [this](const QString &title, const QString &text) {
            QMessageBox::information(this, title, text);
        });
    connect(job, &FlashJob::phaseChanged, this, &MainWindow::jobPhaseChanged);
    connect(job, &FlashJob::flashProcessStarted, this,
        [this](QProcess *process) { flash_process = process; });
    connect(job, &FlashJob::filesystemProcessStarted, this,
        [this](QProcess *process) { fs_process = process; });
    connect(job, &FlashJob::finished, this, &MainWindow::jobFinished);
    return job;
}

void MainWindow::jobPhaseChanged(FlashJob::Phase phase)
{
    upload_running = phase == FlashJob::Phase::Pause || phase == FlashJob::Phase::Filesystem;
    fs_waiting = phase == FlashJob::Phase::Pause;
    retry_count = job->retryCount();
    if (phase == FlashJob::Phase::Connecting)
        tool_args = job->filesystemArgs();
    result_panel->setPhase(phase);
    updateFlashButton();
}

void MainWindow::updateFlashButton()
{
    const bool running = job_running && job && job->isRunning();
    ui->uploadBtn->setText(!running                      ? tr("Flash Device")
            : job->phase() == FlashJob::Phase::BootCheck ? tr("Cancel boot check")
            : job->mayBePartlyWritten()                  ? tr("Cancel (device partly written)")
                                                         : tr("Cancel"));
}

// The end of a job, whatever its outcome: busy animation hidden, controls unlocked, the
// flash button ready for the next job.
void MainWindow::jobFinished(const FlashJob::Result &result)
{
    ui->label_pix->hide();
    upload_running = false;
    fs_waiting = false;
    retry_count = job->retryCount();
    setControlsDisabled(false);
    applyBenchLock();
    job_running = false;
    updateFlashButton();

    const bool success = result.outcome == FlashJob::Outcome::Success;
    const QString details = success ? passDetails(*job) : QString();
    if (success && job->setup().generation == 1) {
        flashed_serials.add(job->setup().serialNumber);
        // The next device: an empty field with the focus, for the scanner.
        ui->serialNumberText->clear();
        ui->serialNumberText->setFocus();
    }
    result_panel->showResult(result, details);
}

void MainWindow::uploadSpiff(int exitCode, QProcess::ExitStatus exitStatus)
{
    Q_UNUSED(exitCode);
    Q_UNUSED(exitStatus);
    if (!job || !job->isRunning()) {
        qDebug() << "PROCESS uploadSpiff";
        qDebug() << "NOT RUNNING  uploadSpiff";
        ui->label_pix->hide();
        upload_running = false;
        setControlsDisabled(false);
        return;
    }
    job->startFilesystemPhase();
}

// A single step of a job, on its own: the flash step or one filesystem attempt.
void MainWindow::startFlashProcess(const QString &program, const QStringList &arguments)
{
    if (!job || !job->isRunning())
        newJob(jobSetup());
    job->runFlashStep(program, arguments);
}

void MainWindow::startFilesystemProcess(const QString &program, const QStringList &arguments,
    int flashExitCode, QProcess::ExitStatus flashExitStatus)
{
    Q_UNUSED(flashExitCode);
    Q_UNUSED(flashExitStatus);
    if (!job || !job->isRunning())
        newJob(jobSetup());
    job->runFilesystemAttempt(program, arguments);
}

// The window is going away: no tool may go on writing to a device after it.
void MainWindow::stopJob(const QString &why)
{
    if (!job)
        return;
    job->disconnect(this);
    job->stop(why);
    delete job;
    job = nullptr;
    flash_process = nullptr;
    fs_process = nullptr;
    job_running = false;
    upload_running = false;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (job && job->isRunning())
        stopJob(QStringLiteral("window closed"));
    QSettings().setValue(Settings::GeometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
}
