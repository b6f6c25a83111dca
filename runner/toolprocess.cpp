#include "app/mainwindow.h"
#include "ui_mainwindow.h"

void MainWindow::setControlsDisabled(bool disabled)
{
    Q_UNUSED(disabled);
}

void MainWindow::startFlashProcess(const QString &program, const QStringList &arguments)
{
    Q_UNUSED(program);
    Q_UNUSED(arguments);
}

void MainWindow::startFilesystemProcess(const QString &program, const QStringList &arguments,
    int flashExitCode, QProcess::ExitStatus flashExitStatus)
{
    Q_UNUSED(program);
    Q_UNUSED(arguments);
    Q_UNUSED(flashExitCode);
    Q_UNUSED(flashExitStatus);
}

void MainWindow::flashOutputReady()
{
}

void MainWindow::filesystemOutputReady()
{
}

void MainWindow::flashProcessError(QProcess::ProcessError error)
{
    Q_UNUSED(error);
}

void MainWindow::filesystemProcessError(QProcess::ProcessError error)
{
    Q_UNUSED(error);
}
