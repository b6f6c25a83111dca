#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "runner/console.h"
#include "runner/jobrecord.h"
#include "runner/outputfilters.h"
#include "runner/toolprocess.h"

#include <QPlainTextEdit>

namespace {
// A tool process is replaced, not reused. The one it replaces no longer talks to
// the window; if it still runs, it is stopped first, so that no tool goes on
// writing to the device behind the new one.
void releaseToolProcess(QProcess *process)
{
    if (!process)
        return;
    process->disconnect();
    stopTool(process);
    process->deleteLater();
}

// A process error other than a failed start or a crash leaves the tool running; the job
// ends here, so the tool is stopped too. Its finished signal then closes its step.
bool toolStillRuns(QProcess::ProcessError error)
{
    return error != QProcess::FailedToStart && error != QProcess::Crashed;
}

void reportProcessError(QPlainTextEdit *pane, QProcess::ProcessError error)
{
    Console::clear(pane);
    Console::append(pane, "An error occurred: " + QString::number(error));
}
} // namespace

void MainWindow::setControlsDisabled(bool disabled)
{
    // The flash button is not part of the set: it cancels a running job.
    ui->baudBox->setDisabled(disabled);
    ui->portBox->setDisabled(disabled);
    ui->reloadBtn->setDisabled(disabled);
    ui->browseBtn->setDisabled(disabled);
    ui->serialNumberText->setDisabled(disabled);
}

void MainWindow::startFlashProcess(const QString &program, const QStringList &arguments)
{
    releaseToolProcess(flash_process);
    flash_process = new ToolProcess(this);

    connect(flash_process, &QProcess::readyReadStandardOutput, this, &MainWindow::flashOutputReady);
    connect(flash_process, &QProcess::started, this, [this] { setControlsDisabled(true); });
    // Standard error is never shown; the job's record keeps it.
    connect(flash_process, &QProcess::readyReadStandardError, this, [this] {
        job_record->addErrorOutput(
            filterFlashOutput(decodeChunk(flash_process->readAllStandardError())));
        Console::scrollToBottom(ui->outputText);
    });
    connect(flash_process, &QProcess::errorOccurred, this, &MainWindow::flashProcessError);
    // The process itself is the context: the handler goes away with it.
    connect(
        flash_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), flash_process,
        [this](
            int exitCode, QProcess::ExitStatus exitStatus) { flashFinished(exitCode, exitStatus); },
        Qt::DirectConnection);

    flash_process->start(program, arguments, QIODevice::ReadWrite);
}

void MainWindow::startFilesystemProcess(const QString &program, const QStringList &arguments,
    int flashExitCode, QProcess::ExitStatus flashExitStatus)
{
    // A filesystem attempt's process has no parent: nothing else frees the previous one.
    releaseToolProcess(fs_process);
    fs_process = new ToolProcess;

    connect(
        fs_process, &QProcess::readyReadStandardOutput, this, &MainWindow::filesystemOutputReady);
    connect(fs_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [this, flashExitCode, flashExitStatus](int exitCode, QProcess::ExitStatus exitStatus) {
            filesystemFinished(exitCode, exitStatus, flashExitCode, flashExitStatus);
        });
    connect(fs_process, &QProcess::errorOccurred, this, &MainWindow::filesystemProcessError);
    // Not shown, not scrolled for: kept in the job's record only.
    connect(fs_process, &QProcess::readyReadStandardError, this, [this] {
        job_record->addErrorOutput(
            rebrandFilesystemOutput(decodeChunk(fs_process->readAllStandardError())));
    });

    fs_process->start(program, arguments, QIODevice::ReadWrite);
}

void MainWindow::flashOutputReady()
{
    const QString text = decodeChunk(flash_process->readAllStandardOutput());
    Console::insert(ui->outputText, filterFlashOutput(text));
    Console::scrollToBottom(ui->outputText);
}

void MainWindow::filesystemOutputReady()
{
    const QString text = decodeChunk(fs_process->readAllStandardOutput());
    Console::insert(ui->outputText, rebrandFilesystemOutput(text));
    Console::scrollToBottom(ui->outputText);
}

void MainWindow::flashProcessError(QProcess::ProcessError error)
{
    reportProcessError(ui->outputText, error);
    setControlsDisabled(false);
    ui->label_pix->hide();
    upload_running = false;
    // A tool that never started sends no finished signal: the job ends here. Otherwise
    // the flash finish handler ends it, with the error banner.
    if (error == QProcess::FailedToStart) {
        job_record->addToolRun("flash tool", "failed to start");
        recordOutcome("process error", int(error));
        job_running = false;
    }
    if (toolStillRuns(error))
        stopTool(flash_process);
}

void MainWindow::filesystemProcessError(QProcess::ProcessError error)
{
    // An attempt that crashed while the job runs is a failed attempt: its finished
    // signal follows and retries it, within the limit. The transcript is kept and the
    // retry line starts a line of its own.
    if (error == QProcess::Crashed && upload_running) {
        Console::append(ui->outputText, "An error occurred: " + QString::number(error));
        Console::insert(ui->outputText, "\n");
        return;
    }
    upload_running = false;
    reportProcessError(ui->outputText, error);
    setControlsDisabled(false);
    ui->label_pix->hide();
    if (error == QProcess::FailedToStart)
        job_record->addToolRun("filesystem upload", "failed to start");
    recordOutcome("process error", int(error));
    job_running = false;
    if (toolStillRuns(error))
        stopTool(fs_process);
}
