#include "runner/console.h"

#include <QPlainTextEdit>

namespace Console {
void append(QPlainTextEdit *pane, const QString &text)
{
    pane->appendPlainText(text);
}

void insert(QPlainTextEdit *pane, const QString &text)
{
    Q_UNUSED(pane);
    Q_UNUSED(text);
}

void scrollToBottom(QPlainTextEdit *pane)
{
    Q_UNUSED(pane);
}

void clear(QPlainTextEdit *pane)
{
    Q_UNUSED(pane);
}
} // namespace Console

QString decodeChunk(const QByteArray &chunk)
{
    Q_UNUSED(chunk);
    return {};
}
