/*
 * Renders one FakeTool configuration either as a bash script or as a behaviour file of keys and
 * hex values for the native program, and writes it into place without disturbing a copy that is
 * already running. Both forms append a separator line and then the arguments to logPath() on each
 * run, and bump a counter file that picks the run's exit code. runs() splits that log back into
 * one argument list per run. childPid() and running() let a test check on a child process that the
 * tool leaves behind.
 */
#include "support/faketool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {
// Must match the separator that the native program writes, since runs() splits the shared log on
// this exact line.
const char RunSeparator[] = "@@@ faketool run @@@";

// A single-quoted bash word that stands for text exactly.
QString quoted(const QString &text)
{
    QString result = text;
    // Each quote closes the word, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
    result.replace("'", "'\\''");
    return "'" + result + "'";
}

QString printLines(const QStringList &lines, const QString &redirect = QString())
{
    QString script;
    for (const QString &line : lines)
        script += "printf '%s\\n' " + quoted(line) + redirect + "\n";
    return script;
}
} // namespace

FakeTool::FakeTool(const QString &stateFolder, const QString &name)
    : m_folder(stateFolder)
    , m_name(name)
{
}

QByteArray FakeTool::behaviourFile() const
{
    QByteArray text;
    const auto add = [&text](const char *key, const QString &value) {
        // Hex keeps blanks, line feeds and any UTF-8 in a value from breaking the
        // one-setting-a-line format, for instance "ab" becomes 6162.
        text += QByteArray(key) + ' ' + value.toUtf8().toHex() + '\n';
    };
    add("log", logPath());
    add("counter", counterPath());
    add("release", releasePath());
    add("childpid", childPidPath());
    // An empty exitCodes gives a bare "codes" line with no blank; the reader splits key from value
    // at the first blank and skips it, so its default single code 0 stands.
    text += "codes";
    for (int code : exitCodes)
        text += ' ' + QByteArray::number(code);
    text += '\n';
    if (!writesLastArgument.isEmpty())
        add("writelast", writesLastArgument);
    for (const QString &line : output)
        add("out", line);
    for (const QString &line : errorOutput)
        add("err", line);
    // The after lines are written only together with a wait file, as in the script, which prints
    // them only once the file exists.
    if (!waitForFile.isEmpty()) {
        add("waitfile", waitForFile);
        for (const QString &line : outputAfterWait)
            add("after", line);
    }
    text += "hang " + QByteArray::number(hang ? 1 : 0) + '\n';
    text += "hangchild " + QByteArray::number(hangInChild ? 1 : 0) + '\n';
    text += "leaveschild " + QByteArray::number(leavesChild ? 1 : 0) + '\n';
    return text;
}

QByteArray FakeTool::nativeProgram()
{
    // The path comes from a compile-time definition; a program that is missing or unreadable
    // yields an empty array.
    QFile file(QStringLiteral(ZORADEDOR_FAKETOOL_PATH));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QMap<QString, QByteArray> FakeTool::packFiles(const QString &name) const
{
    if (!native)
        return { { name, script() } };
    // The behaviour file sits beside the program as name + ".fake", which is where the native
    // program looks for it.
    return { { name, nativeProgram() }, { name + ".fake", behaviourFile() } };
}

bool FakeTool::writeScript(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (native) {
        // The program is copied once; a copy that runs cannot be replaced on Windows, and
        // its behaviour lives in the file beside it anyway.
        const QByteArray program = nativeProgram();
        if (program.isEmpty())
            return false;
        // Only the size decides whether to copy, so an existing file of equal size is kept as it
        // is.
        if (QFileInfo(path).size() != program.size()) {
            QSaveFile copy(path);
            if (!copy.open(QIODevice::WriteOnly) || copy.write(program) < 0 || !copy.commit())
                return false;
        }
        QSaveFile behaviour(path + ".fake");
        if (!behaviour.open(QIODevice::WriteOnly) || behaviour.write(behaviourFile()) < 0 ||
            !behaviour.commit())
            return false;
        return QFile::setPermissions(path,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                QFileDevice::ExeOther);
    }
    // Written beside and renamed into place: a run still going on keeps reading the old script.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script()) < 0 || !file.commit())
        return false;
    // The owner gets read, write and execute, while group and others get read and execute, so the
    // tool can be started directly.
    return QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
            QFileDevice::ExeOther);
}

QByteArray FakeTool::script() const
{
    QStringList codes;
    for (int code : exitCodes)
        codes << QString::number(code);
    if (codes.isEmpty())
        codes << "0";

    QString script = "#!/bin/bash\n";
    script += "log=" + quoted(logPath()) + "\n";
    script += "counter=" + quoted(counterPath()) + "\n";
    script += "{ printf '%s\\n' " + quoted(RunSeparator) +
        "; for arg in \"$@\"; do printf '%s\\n' \"$arg\"; done; } >> \"$log\"\n";
    // A missing counter file gives run 0, so the first run takes the first code.
    script += "run=$(cat \"$counter\" 2>/dev/null || echo 0)\n";
    script += "echo $((run + 1)) > \"$counter\"\n";
    script += "codes=(" + codes.join(' ') + ")\n";
    // Clamping makes the last code repeat: with codes=(0 1), the third run has run=2 and takes
    // code 1.
    script += "if (( run >= ${#codes[@]} )); then run=$(( ${#codes[@]} - 1 )); fi\n";
    // A sleeping child, its process id written to the child file (renamed into place, so
    // that it is read whole).
    script += "childpid=" + quoted(childPidPath()) + "\n";
    // The backgrounded subshell puts setsid's child outside the script's job; the script then
    // polls until the pid file appears, so the id is on disk before any later step.
    if (detachesChild)
        script += "child() { ( setsid bash -c 'echo $$ > \"$0.new\"; mv \"$0.new\" \"$0\"; "
                  "exec sleep 3600' \"$childpid\" & ); "
                  "while [ ! -e \"$childpid\" ]; do sleep 0.01; done; }\n";
    else
        script += "child() { sleep 3600 & echo $! > \"$childpid.new\"; mv \"$childpid.new\" "
                  "\"$childpid\"; }\n";
    // A detached child is no longer the script's to wait for: the script sleeps instead.
    const QString hangCommand = hangInChild
        ? (detachesChild ? "child; exec sleep 3600" : "child; wait")
        : "exec sleep 3600";
    if (!writesLastArgument.isEmpty())
        script += "printf '%s' " + quoted(writesLastArgument) + " > \"${@: -1}\"\n";
    script += printLines(output);
    script += printLines(errorOutput, " >&2");
    if (!waitForFile.isEmpty()) {
        script += "while [ ! -e " + quoted(waitForFile) + " ]; do sleep 0.02; done\n";
        script += printLines(outputAfterWait);
    }
    if (hang)
        script += hangCommand + "\n";
    if (leavesChild)
        script += "child\n";
    script += "code=${codes[$run]}\n";
    script += "case $code in\n";
    // The negative markers become case patterns: -1 runs hangCommand, -2 waits for the release
    // file and then exits 0, and -3 kills the script with SIGKILL.
    script += QString("%1) %2 ;;\n").arg(Hang).arg(hangCommand);
    script += QString("%1) while [ ! -e %2 ]; do sleep 0.02; done; exit 0 ;;\n")
                  .arg(Release)
                  .arg(quoted(releasePath()));
    script += QString("%1) kill -9 $$ ;;\n").arg(Crash);
    script += "esac\n";
    script += "exit $code\n";
    return script.toUtf8();
}

QList<QStringList> FakeTool::runs() const
{
    QList<QStringList> result;
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return result;
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // Every recorded line ends with a line feed: the last piece is empty.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString &line : lines) {
        // Lines before the first separator belong to no run and are dropped.
        if (line == RunSeparator)
            result.append(QStringList());
        else if (!result.isEmpty())
            result.last().append(line);
    }
    return result;
}

qint64 FakeTool::childPid() const
{
    QFile file(childPidPath());
    // trimmed() drops the trailing line feed; a missing file gives 0.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

bool FakeTool::running(qint64 pid)
{
#ifdef Q_OS_WIN
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    // A zero timeout only polls: WAIT_TIMEOUT means the process has not yet ended.
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
#else
    // Signal 0 only tests that the process exists. A zombie still passes, so its state is read
    // from /proc next.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": the name may hold any character.
    const QByteArray line = stat.readAll();
    // Searching from the end skips any parenthesis inside the name; the state letter comes one
    // blank later, so "42 (sleep) S ..." gives 'S'.
    const int afterName = line.lastIndexOf(')');
    const char state = afterName >= 0 && afterName + 2 < line.size() ? line.at(afterName + 2) : 0;
    return state != 'Z' && state != 'X';
#endif
}

void FakeTool::clearRuns() const
{
    // Removing the counter as well makes the next run take the first exit code again.
    QFile::remove(logPath());
    QFile::remove(counterPath());
}

QStringList FakeTool::esptoolOutput()
{
    return {
        "esptool.py v4.5",
        "Serial port /dev/ttyUSB0",
        "Connecting....",
        "Chip is ESP32-D0WDQ6 (revision v1.0)",
        "Features: WiFi, BT, Dual Core, 240MHz, VRef calibration in efuse, Coding Scheme None",
        "Uploading stub...",
        "Writing at 0x00010000... (50 %)",
        "Writing at 0x00020000... (100 %)",
        "Hash of data verified.",
        "Leaving...",
        "Hard resetting via RTS pin...",
    };
}
