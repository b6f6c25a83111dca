/*
 * Builds the selector's widgets from its form, and frees the form on destruction.
 */
#include "mainselectorwindow.h"
#include "ui_mainselectorwindow.h"

MainSelectorWindow::MainSelectorWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainSelectorWindow)
{
    ui->setupUi(this);
}

MainSelectorWindow::~MainSelectorWindow()
{
    delete ui;
}
