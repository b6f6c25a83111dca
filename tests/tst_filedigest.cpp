// The SHA-256 of a pack file, from the system's crypto library when present and from Qt's
// otherwise: the same digest either way.

#include "flash/filedigest.h"
#include "support/testenvironment.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

class FileDigestTest : public QObject {
    Q_OBJECT

private slots:
    void sameDigestEitherWay_data();
    void sameDigestEitherWay();
    void unreadableFile();
};

void FileDigestTest::sameDigestEitherWay_data()
{
    QTest::addColumn<int>("size");

    // Around the 64-byte block and its padding, and beyond the 1 MiB read.
    for (int size : { 0, 1, 55, 56, 64, 65, (1 << 20) - 1, (1 << 20) + 3, 5 * (1 << 20) })
        QTest::newRow(qPrintable(QString("%1 bytes").arg(size))) << size;
}

void FileDigestTest::sameDigestEitherWay()
{
    QFETCH(int, size);

    TestEnvironment env;
    QByteArray content(size, Qt::Uninitialized);
    QRandomGenerator random(size);
    for (char &byte : content)
        byte = char(random.bounded(256));
    const QString path = env.root() + "/pack.bin";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(size));
    file.close();

    const QByteArray expected = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    QCOMPARE(fileSha256(path), expected);
    QCOMPARE(fileSha256(path, false), expected);
}

void FileDigestTest::unreadableFile()
{
    TestEnvironment env;
    QVERIFY(fileSha256(env.root() + "/missing.bin").isEmpty());
    QVERIFY(fileSha256(env.root()).isEmpty());
}

QTEST_MAIN(FileDigestTest)
#include "tst_filedigest.moc"
