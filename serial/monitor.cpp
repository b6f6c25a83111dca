/*
 * Defines the main window's serial port slots, each doing nothing.
 */
#include "app/mainwindow.h"

void MainWindow::openSerialPort()
{
}

void MainWindow::closeSerialPort()
{
}

void MainWindow::readData()
{
}

void MainWindow::handleSerialError(QSerialPort::SerialPortError error)
{
    Q_UNUSED(error);
}
