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
// The file is locked from measuring its size to the end of the append (and the cut back), so
// that writers in other programs never cut each other's lines.
// Returns false on failure (and reports it in the debug log).
bool appendWholeLine(const QString &path, const QByteArray &line);

// text bounded to at most maxChars characters (UTF-16 code units, as QString counts): when
// longer, its start and its end are kept with a marker between them that says how many
// characters were left out. Surrogate pairs are never split.
QString boundedText(const QString &text, int maxChars);

// A long text that arrives in pieces (a tool's output), held bounded while it grows: once it
// passes a few times maxChars, only its start and its latest end are kept, so that a tool
// that floods its output never makes a job hold the flood.
class BoundedText {
public:
    explicit BoundedText(int maxChars = RecordTextLimit)
        : m_max(maxChars)
    {
    }
    void add(const QString &text);
    void clear();
    bool isEmpty() const { return m_text.isEmpty() && m_head.isEmpty(); }
    bool endsWith(QChar c) const { return m_overflowed ? m_tail.endsWith(c) : m_text.endsWith(c); }
    // At most maxChars characters: the start and the end, with the same marker as
    // boundedText when something was left out.
    QString text() const;

private:
    int m_max;
    bool m_overflowed = false;
    QString m_text; // all of it, until it overflows
    QString m_head;
    QString m_tail;
    qint64 m_leftOut = 0;
};

#endif // RECORDFILE_H
