#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "runner/console.h"
#include "runner/jobrecord.h"
#include "runner/toolprocess.h"

#include <QDebug>
#include <QPlainTextEdit>

namespace {
// A job's outcome between two lines of 35 number signs.
void appendBanner(QPlainTextEdit *pane, const QString &text)
{
    const QString rule = QStringLiteral("###################################");
    Console::append(pane, rule);
    Console::append(pane, text);
    Console::append(pane, rule);
}

QString errorBannerText(int exitCode)
{
    return " UPLOAD Finished With Error Code:" + QString::number(exitCode);
}
} // namespace

// The flash step has ended. Only a flash step that exited normally with code 0 leads
// to the filesystem phase: a device whose firmware write failed is not given a
// filesystem, and the job ends with the error banner.
void MainWindow::flashFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    job_record->addToolRun("flash tool", exitCode, exitStatus);
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        appendBanner(ui->outputText, errorBannerText(exitCode));
        recordOutcome("error banner", exitCode);
        finishJob();
        return;
    }
    upload_running = true;
    uploadSpiff(exitCode, exitStatus);
}

void MainWindow::uploadSpiff(int exitCode, QProcess::ExitStatus exitStatus)
{
    qDebug() << "PROCESS uploadSpiff";
    if (!upload_running) {
        qDebug() << "NOT RUNNING  uploadSpiff";
        finishJob();
        return;
    }

    fs_waiting = true;
    delay();
    fs_waiting = false;
    // A cancel during the wait, or a window closed meanwhile, prevents the attempt.
    if (!upload_running || windowClosedDuringJob()) {
        qDebug() << "NOT RUNNING  uploadSpiff";
        recordOutcome("stopped", QVariant(), "window closed");
        finishJob();
        return;
    }

    qDebug() << "STARTING UPLOAD SPIFFS";
    Console::insert(ui->outputText, "START FILESYSTEM UPLOAD\n");
    startFilesystemProcess(temp_path + "/pack/uploadtool.exe", tool_args, exitCode, exitStatus);
}

// One filesystem attempt has ended. exitCode and exitStatus are the attempt's own;
// flashExitCode and flashExitStatus are handed back to uploadSpiff on a retry.
void MainWindow::filesystemFinished(int exitCode, QProcess::ExitStatus exitStatus,
    int flashExitCode, QProcess::ExitStatus flashExitStatus)
{
    job_record->addToolRun("filesystem upload", exitCode, exitStatus);
    // A cancel or a process error has already ended the job.
    if (!upload_running)
        return;

    if (exitStatus == QProcess::NormalExit && exitCode == 0) {
        appendBanner(ui->outputText, "  UPLOAD Finished Successfully!   ");
        recordOutcome("success");
        finishJob();
        return;
    }

    ++retry_count;
    if (retry_count > 4) {
        appendBanner(ui->outputText, errorBannerText(exitCode));
        recordOutcome("error banner", exitCode);
        finishJob();
        return;
    }

    Console::insert(ui->outputText, "Retrying..\n");
    uploadSpiff(flashExitCode, flashExitStatus);
    setControlsDisabled(false);
}

// The end of a job, whatever its outcome: busy animation hidden, controls unlocked,
// the flash button ready for the next job.
void MainWindow::finishJob()
{
    ui->label_pix->hide();
    upload_running = false;
    setControlsDisabled(false);
    job_running = false;
}

// Appends the current job's record, if it has one that is not yet written.
void MainWindow::recordOutcome(const QString &outcome, const QVariant &code, const QString &message)
{
    job_record->finish(outcome, code, message, job_log_path);
}

// The window is going away: no tool may go on writing to a device after it. The
// processes are cut off from the window first, so that their last signals reach
// nothing that is being destroyed.
void MainWindow::stopToolProcesses()
{
    recordOutcome("stopped", QVariant(), "window closed");
    for (QProcess *process : { flash_process, fs_process }) {
        if (!process)
            continue;
        process->disconnect();
        stopTool(process);
    }
    delete fs_process; // has no parent
    fs_process = nullptr;
}
