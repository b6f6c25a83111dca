#ifndef DELIBERATEQUESTION_H
#define DELIBERATEQUESTION_H

#include <QString>

class QWidget;

// A question whose Yes could flash a device a second time. No is the default and Esc
// answers it; Yes takes a click on it or Ctrl+Y, which a barcode scanner cannot type.
// Every other key typed while the question is open (letters, Enter, Space, Tab) is
// dropped, so that a scanned label can neither answer it nor reach the field behind it.
// Returns true only for a deliberate Yes.
bool askDeliberately(QWidget *parent, const QString &title, const QString &text);

#endif // DELIBERATEQUESTION_H
