#include "app/mainwindow.h"

void MainWindow::doUpload()
{
}
