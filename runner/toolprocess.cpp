#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "runner/toolprocess.h"

void stopTool(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->kill();
    process->waitForFinished(5000);
}

void MainWindow::setControlsDisabled(bool disabled)
{
    // The flash button is not part of the set: it cancels a running job.
    ui->baudBox->setDisabled(disabled);
    ui->portBox->setDisabled(disabled);
    ui->reloadBtn->setDisabled(disabled);
    ui->browseBtn->setDisabled(disabled);
    ui->serialNumberText->setDisabled(disabled);
}
