#ifndef TRANSCRIPT_H
#define TRANSCRIPT_H

#include <QString>

// The console pane's paragraph rules for a transcript that is written as one stream and
// cannot take anything back (the job record, the command line's output): a new paragraph
// starts a line unless the pane is empty; inserted text goes on where the last text ended;
// a clear cannot unwrite, so it only ends an unfinished line and the pane counts as empty
// again. Each operation gives the text the stream gets.
class TranscriptRules {
public:
    QString appended(const QString &text)
    {
        const QString written = m_paneEmpty ? text : QLatin1Char('\n') + text;
        m_paneEmpty = false;
        return wrote(written);
    }
    QString inserted(const QString &text)
    {
        m_paneEmpty = m_paneEmpty && text.isEmpty();
        return wrote(text);
    }
    QString cleared()
    {
        m_paneEmpty = true;
        return lineEnd();
    }
    // A line end when the stream is in the middle of a line.
    QString lineEnd() { return m_atLineStart ? QString() : wrote(QStringLiteral("\n")); }
    bool atLineStart() const { return m_atLineStart; }

private:
    const QString &wrote(const QString &text)
    {
        if (!text.isEmpty())
            m_atLineStart = text.endsWith(QLatin1Char('\n'));
        return text;
    }

    bool m_paneEmpty = true;
    bool m_atLineStart = true;
};

#endif // TRANSCRIPT_H
