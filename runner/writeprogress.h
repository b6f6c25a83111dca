#ifndef WRITEPROGRESS_H
#define WRITEPROGRESS_H

#include <QList>
#include <QString>
#include <QtGlobal>

// Follows the flash tool's "Writing at 0x0001a000... (42 %)" lines of one tool run. When
// its output is a pipe the tool writes one such line per block, and each image of its
// command line gets its own run from a few percent to 100 %. Output arrives in chunks
// that may cut a line anywhere; the lines are put back together here.
class WriteProgress {
public:
    struct Image {
        quint64 offset = 0;
        qint64 size = 0;
    };

    // The images of the tool's command line, in its order.
    explicit WriteProgress(const QList<Image> &images = {});

    // Feeds one chunk of the tool's standard output. Returns true when the written share
    // changed.
    bool feed(const QString &chunk);

    // Bytes of the run's images written so far, by the percentages seen, and their total.
    qint64 writtenBytes() const;
    qint64 totalBytes() const;
    // Whether any block of any image has been written.
    bool started() const { return m_started; }
    // The percentage of the image being written, -1 before the first line.
    int lastPercent() const { return m_lastPercent; }

private:
    void line(const QString &text);
    int imageAt(quint64 address) const;

    static constexpr int PartialLimit = 256;

    QList<Image> m_images;
    QList<int> m_percent; // per image
    QString m_partial;
    int m_current = -1;
    int m_lastPercent = -1;
    bool m_runEnded = false;
    bool m_started = false;
};

#endif // WRITEPROGRESS_H
