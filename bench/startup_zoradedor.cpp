// ZoradEdor's start-up as app/main.cpp does it, with a probe that reports when the main
// window is on screen and then ends the program.

#include "shownprobe.h"

#include "app/mainselectorwindow.h"
#include "app/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    markStep("main");
    QApplication a(argc, argv);
    markStep("application");
    MainWindow w;
    markStep("window");
    MainSelectorWindow selector;
    markStep("selector");
    w.show();
    markStep("show");
    ShownProbe probe(&w);
    const int result = a.exec();
    return result;
}
