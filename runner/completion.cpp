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
}
