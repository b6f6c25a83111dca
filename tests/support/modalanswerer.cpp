/*
 * Polls the active modal widget every 20 ms. It answers from inside the nested event loop that the
 * modal runs. A message box is recorded, then clicked with the chosen standard button if the box
 * has one, else with its first button, or rejected if it has none. Each file dialog is counted and
 * described once, then cancelled or given the file name and accepted on every tick until it
 * closes.
 */
#include "support/modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

ModalAnswerer::ModalAnswerer(QObject *parent)
    : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start(20);
}

QStringList ModalAnswerer::texts() const
{
    QStringList result;
    for (const Box &box : boxes)
        result << box.text;
    return result;
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        boxes.append({ box->windowTitle(), box->text(), int(box->icon()) });
        const auto buttons = box->buttons();
        // m_answer 0 is NoButton, which skips the lookup entirely.
        if (QAbstractButton *chosen =
                m_answer ? box->button(QMessageBox::StandardButton(m_answer)) : nullptr)
            chosen->click();
        else if (!buttons.isEmpty())
            buttons.first()->click();
        else
            box->reject();
        return;
    }
    if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
        // The same dialog is seen on many ticks; comparing it with the last one counts it only
        // once.
        if (m_lastDialog != dialog) {
            m_lastDialog = dialog;
            ++fileDialogs;
            dialogTitle = dialog->windowTitle();
            dialogFilters = dialog->nameFilters();
            dialogFolder = dialog->directory().absolutePath();
        }
        if (m_fileName.isEmpty()) {
            dialog->reject();
            return;
        }
        // A single selectFile + accept does not always close the dialog: type the
        // name and accept again on every tick until it has gone.
        if (auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit"))
            edit->setText(m_fileName);
        // A queued call runs accept after poll returns, not inside the timer slot.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    }
}
