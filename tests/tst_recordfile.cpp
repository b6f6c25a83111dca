// Appending records to a JSON-lines file so that every line stays one whole record, also
// when the disk is full or the file may grow no further; and bounding long texts.

#include "runner/recordfile.h"
#include "support/debuglog.h"
#include "support/smallfilesystem.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// Makes the test program append one line under a file size limit, in a process of its own.
const char *const AppendUnderLimitOption = "--append-under-size-limit";
// Makes the test program append many records, as one of several writers at once.
const char *const AppendManyOption = "--append-many";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Record number n with padding bytes of filler, as one line.
QByteArray record(int n, int padding)
{
    const QJsonObject object{ { "record", n }, { "pad", QString(padding, 'p') } };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The numbers of the file's records, -1 for a line that is not a record.
QList<int> recordNumbers(const QString &path)
{
    QList<int> numbers;
    const QByteArray content = readFile(path);
    if (!content.isEmpty() && !content.endsWith('\n'))
        return { -2 }; // the last line is open: the next record would be glued to it
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        numbers << (document.isObject() ? document.object()["record"].toInt(-1) : -1);
    }
    return numbers;
}

// How many bytes a failed append reports it wrote before it stopped; -1 when no report
// says so.
int reportedPartialWrite(const QStringList &log)
{
    static const QRegularExpression written(" (\\d+) of \\d+ bytes written .*; cut back to ");
    for (const QString &line : log) {
        const QRegularExpressionMatch match = written.match(line);
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return -1;
}

// No half of a surrogate pair on its own.
bool wellFormed(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() &&
            (i + 1 == text.size() || !text.at(i + 1).isLowSurrogate()))
            return false;
        if (text.at(i).isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate()))
            return false;
    }
    return true;
}

#ifdef Q_OS_UNIX
// The child's side: the file may grow to limit bytes and no further. Beyond it, a write
// stops short (SIGXFSZ ignored, so the process is not killed), as on a full disk.
int appendUnderSizeLimit(const char *path, const char *limit, const char *line)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit fileSize{};
    if (getrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 2;
    fileSize.rlim_cur = rlim_t(QByteArray(limit).toULongLong());
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 2;
    return appendWholeLine(QFile::decodeName(path), QByteArray(line) + '\n') ? 0 : 1;
}
#endif

// A record of the writer with this number: its records are numbered writer * 1000 + i.
int recordNumber(int writer, int i)
{
    return writer * 1000 + i;
}

// The child's side of several writers at once: count records of padding bytes each, as
// writer number writer. With a file size limit below the file's size, every append fails
// and is cut back. Exits with 0 when every append succeeded (failing: failed), else 1.
int appendMany(const char *path, int writer, int count, int padding, bool failing)
{
#ifdef Q_OS_UNIX
    if (failing) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit fileSize{};
        if (getrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            return 255;
        fileSize.rlim_cur = 1;
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            return 255;
    }
#else
    Q_UNUSED(failing);
#endif
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        if (!appendWholeLine(QFile::decodeName(path), record(recordNumber(writer, i), padding)))
            ++failed;
    }
    return failed == (failing ? count : 0) ? 0 : 1;
}

} // namespace

class RecordFileTest : public QObject {
    Q_OBJECT

private slots:
    void appendsWholeLines_data();
    void appendsWholeLines();
    void fullDiskLeavesWholeLines();
    void fileSizeLimitLeavesWholeLines();
    void parallelWritersKeepEveryLine_data();
    void parallelWritersKeepEveryLine();
    void lockHeldByAnotherProgram_data();
    void lockHeldByAnotherProgram();
    void boundsText_data();
    void boundsText();
    void floodHeldBounded_data();
    void floodHeldBounded();
};

void RecordFileTest::appendsWholeLines_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file, no folder
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("appended");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file in a new folder")
        << QByteArray() << record(1, 0) << true << record(1, 0);
    QTest::newRow("empty file") << QByteArray("") << record(1, 0) << true << record(1, 0);
    QTest::newRow("after whole lines") << record(1, 0) + record(2, 0) << record(3, 0) << true
                                       << record(1, 0) + record(2, 0) + record(3, 0);
    // A record cut off by a crash (or by an older program on a full disk) stays a line of
    // its own; the new record is not glued to it.
    QTest::newRow("after a cut-off record") << record(1, 0) + "{\"reco" << record(3, 0) << true
                                            << record(1, 0) + "{\"reco\n" + record(3, 0);
    QTest::newRow("not a line") << record(1, 0) << record(2, 0).trimmed() << false << record(1, 0);
}

void RecordFileTest::appendsWholeLines()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, line);
    QFETCH(bool, appended);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    const QString path = dir.path() + "/logs/jobs.jsonl";
    if (!before.isNull())
        QVERIFY(writeFile(path, before));

    QCOMPARE(appendWholeLine(path, line), appended);
    QCOMPARE(readFile(path), after);
}

void RecordFileTest::fullDiskLeavesWholeLines()
{
    SmallFilesystem disk(64 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable("no small filesystem to fill: " + disk.whyNot()));
    const QString path = disk.path() + "/logs/jobs.jsonl";
    QVERIFY(appendWholeLine(path, record(1, 100)));
    const QByteArray before = readFile(path);
    const QString filler = disk.path() + "/filler";
    QVERIFY(SmallFilesystem::fill(filler));

    // The rest of the file's last block takes the first part of the record, then the disk
    // is full.
    DebugLog log;
    QVERIFY(!appendWholeLine(path, record(2, 8000)));
    QVERIFY2(reportedPartialWrite(log.lines()) > 0, qPrintable(log.lines().join('\n')));
    QCOMPARE(readFile(path), before);

    QVERIFY(QFile::remove(filler));
    QVERIFY(appendWholeLine(path, record(3, 100)));
    QCOMPARE(recordNumbers(path), QList<int>({ 1, 3 }));
}

void RecordFileTest::fileSizeLimitLeavesWholeLines()
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    const QString path = dir.path() + "/logs/jobs.jsonl";
    QVERIFY(appendWholeLine(path, record(1, 100)));
    const QByteArray before = readFile(path);

    // Room for ten more bytes of a record of about a thousand.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
        { AppendUnderLimitOption, path, QString::number(before.size() + 10),
            QString::fromUtf8(record(2, 1000).trimmed()) });
    QVERIFY2(child.waitForFinished(30000), qPrintable(child.errorString()));
    const QString report = QString::fromLocal8Bit(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 1, qPrintable(report));
    QCOMPARE(reportedPartialWrite(report.split('\n')), 10);
    QCOMPARE(readFile(path), before);

    QVERIFY(appendWholeLine(path, record(3, 100)));
    QCOMPARE(recordNumbers(path), QList<int>({ 1, 3 }));
#else
    QSKIP("file size limits are a Unix feature");
#endif
}

void RecordFileTest::parallelWritersKeepEveryLine_data()
{
    QTest::addColumn<int>("writers");
    QTest::addColumn<int>("failingWriters");
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("count"); // records (or attempts) of each writer

    // Lines of several pages: another writer may see the file's size while a line is only
    // partly in it.
    QTest::newRow("24 writers") << 24 << 0 << 20000 << 40;
    // Every append of a failing writer is cut back: never another writer's line with it.
    QTest::newRow("12 writers, 12 whose appends fail") << 12 << 12 << 20000 << 40;
    QTest::newRow("4 writers, 20 whose appends fail, short lines") << 4 << 20 << 200 << 300;
}

// Writers in programs of their own append to one file at once: every line of the file is
// one whole record, none is lost, none is blank.
void RecordFileTest::parallelWritersKeepEveryLine()
{
#ifdef Q_OS_UNIX
    QFETCH(int, writers);
    QFETCH(int, failingWriters);
    QFETCH(int, padding);
    QFETCH(int, count);

    QTemporaryDir dir;
    const QString path = dir.path() + "/logs/jobs.jsonl";
    // The failing writers' limit is below the file's size from the start.
    QVERIFY(appendWholeLine(path, record(0, 10)));

    std::vector<std::unique_ptr<QProcess>> children;
    for (int writer = 1; writer <= writers + failingWriters; ++writer) {
        children.push_back(std::make_unique<QProcess>());
        children.back()->start(QCoreApplication::applicationFilePath(),
            { AppendManyOption, path, QString::number(writer), QString::number(count),
                QString::number(padding), writer > writers ? "failing" : "ok" });
    }
    for (int writer = 1; writer <= writers + failingWriters; ++writer) {
        QProcess &child = *children[size_t(writer - 1)];
        QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    const QByteArray content = readFile(path);
    QVERIFY(content.endsWith('\n'));
    const QList<QByteArray> lines = content.split('\n');
    int blank = 0;
    for (int i = 0; i + 1 < lines.size(); ++i)
        blank += lines[i].isEmpty() ? 1 : 0;
    QCOMPARE(blank, 0);

    QList<int> numbers = recordNumbers(path);
    std::sort(numbers.begin(), numbers.end());
    QList<int> expected{ 0 };
    for (int writer = 1; writer <= writers; ++writer) {
        for (int i = 0; i < count; ++i)
            expected << recordNumber(writer, i);
    }
    QCOMPARE(numbers.size(), expected.size());
    QCOMPARE(numbers, expected);
#else
    QSKIP("file size limits are a Unix feature");
#endif
}

void RecordFileTest::lockHeldByAnotherProgram_data()
{
    QTest::addColumn<QString>("holdSeconds");
    QTest::addColumn<bool>("appended");

    // A writer holds the lock for one append: the next one waits for it.
    QTest::newRow("held a moment") << "0.3" << true;
    // A writer that holds it for ever (stopped, hung) does not hold up the program for ever:
    // the append fails, is reported, and the file is left as it was.
    QTest::newRow("held for ever") << "600" << false;
}

void RecordFileTest::lockHeldByAnotherProgram()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, holdSeconds);
    QFETCH(bool, appended);

    QTemporaryDir dir;
    const QString path = dir.path() + "/jobs.jsonl";
    QVERIFY(appendWholeLine(path, record(1, 10)));
    const QByteArray before = readFile(path);

    // flock(1) takes the lock, then prints and sleeps while holding it.
    QProcess holder;
    holder.start("flock", { "-x", path, "-c", "echo locked; sleep " + holdSeconds });
    QVERIFY2(holder.waitForReadyRead(10000), qPrintable(holder.errorString()));
    DebugLog log;
    QCOMPARE(appendWholeLine(path, record(2, 10)), appended);
    holder.kill();
    holder.waitForFinished();
    if (appended) {
        QCOMPARE(recordNumbers(path), QList<int>({ 1, 2 }));
    } else {
        QCOMPARE(readFile(path), before);
        QVERIFY2(log.lines().join('\n').contains("cannot be locked"),
            qPrintable(log.lines().join('\n')));
    }
#else
    QSKIP("flock(1) is a Linux tool");
#endif
}

void RecordFileTest::boundsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxChars");

    const QString text = "START" + QString(300, '-') + "END";
    QTest::newRow("short") << text << 1000;
    QTest::newRow("exactly the bound") << text << text.size();
    QTest::newRow("one over the bound") << text << text.size() - 1;
    QTest::newRow("far over the bound") << text << 80;
    QTest::newRow("megabytes") << "START" + QString(3 * 1024 * 1024, 'x') + "END"
                               << RecordTextLimit;
    // Four-byte characters are two QChars each: the cuts must not split one.
    const QString faces = QString::fromUtf8("\xf0\x9f\x98\x80").repeated(200);
    QTest::newRow("surrogate pairs, even bound") << faces << 100;
    QTest::newRow("surrogate pairs, odd bound") << faces << 101;
    QTest::newRow("surrogate pairs, other odd bound") << faces << 103;
    QTest::newRow("bound shorter than the marker") << text << 20;
    QTest::newRow("surrogate pairs, bound shorter than the marker") << faces << 21;
    QTest::newRow("zero") << text << 0;
}

void RecordFileTest::boundsText()
{
    QFETCH(QString, text);
    QFETCH(int, maxChars);

    const QString bounded = boundedText(text, maxChars);

    QVERIFY(wellFormed(bounded));
    if (text.size() <= maxChars) {
        QCOMPARE(bounded, text);
        return;
    }
    QVERIFY2(bounded.size() <= maxChars, qPrintable(QString::number(bounded.size())));
    // Little of the bound goes unused: a character at each cut, and the marker's count may
    // have fewer digits than the text's size.
    QVERIFY2(bounded.size() >= maxChars - 2 - QString::number(text.size()).size(),
        qPrintable(QString::number(bounded.size())));

    static const QRegularExpression marker(
        "\n\\[\\.\\.\\. (\\d+) characters left out \\.\\.\\.\\]\n");
    const QRegularExpressionMatch match = marker.match(bounded);
    if (!match.hasMatch()) {
        // No room for a marker: the start is kept.
        QVERIFY2(maxChars < 40, qPrintable(bounded));
        QVERIFY(text.startsWith(bounded));
        return;
    }
    const QString head = bounded.left(match.capturedStart());
    const QString tail = bounded.mid(match.capturedEnd());
    QVERIFY(text.startsWith(head));
    QVERIFY(text.endsWith(tail));
    QCOMPARE(head.size() + match.captured(1).toInt() + tail.size(), text.size());
    QVERIFY(qAbs(head.size() - tail.size()) <= 2);
}

void RecordFileTest::floodHeldBounded_data()
{
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("pieceSize");

    QTest::newRow("short: kept whole") << 3 << 100;
    QTest::newRow("just over the limit") << 3 << 400;
    QTest::newRow("a flood") << 20000 << 4096;
}

// A tool's output arriving in pieces is held bounded while it grows, and reads back as
// boundedText of the whole would: the start, the end and how much was left out.
void RecordFileTest::floodHeldBounded()
{
    QFETCH(int, pieces);
    QFETCH(int, pieceSize);
    const int limit = 1000;

    BoundedText held(limit);
    QString whole;
    const bool small = qint64(pieces) * pieceSize < 100000;
    qint64 total = 0;
    QString last;
    for (int i = 0; i < pieces; ++i) {
        const QString piece = QString::number(i).leftJustified(pieceSize, QLatin1Char('.'));
        held.add(piece);
        total += piece.size();
        if (small)
            whole += piece;
        last = piece;
    }
    const QString text = held.text();
    QVERIFY(text.size() <= limit);
    QVERIFY(text.startsWith("0."));
    QVERIFY(text.endsWith(last.right(100)));
    if (small) {
        QCOMPARE(text, boundedText(whole, limit));
    } else {
        const QRegularExpression marker("\\[\\.\\.\\. (\\d+) characters left out \\.\\.\\.\\]");
        const QRegularExpressionMatch match = marker.match(text);
        QVERIFY(match.hasMatch());
        QCOMPARE(
            match.captured(1).toLongLong() + text.size() - match.captured(0).size() - 2, total);
    }
}

int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    if (argc == 5 && qstrcmp(argv[1], AppendUnderLimitOption) == 0)
        return appendUnderSizeLimit(argv[2], argv[3], argv[4]);
#endif
    if (argc == 7 && qstrcmp(argv[1], AppendManyOption) == 0)
        return appendMany(
            argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), qstrcmp(argv[6], "failing") == 0);
    QCoreApplication app(argc, argv);
    RecordFileTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordfile.moc"
