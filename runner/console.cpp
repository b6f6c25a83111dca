#include "runner/console.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

namespace {
// The pane keeps one paragraph per line, and long tool output made of thousands of
// short paragraphs is slow to insert and heavy to hold. Lines that arrive together are
// kept as line breaks inside a paragraph instead, starting a new paragraph every
// LinesPerParagraph lines and at the end of the chunk. The text read back from the
// pane is the same.
const int LinesPerParagraph = 32;

QString groupLines(QString text)
{
    const int last = text.lastIndexOf(QLatin1Char('\n'));
    int lines = 0;
    for (int i = 0; i < last; ++i) {
        if (text.at(i) == QLatin1Char('\n') && ++lines % LinesPerParagraph != 0)
            text[i] = QChar::LineSeparator;
    }
    return text;
}
} // namespace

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
    pane->insertPlainText(groupLines(text));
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
