/*
 * Asks, through askDeliberately, whether an already successfully flashed serial number is to be
 * flashed again. It is true only for a deliberate Yes.
 */
#include "ui/flashagain.h"

#include "ui/deliberatequestion.h"

#include <QCoreApplication>

bool confirmFlashAgain(QWidget *parent, const QString &serialNumber)
{
    return askDeliberately(parent,
        QCoreApplication::translate("MainWindow", "Serial number already flashed"),
        QCoreApplication::translate("MainWindow",
            "A device with serial number %1 has already been flashed successfully. "
            "Flash it again?")
            .arg(serialNumber));
}
