#include "runner/console.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

namespace Console {
void append(QPlainTextEdit *pane, const QString &text)
{
    pane->appendPlainText(text);
}

void insert(QPlainTextEdit *pane, const QString &text)
{
    // The operator may have clicked into the pane; the pane's own cursor is put back
    // at the end first, so that it shows where the text went.
    QTextCursor cursor = pane->textCursor();
    cursor.movePosition(QTextCursor::End);
    pane->setTextCursor(cursor);
    pane->insertPlainText(text);
}

void scrollToBottom(QPlainTextEdit *pane)
{
    QScrollBar *bar = pane->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void clear(QPlainTextEdit *pane)
{
    pane->clear();
}
} // namespace Console

QString decodeChunk(const QByteArray &chunk)
{
    const int end = chunk.indexOf('\0');
    return QString::fromUtf8(end < 0 ? chunk : chunk.left(end));
}
