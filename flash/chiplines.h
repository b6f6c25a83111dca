#ifndef CHIPLINES_H
#define CHIPLINES_H

#include <QString>

// What the flash tool says about the chip before its first write, read from its own output
// (before the console filters remove the chip's name):
//   Chip is ESP32-D0WDQ6 (revision v1.0)
//   MAC: 24:0a:c4:00:01:10
//   Auto-detected Flash size: 4MB
// Output comes in pieces cut anywhere; a field the tool did not print stays empty.
class ChipLines {
public:
    void feed(const QString &text);
    // Whether there is nothing more to read: every field found, or the writes have begun.
    bool done() const { return m_done; }

    QString chip() const { return m_chip; } // "ESP32-D0WDQ6 (revision v1.0)"
    QString mac() const { return m_mac; } // as printed
    QString flashSize() const { return m_flashSize; } // "4MB"

private:
    void lookAt(const QString &line);

    QString m_line; // the unfinished line
    QString m_chip;
    QString m_mac;
    QString m_flashSize;
    bool m_done = false;
};

#endif // CHIPLINES_H
