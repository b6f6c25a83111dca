#include "support/mainwindowaccess.h"
#include "support/testenvironment.h"

#include <QtTest>

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void startsWithVersion2();
};

void MainWindowTest::startsWithVersion2()
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    QCOMPARE(access.device_version(), 2);
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
