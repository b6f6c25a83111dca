#ifndef DEBUGLOG_H
#define DEBUGLOG_H

#include <QStringList>

// Collects the program's debug log while it lives (one at a time).
class DebugLog {
public:
    DebugLog();
    ~DebugLog();

    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
    void clear();
};

#endif // DEBUGLOG_H
