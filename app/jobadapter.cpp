#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/benchsettings.h"
#include "session/benchsession.h"
#include "ui/flashagain.h"
#include "ui/jobconsole.h"

#include <QCloseEvent>
#include <QDebug>
#include <QMessageBox>
#include <QSettings>

#include "ui/settingskeys.h"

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
    updateBenchSettings();
    const BenchChoices choices = benchChoices();
    Readiness ready = session->readiness(choices);
    if (ready.verdict == Readiness::FlashedBefore && confirmFlashAgain(this, choices.serialNumber))
        ready = Readiness();
    if (!ready.isReady())
        return refuseJob(ready);

    FlashJob *next = newJob(choices, &ready);
    if (!next)
        return refuseJob(ready);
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

// The settings as they stand now, with the window's time limits.
void MainWindow::updateBenchSettings()
{
    BenchSettings &values = session->settings();
    values = readBenchSettings();
    values.macDownloadTimeoutMs = mac_download_timeout_ms;
    values.imageToolTimeoutMs = image_tool_timeout_ms;
    values.filesystemPauseMs = fs_wait_ms;
}

// The operator's choices as they stand now.
BenchChoices MainWindow::benchChoices() const
{
    BenchChoices choices;
    if (!ui->portBox->currentText().isEmpty()) {
        choices.portName = ui->portBox->currentText();
        choices.portData = ui->portBox->currentData().toString();
    }
    choices.baudText = ui->baudBox->currentText();
    choices.generation = device_version;
    choices.littleFs = ui->fileSystemBox->currentIndex() == 0;
    choices.packFile = firmware_file;
    if (device_version == 1)
        choices.setSerialNumber(ui->serialNumberText->text());
    return choices;
}

// A job that may not start: the result panel says why, and the window's own box says
// what to do about the choices it has always asked for.
void MainWindow::refuseJob(const Readiness &refusal)
{
    result_panel->showNotStarted(refusal);
    QString box;
    switch (refusal.reason) {
    case Readiness::NoPort:
    case Readiness::PortNotConnected:
        box = tr("The device seems to be unplugged from the USB port.");
        break;
    case Readiness::NoPack:
        box = tr("Please, select the firmware file.");
        break;
    case Readiness::NoSerialNumber:
        box = tr("Incomplete field Serial Number");
        break;
    case Readiness::PortInUse:
    case Readiness::PortNotClaimable:
        box = refusal.text.left(1).toUpper() + refusal.text.mid(1);
        break;
    default:
        break; // the result panel says it; a pack's problems were shown when it was chosen
    }
    if (!box.isEmpty())
        QMessageBox::information(this, tr("Error!"), box);
}

// A new job replaces the last one, which is released with its tool processes; the
// members that describe the running job follow the new one's signals.
FlashJob *MainWindow::newJob(const BenchChoices &choices, Readiness *refusal)
{
    if (job) {
        job->disconnect(this);
        job->stop(QStringLiteral("replaced by a new job"));
        job->deleteLater();
        job = nullptr;
    }
    job = session->createJob(choices, this, refusal);
    flash_process = nullptr;
    fs_process = nullptr;
    retry_count = 0;
    if (!job)
        return nullptr;
    // After one job with "LFS" every later job of the run is on the LittleFS roads.
    lfs_selected = lfs_selected || choices.littleFs;

    showJobConsole(job, ui->outputText);
    connect(job, &FlashJob::progressChanged, this, &MainWindow::updateFlashButton);
    connect(job, &FlashJob::progressChanged, result_panel, &ResultPanel::setProgress);
    connect(
        job, &FlashJob::messageRequested, this, [this](const QString &title, const QString &text) {
            QMessageBox::information(this, title, text);
        });
    connect(job, &FlashJob::phaseChanged, this, &MainWindow::jobPhaseChanged);
    connect(job, &FlashJob::finished, this, &MainWindow::jobFinished);
    return job;
}

// What the window shows of the job follows its phase: the busy indicator while it runs,
// the settings controls locked from the flash step on, until the first filesystem retry.
void MainWindow::jobPhaseChanged(FlashJob::Phase phase)
{
    upload_running = job->inFilesystemPhase();
    fs_waiting = phase == FlashJob::Phase::Pause;
    retry_count = job->retryCount();
    if (phase == FlashJob::Phase::Connecting)
        tool_args = job->filesystemArgs();
    flash_process = job->flashProcess();
    fs_process = job->filesystemProcess();
    ui->label_pix->setVisible(job->isRunning());
    const bool afterFlashStep = job->inFilesystemPhase() || phase == FlashJob::Phase::BootCheck;
    // A job started by Flash Device keeps every choice locked until its end.
    setControlsDisabled(job_running || phase == FlashJob::Phase::Connecting ||
        phase == FlashJob::Phase::Flashing || (afterFlashStep && job->retryCount() == 0));
    applyBenchLock();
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
        // The next device: an empty field with the focus, for the scanner.
        ui->serialNumberText->clear();
        ui->serialNumberText->setFocus();
    }
    result_panel->showResult(result, details);
}

// The job runs its own filesystem phase; called on its own, the slot ends a phase that
// has no job behind it.
void MainWindow::uploadSpiff(int exitCode, QProcess::ExitStatus exitStatus)
{
    Q_UNUSED(exitCode);
    Q_UNUSED(exitStatus);
    qDebug() << "PROCESS uploadSpiff";
    if (job && job->isRunning())
        return;
    qDebug() << "NOT RUNNING  uploadSpiff";
    ui->label_pix->hide();
    upload_running = false;
    setControlsDisabled(false);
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
