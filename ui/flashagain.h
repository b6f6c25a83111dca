#ifndef FLASHAGAIN_H
#define FLASHAGAIN_H

class QString;
class QWidget;

// Asks whether a device whose serial number has a successful job in the record is to be
// flashed again; the default answer is No.
bool confirmFlashAgain(QWidget *parent, const QString &serialNumber);

#endif // FLASHAGAIN_H
