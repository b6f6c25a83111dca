#ifndef CONSOLE_H
#define CONSOLE_H

#include <QByteArray>
#include <QString>

class QPlainTextEdit;

// The console pane's four operations; every part of the program writes to the pane
// through them.
namespace Console {
// Adds text as a new paragraph at the end.
void append(QPlainTextEdit *pane, const QString &text);
// Adds text at the end with no line break of its own, wherever the operator has
// put the cursor, so that output never lands in the middle of earlier text.
void insert(QPlainTextEdit *pane, const QString &text);
void scrollToBottom(QPlainTextEdit *pane);
void clear(QPlainTextEdit *pane);
} // namespace Console

// One chunk of tool or serial output as text: UTF-8 up to the first zero byte.
QString decodeChunk(const QByteArray &chunk);

#endif // CONSOLE_H
