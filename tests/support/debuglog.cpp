/*
 * Captures Qt debug messages into a shared list while a DebugLog lives, passing every message, of
 * any type, on to whichever handler was installed before.
 */
#include "support/debuglog.h"

#include <QtGlobal>

namespace {
QStringList collected;
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        collected << message;
    if (previous)
        previous(type, context, message);
}
} // namespace

DebugLog::DebugLog()
{
    // Each new instance starts from an empty list.
    collected.clear();
    previous = qInstallMessageHandler(collect);
}

DebugLog::~DebugLog()
{
    qInstallMessageHandler(previous);
    previous = nullptr;
}

QStringList DebugLog::lines() const
{
    return collected;
}

void DebugLog::clear()
{
    collected.clear();
}
