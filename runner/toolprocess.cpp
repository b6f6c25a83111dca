#include "app/mainwindow.h"
#include "ui_mainwindow.h"

void MainWindow::setControlsDisabled(bool disabled)
{
    // The flash button is not part of the set: it cancels a running job.
    ui->baudBox->setDisabled(disabled);
    ui->portBox->setDisabled(disabled);
    ui->reloadBtn->setDisabled(disabled);
    ui->browseBtn->setDisabled(disabled);
    ui->serialNumberText->setDisabled(disabled);
}
