#ifndef RECORDFILE_H
#define RECORDFILE_H

#include <QByteArray>
#include <QString>

// Characters of each long text of a job record (the console transcript, the tools' standard
// error) that the record keeps: a tool that floods its output must not make the record line
// as large as the flood.
constexpr int RecordTextLimit = 256 * 1024;

// Appends line (which ends with '\n') to the file at path in one write, creating its folder.
// When the append fails part-way, the file is cut back to the size it had before, so that
// every line of the file stays one whole record. A file whose last line has no line end (cut
// off by a crash or an older program) gets one first, so the new line starts on its own.
// Returns false on failure (and reports it in the debug log).
bool appendWholeLine(const QString &path, const QByteArray &line);

// text bounded to at most maxChars characters (UTF-16 code units, as QString counts): when
// longer, its start and its end are kept with a marker between them that says how many
// characters were left out. Surrogate pairs are never split.
QString boundedText(const QString &text, int maxChars);

#endif // RECORDFILE_H
