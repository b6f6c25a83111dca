/*
 * MainWindow's handlers for the operator's choices: the port list, the firmware file, and the
 * version and filesystem boxes kept in step. delay() waits fs_wait_ms while the window keeps
 * handling events.
 */
#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "ui/settingskeys.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileDialog>
#include <QSerialPortInfo>
#include <QSettings>

// Each entry shows the port name and carries, as item data, the name the flash tool opens. On
// Windows both are the same, e.g. COM12. Clearing first keeps a reload from duplicating entries.
void MainWindow::loadPorts()
{
    ui->portBox->clear();
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports) {
#ifdef Q_OS_WIN
        const QString openName = port.portName();
#else
        // The flash tool and the monitor open the device node on Unix-like systems.
        const QString openName = port.systemLocation();
#endif
        ui->portBox->addItem(port.portName(), openName);
    }
}

void MainWindow::browseFile()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Load Firmware"), QString(), tr("Firmware (*.bin)"));
    // A cancelled dialog returns an empty path, so the previous file and setting stay as they
    // were.
    if (path.isEmpty())
        return;
    firmware_file = path;
    ui->filePathText->setText(path);
    QSettings().setValue(Settings::FileKey, path);
}

void MainWindow::changeVersion(int index)
{
    // Index 0 means Version 2, with no serial field and filesystem index 0. Any other index means
    // Version 1, with the serial field shown and filesystem index 1.
    if (index == 0) {
        ui->serialLabel->hide();
        ui->serialNumberText->hide();
        ui->fileSystemBox->setCurrentIndex(0);
        device_version = 2;
    } else {
        ui->serialLabel->show();
        ui->serialNumberText->show();
        ui->fileSystemBox->setCurrentIndex(1);
        device_version = 1;
    }
}

void MainWindow::changeFileSystem(int index)
{
    if (index == 0) {
        qDebug().noquote() << "FS index: " + QString::number(index);
        ui->versionBox->setCurrentIndex(0);
        device_version = 2;
    } else {
        ui->versionBox->setCurrentIndex(1);
    }
}

void MainWindow::delay()
{
    // A monotonic deadline: a wall-clock end time would end the wait early around
    // midnight or when the system clock is set.
    const QDeadlineTimer end(fs_wait_ms);
    // Events are handled in slices of at most 100 ms until the deadline passes. With fs_wait_ms at
    // 0 the deadline has already expired, so the loop never runs.
    while (!end.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}
