// The main window's form on an otherwise empty QMainWindow, linked like the program:
// the part of the start-up that showing this form costs, whatever the constructor does
// besides.

#include "shownprobe.h"

#include "ui_mainwindow.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    markStep("main");
    QApplication a(argc, argv);
    markStep("application");
    QMainWindow w;
    Ui::MainWindow ui;
    ui.setupUi(&w);
    markStep("window");
    markStep("selector");
    w.show();
    markStep("show");
    ShownProbe probe(&w);
    return a.exec();
}
