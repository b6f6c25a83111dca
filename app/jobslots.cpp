#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "app/benchsettings.h"
#include "flash/workfolder.h"
#include "identity/maclist.h"
#include "identity/maclistdownload.h"
#include "ui/console.h"

#include <QDebug>
#include <QEventLoop>
#include <QMessageBox>

// The window's own slots and helpers for the parts of a flash job. The job itself runs
// without them; these keep working when called directly, and delegate to the job's parts.

void MainWindow::DeleteDirFiles(QString path)
{
    emptyFolder(path);
}

void MainWindow::setControlsDisabled(bool disabled)
{
    // The flash button is not part of the set: it cancels a running job.
    ui->versionBox->setDisabled(disabled);
    ui->fileSystemBox->setDisabled(disabled);
    ui->baudBox->setDisabled(disabled);
    ui->portBox->setDisabled(disabled);
    ui->reloadBtn->setDisabled(disabled);
    ui->browseBtn->setDisabled(disabled);
    ui->serialNumberText->setDisabled(disabled);
}

bool MainWindow::downloadMacList()
{
    qDebug() << "Start downloading..";
    Console::append(ui->outputText, "Start downloading..");

    // The caller waits here for the download's end; the flash job itself runs the
    // download on its signals instead.
    MacListDownload download;
    QEventLoop loop;
    bool done = false;
    bool stored = false;
    QString failure;
    connect(&download, &MacListDownload::finished, &loop,
        [&](bool downloadStored, const QString &downloadFailure) {
            done = true;
            stored = downloadStored;
            failure = downloadFailure;
            loop.quit();
        });
    download.start(macListUrl(), maclist_path, mac_download_timeout_ms);
    if (!done)
        loop.exec();
    if (stored)
        return true;

    qDebug() << "Error while downloading from Server";
    qDebug().noquote() << failure;
    QMessageBox::information(this, tr("Error!"),
        tr("Check your internet connection and try again."), QMessageBox::Ok,
        QMessageBox::NoButton);
    Console::append(ui->outputText, "ERROR\t 100\n");
    return false;
}

QJsonObject MainWindow::getMacFromFile(QString dev_id)
{
    return readMacEntry(maclist_path, dev_id);
}
