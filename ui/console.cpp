#include "ui/console.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {
// What the pane holds. The pane lays a paragraph out again whenever text is added to
// it, so the time to show output grows with the square of a paragraph's length; and one
// paragraph per line makes long tool output (thousands of short lines) slow to insert
// and heavy to hold. Tool output is therefore kept in paragraphs of bounded size:
// - Lines that arrive together are joined by line separators (QChar::LineSeparator)
//   inside a paragraph. A new paragraph starts every LinesPerParagraph lines, at the
//   first line end once the paragraph holds ParagraphLength characters, and at the last
//   line end of the chunk. toPlainText() reads a line separator back as '\n', as it
//   does a paragraph end, so the text read back is the output as it came.
// - A line longer than ParagraphLength characters (output without line ends) is cut
//   into paragraphs of ParagraphLength characters: the pane shows it as lines of that
//   length, and reads each cut back as a '\n' that the output did not have. A cut never
//   parts the two halves of a character outside the Basic Multilingual Plane.
// - A carriage return with a line feed right after it is one line end. A carriage return
//   alone ends a paragraph (the pane's own rule when text is inserted), so a pair split
//   between two chunks reads back as two line ends.
const int LinesPerParagraph = 32;
const int ParagraphLength = Console::LineLengthLimit;

// Characters with which the pane starts a new paragraph when they are inserted.
bool startsParagraph(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator ||
        c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1; // the document's frame marks
}

// The text as it goes into the pane, after a last paragraph that holds tail.
QString shape(const QString &text, const QString &tail)
{
    const int lastLineEnd = text.lastIndexOf(QLatin1Char('\n'));
    int paragraphLength = tail.size();
    int lineLength = tail.size() - tail.lastIndexOf(QChar::LineSeparator) - 1;
    int lines = tail.count(QChar::LineSeparator);

    QString shaped;
    shaped.reserve(text.size() + text.size() / ParagraphLength + 1);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QChar::LineSeparator) {
            if (i == lastLineEnd || ++lines >= LinesPerParagraph ||
                paragraphLength >= ParagraphLength) {
                // A line feed stays one, to make one line end with a carriage return
                // before it.
                shaped += c == QLatin1Char('\n') ? c : QChar(QChar::ParagraphSeparator);
                paragraphLength = lineLength = lines = 0;
                continue;
            }
            if (c == QLatin1Char('\n') && shaped.endsWith(QLatin1Char('\r')))
                shaped.chop(1);
            shaped += QChar(QChar::LineSeparator);
            ++paragraphLength;
            lineLength = 0;
            continue;
        }
        shaped += c;
        if (startsParagraph(c)) {
            // A carriage return right before a line feed is counted with the line feed.
            const bool crlf = c == QLatin1Char('\r') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('\n');
            if (!crlf)
                paragraphLength = lineLength = lines = 0;
            continue;
        }
        // A line that has grown to the bound is cut before its next character; the two
        // halves of a character outside the BMP stay together.
        if (lineLength >= ParagraphLength && !c.isLowSurrogate()) {
            shaped.insert(shaped.size() - 1, QLatin1Char('\n'));
            paragraphLength = lineLength = lines = 0;
        }
        ++paragraphLength;
        ++lineLength;
    }
    return shaped;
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
    pane->insertPlainText(shape(text, pane->document()->lastBlock().text()));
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
