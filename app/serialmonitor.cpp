#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "ui/console.h"

#include <QMessageBox>
#include <QSignalBlocker>

void MainWindow::openSerialPort()
{
    // The port list keeps the name to open as item data (the device node on Unix-like
    // systems); an entry without it is opened by its text.
    const QString openName = ui->portBox->currentData().toString();
    serial->setPortName(openName.isEmpty() ? ui->portBox->currentText() : openName);
    // The baud entries carry no item data: the rate is the entry's text.
    serial->setBaudRate(ui->baudBox->currentText().toInt());

    if (serial->open(QIODevice::ReadWrite)) {
        ui->closeSerialBtn->setEnabled(true);
        Console::append(ui->outputText, "\nSerial port open:\n\n");
    } else {
        QMessageBox::critical(
            this, tr("Error"), serial->errorString(), QMessageBox::Ok, QMessageBox::NoButton);
        Console::append(ui->outputText, tr("Open error"));
    }
}

void MainWindow::closeSerialPort()
{
    if (!serial->isOpen())
        return;
    {
        // Closing a port that has gone away fails on the way; those errors mean nothing
        // once the port is closed and must not report a lost port a second time.
        const QSignalBlocker blocker(serial);
        serial->close();
    }
    ui->openSerialBtn->setEnabled(true);
    ui->closeSerialBtn->setEnabled(false);
    Console::append(ui->outputText, "\nSerial port closed.");
}

void MainWindow::readData()
{
    const QString text = decodeChunk(serial->readAll());
    Console::insert(ui->outputText, text);
    Console::scrollToBottom(ui->outputText);
}

void MainWindow::handleSerialError(QSerialPort::SerialPortError error)
{
    // A device that is unplugged reports ResourceError. On Linux a port whose other end
    // hung up reports ReadError instead, over and over until it is closed: on an open
    // port that is the same loss.
    const bool lost = error == QSerialPort::ResourceError ||
        (error == QSerialPort::ReadError && serial->isOpen());
    if (!lost)
        return;

    // The dead port goes on reporting while the box is up; one report is enough.
    const QSignalBlocker blocker(serial);
    QMessageBox::critical(
        this, tr("Critical Error"), serial->errorString(), QMessageBox::Ok, QMessageBox::NoButton);
    closeSerialPort();
}
