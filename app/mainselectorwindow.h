#ifndef MAINSELECTORWINDOW_H
#define MAINSELECTORWINDOW_H

#include <QMainWindow>

namespace Ui {
class MainSelectorWindow;
}

// Device-type selector ("LORA" / "USB"). It is created at start-up and destroyed at
// exit, but never shown and nothing reacts to its buttons.
class MainSelectorWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainSelectorWindow(QWidget *parent = nullptr);
    ~MainSelectorWindow();

private:
    Ui::MainSelectorWindow *ui;
};

#endif // MAINSELECTORWINDOW_H
