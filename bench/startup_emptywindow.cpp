// The least a Qt Widgets program does to show a main window: an empty QMainWindow, with
// the same probe as the program's own start-up.

#include "shownprobe.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    markStep("main");
    QApplication a(argc, argv);
    markStep("application");
    QMainWindow w;
    markStep("window");
    markStep("selector");
    w.show();
    markStep("show");
    ShownProbe probe(&w);
    return a.exec();
}
