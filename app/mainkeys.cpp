// The main window's keys: F5 flashes the device as the button does; Esc cancels the
// running job, once the operator has confirmed it.

#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include <QMessageBox>
#include <QShortcut>

void MainWindow::setUpKeys()
{
    auto *flashKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(flashKey, &QShortcut::activated, this, [this] {
        // F5 only starts: a job that runs is cancelled by the button or Esc.
        if (!job_running && ui->uploadBtn->isEnabled())
            doUpload();
    });
    auto *cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancelKey, &QShortcut::activated, this, &MainWindow::askToCancel);
}

void MainWindow::askToCancel()
{
    if (!job_running || !job || !job->isRunning())
        return;
    const auto answer = QMessageBox::question(this, tr("A job is running"),
        tr("A device is being flashed. Stop the job? The device being written must be flashed "
           "again."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The question ran an event loop: the job may have ended meanwhile.
    if (answer == QMessageBox::Yes && job_running && job && job->isRunning())
        job->cancel();
}
