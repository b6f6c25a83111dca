#include "app/mainselectorwindow.h"
#include "app/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    MainWindow w;
    MainSelectorWindow selector;
    w.show();
    const int result = a.exec();
    return result;
}
