// The station's keys: F5 starts every ready panel; Esc cancels the job of the panel that
// has the focus, once the operator has confirmed it.

#include "app/stationwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QShortcut>

void StationWindow::setUpKeys()
{
    auto *startAllKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(startAllKey, &QShortcut::activated, this, &StationWindow::startAll);
    auto *cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancelKey, &QShortcut::activated, this, &StationWindow::cancelFocusedPanel);
}

void StationWindow::cancelFocusedPanel()
{
    QWidget *focus = QApplication::focusWidget();
    for (StationPanel *panel : qAsConst(m_panels)) {
        if (!focus || (panel != focus && !panel->isAncestorOf(focus)))
            continue;
        if (!panel->isRunning())
            return;
        const auto answer = QMessageBox::question(this, tr("A job is running"),
            tr("Panel %1 is flashing a device. Stop its job? The device being written must be "
               "flashed again.")
                .arg(panel->number()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // The question ran an event loop: the job may have ended meanwhile.
        if (answer == QMessageBox::Yes && m_panels.contains(panel))
            panel->cancelJob();
        return;
    }
}
