#ifndef CONSOLE_H
#define CONSOLE_H

#include "runner/outputfilters.h"

#include <QString>

class QPlainTextEdit;

// The console pane's four operations; every part of the program writes to the pane
// through them.
namespace Console {
// Output is shown and read back as it came, except for a line longer than this many
// characters (output without line ends): the pane shows it cut into lines of this length,
// and reads each cut back as a '\n'. Longer paragraphs would make the pane slow to show
// output, in proportion to the square of their length.
constexpr int LineLengthLimit = 1024;

// Adds text as a new paragraph at the end.
void append(QPlainTextEdit *pane, const QString &text);
// Adds text at the end with no line break of its own, wherever the operator has
// put the cursor, so that output never lands in the middle of earlier text. A carriage
// return and line feed that come in one piece of text are one line end.
void insert(QPlainTextEdit *pane, const QString &text);
void scrollToBottom(QPlainTextEdit *pane);
void clear(QPlainTextEdit *pane);
} // namespace Console

#endif // CONSOLE_H
