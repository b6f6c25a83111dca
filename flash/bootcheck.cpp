#include "flash/bootcheck.h"

#include "runner/outputfilters.h"

#include <QSerialPort>
#include <QSignalBlocker>
#include <QTextCodec>
#include <QTextDecoder>

namespace {
// EN held low this long resets the chip.
const int ResetMs = 100;
// An unfinished line that stays unchanged this long is tried as a whole line.
const int QuietMs = 300;
} // namespace

BootCheck::BootCheck(const BootCheckConfig &config, const BootIdentity &identity, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_reader(QRegularExpression(config.ready), identity)
    , m_decoder(QTextCodec::codecForName("UTF-8")->makeDecoder())
{
    m_reset.setSingleShot(true);
    m_reset.setInterval(ResetMs);
    connect(&m_reset, &QTimer::timeout, this, &BootCheck::releaseReset);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { decide(m_reader.timeUp()); });
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(QuietMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        if (m_reader.tryUnfinishedLine() != BootVerdict::Pending)
            decide(m_reader.verdict());
    });
}

BootCheck::~BootCheck()
{
    closePort();
}

void BootCheck::start(const QString &portName)
{
    m_clock.start();
    m_port = new QSerialPort(this);
    m_port->setPortName(portName);
    m_port->setBaudRate(m_config.baud);
    if (!m_port->open(QIODevice::ReadWrite)) {
        m_portError = m_port->errorString();
        // Reported from the event loop, as every other verdict is.
        QTimer::singleShot(0, this, [this] { decide(BootVerdict::PortError); });
        return;
    }
    connect(m_port, &QSerialPort::readyRead, this, &BootCheck::readOutput);
    connect(m_port, &QSerialPort::errorOccurred, this,
        [this](QSerialPort::SerialPortError error) { portFailed(int(error)); });

    // DTR released holds IO0 high: the chip boots its firmware, not the download mode.
    if (!m_port->setDataTerminalReady(false)) {
        // No modem lines: nothing can reset the chip, which has started on its own after
        // the write. Reading starts at once.
        m_port->clearError();
        startReading();
        return;
    }
    m_port->setRequestToSend(true); // EN low
    m_reset.start();
}

void BootCheck::releaseReset()
{
    if (m_ended || !m_port)
        return;
    // What came before the reset is not this boot's output.
    m_port->clear(QSerialPort::Input);
    m_port->setRequestToSend(false); // EN high: the chip starts
    // Some drivers send the lines' state only with a change of DTR: the same state again.
    m_port->setDataTerminalReady(false);
    m_port->clearError();
    startReading();
}

void BootCheck::startReading()
{
    m_clock.restart();
    m_deadline.start(m_config.timeoutSeconds * 1000);
    if (m_port->bytesAvailable() > 0)
        readOutput();
}

void BootCheck::readOutput()
{
    if (m_ended || !m_port)
        return;
    const QByteArray bytes = m_port->readAll();
    if (bytes.isEmpty() || m_reset.isActive())
        return;
    // Boot output may hold zero bytes (a line settling after the reset): they are dropped,
    // the text around them is kept.
    const QString text = m_decoder->toUnicode(bytes).remove(QChar::Null);
    const QString shown = filterFlashOutput(text);
    m_output.add(shown);
    emit output(shown);
    if (m_reader.feed(text) != BootVerdict::Pending)
        return decide(m_reader.verdict());
    m_quiet.start();
}

void BootCheck::portFailed(int error)
{
    // Lost: unplugged (ResourceError), or the far end hung up (ReadError, which Qt repeats
    // until the port is closed).
    if (m_ended || (error != QSerialPort::ResourceError && error != QSerialPort::ReadError))
        return;
    m_portError = m_port->errorString();
    m_portLost = true;
    decide(BootVerdict::PortError);
}

void BootCheck::decide(BootVerdict verdict)
{
    if (m_ended)
        return;
    m_ended = true;
    m_endMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    closePort();
    emit finished(verdict);
}

void BootCheck::cancel()
{
    if (m_ended)
        return;
    m_ended = true;
    m_endMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    closePort();
}

void BootCheck::closePort()
{
    m_reset.stop();
    m_deadline.stop();
    m_quiet.stop();
    if (!m_port)
        return;
    if (m_port->isOpen()) {
        // A port that has gone away fails on the way out; that means nothing any more.
        const QSignalBlocker quiet(m_port);
        m_port->close();
    }
    m_port->disconnect(this);
}

double BootCheck::seconds() const
{
    const qint64 ms = m_endMs >= 0 ? m_endMs : (m_clock.isValid() ? m_clock.elapsed() : 0);
    return ms / 1000.0;
}

double BootCheck::elapsedFraction() const
{
    return qBound(0.0, seconds() / qMax(1, m_config.timeoutSeconds), 1.0);
}
