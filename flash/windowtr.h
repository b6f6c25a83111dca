#ifndef WINDOWTR_H
#define WINDOWTR_H

#include <QCoreApplication>
#include <QString>

// Texts the operator sees pass through the translation with the window's context, whichever
// front end shows them.
inline QString windowTr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

#endif // WINDOWTR_H
