#ifndef CONNECTWATCH_H
#define CONNECTWATCH_H

#include <QString>

// Whether the flash tool has reached the device. The tool prints "Connecting...." while
// it tries, then, once it has the chip, the chip's description ("Chip is ..."), the upload
// of its stub or the first write. Fed the tool's raw standard output in pieces as they
// come; a line cut between two pieces is still recognised.
class ConnectWatch {
public:
    bool connected() const { return m_connected; }
    // Reads the next piece; true once what has been fed so far shows the tool connected.
    bool feed(const QString &text);
    void reset();

private:
    QString m_tail;
    bool m_connected = false;
};

#endif // CONNECTWATCH_H
