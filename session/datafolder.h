#ifndef DATAFOLDER_H
#define DATAFOLDER_H

#include <QString>

// The program's data folder and what it keeps there, the same for the window, the station
// and the command line. Paths are built by plain concatenation with forward slashes.
class DataFolder {
public:
    explicit DataFolder(const QString &root = QString());

    // The account's folder: the generic data location + "/ombrelKesto"; empty when the
    // account has none.
    static QString standardRoot();

    QString root() const { return m_root; }
    // The main window's work folder, emptied at every job.
    QString temp() const { return m_root + QStringLiteral("/temp"); }
    // A station panel's own work folder, which nothing else touches.
    QString station(int panel) const;
    // The command line's runs, each in a folder of its own.
    QString runs() const { return m_root + QStringLiteral("/runs"); }
    // Packs unpacked once per content, shared by the station's jobs.
    QString packs() const { return m_root + QStringLiteral("/packs"); }
    QString locks() const { return m_root + QStringLiteral("/locks"); }
    QString logs() const { return m_root + QStringLiteral("/logs"); }
    // The job record every job appends its line to.
    QString record() const { return logs() + QStringLiteral("/jobs.jsonl"); }
    // The local copy of the MAC list.
    QString macList() const { return m_root + QStringLiteral("/maclist.json"); }

    // The lock file that claims a port. Names that reach the same device (a link and its
    // target on Unix, letter case on Windows) give the same file.
    QString portLock(const QString &port) const;

private:
    QString m_root;
};

#endif // DATAFOLDER_H
