#ifndef BOOTCHECKCONFIG_H
#define BOOTCHECKCONFIG_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The boot check a pack asks for in its kesto.conf:
//   "boot_check": {"ready": "<regular expression>", "timeout_s": 15, "baud": 115200}
// After the last write the job resets the device and reads its output at baud until a line
// matches ready, or for at most timeout_s seconds.
struct BootCheckConfig {
    QString ready; // a regular expression, matched against each line of the boot output
    int timeoutSeconds = 15;
    qint32 baud = 115200;
};

// The range a pack may give timeout_s in, seconds.
constexpr int BootCheckMinTimeout = 1;
constexpr int BootCheckMaxTimeout = 120;

// The boot check of a kesto.conf's content: nullopt when it declares none (or does not
// parse, which kestoConfProblems reports). Every problem of the entry goes into *problems
// in plain words (a regular expression that does not compile, a timeout outside 1-120 s, a
// value that is not a number); a config is returned only when there are none.
std::optional<BootCheckConfig> bootCheckConfigFrom(
    const QByteArray &kestoConf, QStringList *problems);

// One line for the operator: what the check waits for, how long, at which rate, and which
// identity the device is to report.
QString bootCheckDescription(const BootCheckConfig &config);

// The problems of a kesto.conf's boot check for a bench, in plain words (empty when fine):
// those of the entry, or its absence where the bench requires one. *description, when
// given, gets the entry's description, or says that the pack declares no boot check; it is
// left empty when the entry has problems or kesto.conf does not parse.
QStringList bootCheckProblems(
    const QByteArray &kestoConf, bool required, QString *description = nullptr);

#endif // BOOTCHECKCONFIG_H
