/*
 * Forwards a flash job's console signals to a text pane and builds the text shown under PASS for a
 * successful generation 1 job.
 */
#include "ui/jobconsole.h"

#include "flash/flashjob.h"
#include "flash/windowtr.h"
#include "ui/console.h"

#include <QPlainTextEdit>

void showJobConsole(FlashJob *job, QPlainTextEdit *pane)
{
    // Each connection uses the pane as its context object, so it ends when either the job or the
    // pane is destroyed.
    QObject::connect(job, &FlashJob::consoleAppend, pane,
        [pane](const QString &text) { Console::append(pane, text); });
    QObject::connect(job, &FlashJob::consoleInsert, pane,
        [pane](const QString &text) { Console::insert(pane, text); });
    QObject::connect(job, &FlashJob::consoleClear, pane, [pane] { Console::clear(pane); });
    QObject::connect(
        job, &FlashJob::consoleScroll, pane, [pane] { Console::scrollToBottom(pane); });
}

QString passDetails(const FlashJob &job)
{
    // An empty string here makes ResultPanel::showResult fall back on its generic "flashed"
    // sentence.
    if (job.setup().generation != 1)
        return QString();
    QString details = windowTr("Serial number %1").arg(job.setup().serialNumber);
    if (!job.wifiMac().isEmpty())
        details += QStringLiteral("\n") + windowTr("Wi-Fi MAC %1").arg(job.wifiMac());
    if (!job.ethMac().isEmpty())
        details += QStringLiteral("\n") + windowTr("Ethernet MAC %1").arg(job.ethMac());
    return details;
}
