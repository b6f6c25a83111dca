/*
 * Reads the "boot_check" entry of a kesto.conf's JSON into a BootCheckConfig. Each field is
 * checked, and every problem is collected in plain words rather than stopping at the first. It
 * then builds the operator's one-line description and the bench's list of problems.
 * bootCheckProblems chains the two: it parses first, and only a config without problems is
 * described. A field absent from the entry keeps the struct's default, while a field that is
 * present but bad is a problem and is never silently defaulted.
 */
#include "flash/bootcheckconfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace {

// The highest baud rate accepted; a baud of 0 or below, or above this, is reported as not a baud
// rate.
constexpr qint64 MaxBaud = 10000000;

// A whole number given as a JSON number or as a string of decimal digits; -1 when it is
// neither.
qint64 wholeNumber(const QJsonValue &value)
{
    // A JSON number must be integral and within 0 to 1e12, so 15.0 gives 15, while 1.5, -2 or 2e12
    // give -1.
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::floor(number) != number || number < 0 || number > 1e12)
            return -1;
        return qint64(number);
    }
    if (!value.isString())
        return -1;
    const QString text = value.toString();
    // At most 12 digits keeps the value below 10^12, as the number branch does, so toLongLong
    // cannot overflow. A sign, blank or exponent fails the digit test below, so "115200" gives
    // 115200 while "-5" or "1e3" give -1.
    if (text.isEmpty() || text.size() > 12)
        return -1;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    return text.toLongLong();
}

// Renders a value as JSON for a problem message. Wrapping it in an object lets arrays, strings and
// scalars all go through QJsonDocument, and the compact text is {"v":...}. For 1.5 the text
// {"v":1.5} has 9 characters, and mid(5, 3) gives 1.5. Past 40 characters the result is cut to 36
// plus "...".
QString shown(const QJsonValue &value)
{
    const QString json = QString::fromUtf8(
        QJsonDocument(QJsonObject{ { "v", value } }).toJson(QJsonDocument::Compact));
    const QString inner = json.mid(5, json.size() - 6); // without {"v": and }
    return inner.size() > 40 ? inner.left(36) + QStringLiteral("...") : inner;
}

} // namespace

std::optional<BootCheckConfig> bootCheckConfigFrom(
    const QByteArray &kestoConf, QStringList *problems)
{
    // Content that does not parse, or is not an object, yields an empty object here, so it counts
    // as declaring no boot check and adds no problem.
    const QJsonObject conf = QJsonDocument::fromJson(kestoConf).object();
    if (!conf.contains(QLatin1String("boot_check")))
        return std::nullopt;
    QStringList found;
    const QJsonValue entry = conf.value(QLatin1String("boot_check"));
    BootCheckConfig config;
    if (!entry.isObject()) {
        found << QStringLiteral("\"boot_check\" is not an object");
    } else {
        const QJsonObject check = entry.toObject();
        const QJsonValue ready = check.value(QLatin1String("ready"));
        if (!check.contains(QLatin1String("ready"))) {
            found << QStringLiteral("\"boot_check\"/\"ready\" is missing");
        } else if (!ready.isString()) {
            found << QStringLiteral("\"boot_check\"/\"ready\" is not a string");
        } else if (ready.toString().isEmpty()) {
            found << QStringLiteral("\"boot_check\"/\"ready\" is empty: it would take any line");
        } else {
            const QRegularExpression pattern(ready.toString());
            if (!pattern.isValid())
                found << QStringLiteral(
                    "\"boot_check\"/\"ready\" is not a usable regular expression: %1 at "
                    "character %2")
                             .arg(pattern.errorString())
                             .arg(pattern.patternErrorOffset());
            config.ready = ready.toString();
        }
        // Each field is checked even after an earlier one failed, so one pass reports all
        // problems. An absent field keeps the default, e.g. no timeout_s leaves 15 s.
        if (check.contains(QLatin1String("timeout_s"))) {
            const QJsonValue value = check.value(QLatin1String("timeout_s"));
            const qint64 seconds = wholeNumber(value);
            // wholeNumber's -1 means not a whole number at all. A whole number outside the range
            // gets its own message, e.g. 0 gives "is 0 s, outside 1 to 120 s".
            if (seconds < 0)
                found << QStringLiteral("\"boot_check\"/\"timeout_s\" is not a whole number: %1")
                             .arg(shown(value));
            else if (seconds < BootCheckMinTimeout || seconds > BootCheckMaxTimeout)
                found << QStringLiteral("\"boot_check\"/\"timeout_s\" is %1 s, outside %2 to %3 s")
                             .arg(seconds)
                             .arg(BootCheckMinTimeout)
                             .arg(BootCheckMaxTimeout);
            else
                config.timeoutSeconds = int(seconds);
        }
        if (check.contains(QLatin1String("baud"))) {
            const QJsonValue value = check.value(QLatin1String("baud"));
            const qint64 baud = wholeNumber(value);
            if (baud <= 0 || baud > MaxBaud)
                found << QStringLiteral("\"boot_check\"/\"baud\" is not a baud rate: %1")
                             .arg(shown(value));
            else
                config.baud = qint32(baud);
        }
    }
    // Problems are appended to the caller's list before the emptiness check, so *problems gets
    // them even though no config is returned.
    if (problems)
        *problems << found;
    if (!found.isEmpty())
        return std::nullopt;
    return config;
}

QString bootCheckDescription(const BootCheckConfig &config)
{
    QString text = QStringLiteral("Boot check: a line matching %1 within %2 s at %3 baud")
                       .arg(config.ready)
                       .arg(config.timeoutSeconds)
                       .arg(config.baud);
    // Identity groups are listed in this fixed order, whatever their order in the expression.
    const QStringList groups = QRegularExpression(config.ready).namedCaptureGroups();
    QStringList identity;
    for (const char *name : { "serial", "wifi_mac", "eth_mac" }) {
        if (groups.contains(QLatin1String(name)))
            identity << QLatin1String(name);
    }
    if (!identity.isEmpty())
        text += QStringLiteral(", reporting %1").arg(identity.join(QStringLiteral(", ")));
    return text;
}

QStringList bootCheckProblems(const QByteArray &kestoConf, bool required, QString *description)
{
    QStringList problems;
    const std::optional<BootCheckConfig> config = bootCheckConfigFrom(kestoConf, &problems);
    // Entry problems are returned first and leave *description untouched.
    if (!problems.isEmpty())
        return problems;
    if (config) {
        if (description)
            *description = bootCheckDescription(*config);
        return problems;
    }
    // Here there is no config and no problem: either the JSON is not an object, which is reported
    // elsewhere, or it has no boot_check entry. Only the latter leads to the required problem or
    // the "none" description.
    if (!QJsonDocument::fromJson(kestoConf).isObject())
        return problems; // reported as kesto.conf's own problem
    if (required)
        problems << QStringLiteral("kesto.conf declares no boot check (\"boot_check\"), and this "
                                   "bench requires one");
    else if (description)
        *description = QStringLiteral("Boot check: none; a PASS will say \"not boot-checked\"");
    return problems;
}
