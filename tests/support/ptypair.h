#ifndef PTYPAIR_H
#define PTYPAIR_H

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair: the program opens the terminal end by its path as its serial port,
// the test keeps the other end and plays the device.
class PtyPair {
public:
    PtyPair();
    ~PtyPair() { hangUp(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_device >= 0 && !m_path.isEmpty(); }
    QString path() const { return m_path; }

    bool send(const QByteArray &bytes) const;
    void hangUp();

private:
    int m_device = -1;
    QString m_path;
};

#endif // PTYPAIR_H
