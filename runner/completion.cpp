#include "app/mainwindow.h"

void MainWindow::uploadSpiff(int exitCode, QProcess::ExitStatus exitStatus)
{
    Q_UNUSED(exitCode);
    Q_UNUSED(exitStatus);
}

void MainWindow::flashFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    Q_UNUSED(exitCode);
    Q_UNUSED(exitStatus);
}

void MainWindow::filesystemFinished(int exitCode, QProcess::ExitStatus exitStatus,
    int flashExitCode, QProcess::ExitStatus flashExitStatus)
{
    Q_UNUSED(exitCode);
    Q_UNUSED(exitStatus);
    Q_UNUSED(flashExitCode);
    Q_UNUSED(flashExitStatus);
}

void MainWindow::stopToolProcesses()
{
    // Called as the window goes away: the tools are stopped without their handlers
    // running, and the filesystem process, which has no parent, is freed here.
    for (QProcess *process : { flash_process, fs_process }) {
        if (process && process->state() != QProcess::NotRunning) {
            process->disconnect();
            process->kill();
            process->waitForFinished();
        }
    }
    delete fs_process;
    fs_process = nullptr;
}
