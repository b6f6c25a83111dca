#include "app/mainselectorwindow.h"
#include "app/mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption station(QStringLiteral("station"),
        QCoreApplication::translate("main",
            "Open the station window as well, for flashing "
            "several devices at once."));
    parser.addOption(station);
    parser.process(a);

    MainWindow w;
    MainSelectorWindow selector;
    // Stopped as by closing the window, also when the program is told to end.
    w.stopJobsOnInterrupts();
    w.show();
    if (parser.isSet(station))
        w.openStation();
    const int result = a.exec();
    return result;
}
