#include "ui/jobconsole.h"

#include "flash/flashjob.h"
#include "runner/console.h"

#include <QPlainTextEdit>

void showJobConsole(FlashJob *job, QPlainTextEdit *pane)
{
    QObject::connect(job, &FlashJob::consoleAppend, pane,
        [pane](const QString &text) { Console::append(pane, text); });
    QObject::connect(job, &FlashJob::consoleInsert, pane,
        [pane](const QString &text) { Console::insert(pane, text); });
    QObject::connect(job, &FlashJob::consoleClear, pane, [pane] { Console::clear(pane); });
    QObject::connect(
        job, &FlashJob::consoleScroll, pane, [pane] { Console::scrollToBottom(pane); });
}
