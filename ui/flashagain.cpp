#include "ui/flashagain.h"

#include <QCoreApplication>
#include <QMessageBox>

bool confirmFlashAgain(QWidget *parent, const QString &serialNumber)
{
    return QMessageBox::question(parent,
               QCoreApplication::translate("MainWindow", "Serial number already flashed"),
               QCoreApplication::translate("MainWindow",
                   "A device with serial number %1 has already been flashed successfully. "
                   "Flash it again?")
                   .arg(serialNumber),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}
