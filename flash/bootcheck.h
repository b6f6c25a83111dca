#ifndef BOOTCHECK_H
#define BOOTCHECK_H

#include "flash/bootcheckconfig.h"
#include "flash/bootoutput.h"
#include "runner/recordfile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QSerialPort;
class QTextDecoder;

// The boot check of a written device: opens its port at the pack's rate with DTR and RTS
// released, resets the chip once through RTS (EN low for about 100 ms, IO0 high) so that
// its whole boot output is read from the first line, and reads until a verdict or the time
// limit. A port without modem lines (a pseudo-terminal, some adapters) is read at once,
// without a reset. Nothing waits: the reset and the limit are timers. The port is closed
// when the check ends, whatever ends it.
class BootCheck : public QObject {
    Q_OBJECT

public:
    BootCheck(
        const BootCheckConfig &config, const BootIdentity &identity, QObject *parent = nullptr);
    ~BootCheck() override;

    // Opens portName; the verdict follows through finished (a port that cannot be opened
    // too, after start has returned).
    void start(const QString &portName);
    // Ends the check without a verdict; the port is closed, finished is not sent.
    void cancel();

    BootVerdict verdict() const { return m_reader.verdict(); }
    // For WrongIdentity: what the device reported, in words.
    QString mismatch() const { return m_reader.mismatch(); }
    // For PortError: the port's own words, and whether it was lost while reading (rather
    // than not opened at all).
    QString portError() const { return m_portError; }
    bool portLost() const { return m_portLost; }
    // Seconds from the start of the reading to the verdict (or to now).
    double seconds() const;
    // How much of the time limit has passed, 0 to 1.
    double elapsedFraction() const;
    // The output read, filtered as the flash tool's, bounded as the record's texts.
    QString recordedOutput() const { return m_output.text(); }
    const BootCheckConfig &config() const { return m_config; }

signals:
    // Output as it arrives, filtered as the flash tool's output is.
    void output(const QString &text);
    void finished(BootVerdict verdict);

private:
    void releaseReset();
    void startReading();
    void readOutput();
    void portFailed(int error);
    void decide(BootVerdict verdict);
    void closePort();

    BootCheckConfig m_config;
    BootOutputReader m_reader;
    QSerialPort *m_port = nullptr;
    std::unique_ptr<QTextDecoder> m_decoder;
    QTimer m_reset;
    QTimer m_deadline;
    QTimer m_quiet;
    QElapsedTimer m_clock;
    qint64 m_endMs = -1;
    BoundedText m_output;
    QString m_portError;
    bool m_portLost = false;
    bool m_ended = false;
};

#endif // BOOTCHECK_H
