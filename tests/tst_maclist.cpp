#include "identity/maclist.h"
#include "support/debuglog.h"
#include "support/httpserver.h"
#include "support/mainwindowaccess.h"
#include "support/modalanswerer.h"
#include "support/testenvironment.h"
#include "ui/settingskeys.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QtTest>

namespace {
const QString ListPath = QStringLiteral("/tarsel/assigned_ipaddresses/raw/master/list.json");

const QByteArray GoodList = R"({
    "SN0042": { "mac_address": ["24:6F:28:00:00:01", "24:6F:28:00:00:02"] },
    "SN0043": { "mac_address": ["24:6F:28:00:00:03", "24:6F:28:00:00:04"], "batch": 7 },
    "00017": { "mac_address": ["24:6F:28:00:00:05", "24:6F:28:00:00:06"] },
    "SN0050": { "batch": 7 },
    "SN0051": { "mac_address": ["24:6F:28:00:00:07"] },
    "SN0052": "24:6F:28:00:00:08"
}
)";

QJsonObject entryOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A list of many devices, much longer than GoodList.
QByteArray longList()
{
    QJsonObject list;
    for (int i = 0; i < 300; ++i) {
        const QString mac = QStringLiteral("AA:BB:CC:00:%1:%2")
                                .arg(i / 256, 2, 16, QLatin1Char('0'))
                                .arg(i % 256, 2, 16, QLatin1Char('0'));
        list.insert(QStringLiteral("OLD%1").arg(i, 5, 10, QLatin1Char('0')),
            QJsonObject{ { "mac_address", QJsonArray{ mac, mac } } });
    }
    return QJsonDocument(list).toJson();
}

// Names in the program's data folder other than the work folder.
QStringList dataFolderFiles(const TestEnvironment &env)
{
    QStringList names = QDir(env.dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    names.removeAll("temp");
    return names;
}
} // namespace

class MacListTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void listAddress_data();
    void listAddress();

    void downloadStoresList_data();
    void downloadStoresList();
    void downloadReplacesLongerCopy();
    void failedDownloadKeepsCopy_data();
    void failedDownloadKeepsCopy();
    void unwritableCopy_data();
    void unwritableCopy();

    void lookup_data();
    void lookup();

private:
    void verifyFailureReports(
        const MainWindowAccess &access, const ModalAnswerer &answerer, const DebugLog &log) const;
};

void MacListTest::initTestCase()
{
    // The identity the window sets, so that the settings store is the program's own
    // also in tests that make no window.
    QCoreApplication::setOrganizationName(Settings::OrganisationName);
    QCoreApplication::setOrganizationDomain(Settings::OrganisationDomain);
    QCoreApplication::setApplicationName(Settings::ApplicationName);
}

void MacListTest::listAddress_data()
{
    QTest::addColumn<QVariant>("server");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no setting") << QVariant() << "http://git.ombreltessiworks.com" + ListPath;
    QTest::newRow("base without slash")
        << QVariant("http://127.0.0.1:8080") << "http://127.0.0.1:8080" + ListPath;
    QTest::newRow("base with slash")
        << QVariant("http://127.0.0.1:8080/") << "http://127.0.0.1:8080" + ListPath;
    QTest::newRow("base with a folder")
        << QVariant("http://mirror.example/git/") << "http://mirror.example/git" + ListPath;
}

void MacListTest::listAddress()
{
    QFETCH(QVariant, server);
    QFETCH(QString, expected);

    TestEnvironment env;
    if (server.isValid())
        QSettings().setValue(Settings::ServerKey, server);
    QCOMPARE(macListUrl(), QUrl(expected));
}

void MacListTest::downloadStoresList_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("immediate answer") << 0;
    QTest::newRow("answer after a pause") << 300;
}

void MacListTest::downloadStoresList()
{
    QFETCH(int, delayMs);

    TestEnvironment env;
    HttpServer server;
    server.setReply(200, GoodList);
    server.setDelay(delayMs);
    MainWindow window;
    MainWindowAccess access(window);
    QSettings().setValue(Settings::ServerKey, server.baseUrl());
    ModalAnswerer answerer;
    DebugLog log;

    QVERIFY(access.downloadMacList());
    QCOMPARE(server.paths(), QStringList{ ListPath });
    QCOMPARE(readFile(env.macListPath()), GoodList);
    QCOMPARE(access.console(), QStringLiteral("Start downloading.."));
    QVERIFY(log.contains("Start downloading.."));
    QVERIFY(!log.contains("Error while downloading from Server"));
    QCOMPARE(answerer.boxes.size(), 0);

    const QJsonObject entry = access.getMacFromFile("SN0042");
    QCOMPARE(entry.value("mac_address").toArray(),
        QJsonArray({ "24:6F:28:00:00:01", "24:6F:28:00:00:02" }));
    QVERIFY(log.contains("dev id found!!"));
}

void MacListTest::downloadReplacesLongerCopy()
{
    TestEnvironment env;
    HttpServer server;
    server.setReply(200, GoodList);
    MainWindow window;
    MainWindowAccess access(window);
    QSettings().setValue(Settings::ServerKey, server.baseUrl());
    const QByteArray earlier = longList();
    QVERIFY(earlier.size() > 4 * GoodList.size());
    writeFile(env.macListPath(), earlier);
    ModalAnswerer answerer;

    QVERIFY(access.downloadMacList());
    QCOMPARE(readFile(env.macListPath()), GoodList);
    QCOMPARE(dataFolderFiles(env), QStringList{ "maclist.json" });
    QVERIFY(access.getMacFromFile("OLD00000").isEmpty());
    QVERIFY(!access.getMacFromFile("SN0043").isEmpty());
    QCOMPARE(answerer.boxes.size(), 0);
}

void MacListTest::verifyFailureReports(
    const MainWindowAccess &access, const ModalAnswerer &answerer, const DebugLog &log) const
{
    QCOMPARE(access.console(), QStringLiteral("Start downloading..\nERROR\t 100\n"));
    QVERIFY(log.contains("Start downloading.."));
    QVERIFY(log.contains("Error while downloading from Server"));
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.first().title, QStringLiteral("Error!"));
    QCOMPARE(answerer.boxes.first().text,
        QStringLiteral("Check your internet connection and try again."));
}

void MacListTest::failedDownloadKeepsCopy_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("requests");

    // server: "answers", "refuses" (nobody listens) or "silent" (accepts, never answers).
    QTest::newRow("404 with a list as body") << "answers" << 404 << GoodList << 1;
    QTest::newRow("500") << "answers" << 500 << QByteArray() << 1;
    QTest::newRow("connection refused") << "refuses" << 200 << GoodList << 0;
    QTest::newRow("silent server") << "silent" << 200 << GoodList << 1;
    QTest::newRow("portal page") << "answers" << 200
                                 << QByteArray(
                                        "<!DOCTYPE html><html><body>Please log in</body></html>\n")
                                 << 1;
    QTest::newRow("cut-off list") << "answers" << 200 << GoodList.left(GoodList.size() / 2) << 1;
    QTest::newRow("array top level")
        << "answers" << 200 << QByteArray(R"([{ "SN0042": { "mac_address": ["a", "b"] } }])") << 1;
    QTest::newRow("empty body") << "answers" << 200 << QByteArray() << 1;
}

void MacListTest::failedDownloadKeepsCopy()
{
    QFETCH(QString, server);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, requests);

    TestEnvironment env;
    HttpServer http;
    http.setReply(status, body);
    http.setSilent(server == "silent");
    MainWindow window;
    MainWindowAccess access(window);
    QSettings().setValue(
        Settings::ServerKey, server == "refuses" ? HttpServer::refusedBaseUrl() : http.baseUrl());
    if (server == "silent")
        access.mac_download_timeout_ms() = 300;
    const QByteArray earlier = longList();
    writeFile(env.macListPath(), earlier);
    ModalAnswerer answerer;
    DebugLog log;

    QVERIFY(!access.downloadMacList());
    QCOMPARE(http.requestCount(), requests);
    verifyFailureReports(access, answerer, log);
    QCOMPARE(readFile(env.macListPath()), earlier);
    QCOMPARE(dataFolderFiles(env), QStringList{ "maclist.json" });
}

void MacListTest::unwritableCopy_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("copy path is a folder") << "folder";
    QTest::newRow("data folder missing") << "no data folder";
}

void MacListTest::unwritableCopy()
{
    QFETCH(QString, obstacle);

    TestEnvironment env;
    HttpServer server;
    server.setReply(200, GoodList);
    MainWindow window;
    MainWindowAccess access(window);
    QSettings().setValue(Settings::ServerKey, server.baseUrl());
    if (obstacle == "folder")
        QVERIFY(QDir().mkpath(env.macListPath()));
    else
        QVERIFY(QDir(env.dataFolder()).removeRecursively());
    ModalAnswerer answerer;
    DebugLog log;

    QVERIFY(!access.downloadMacList());
    QCOMPARE(server.requestCount(), 1);
    verifyFailureReports(access, answerer, log);
    if (obstacle == "folder") {
        QVERIFY(QFileInfo(env.macListPath()).isDir());
        QCOMPARE(dataFolderFiles(env), QStringList{ "maclist.json" });
    } else {
        QVERIFY(!QFileInfo::exists(env.dataFolder()));
    }
}

void MacListTest::lookup_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("devId");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<bool>("found");

    const QJsonObject none;
    QTest::newRow("found")
        << true << GoodList << "SN0042"
        << entryOf(R"({ "mac_address": ["24:6F:28:00:00:01", "24:6F:28:00:00:02"] })") << true;
    QTest::newRow("entry with further members")
        << true << GoodList << "SN0043"
        << entryOf(R"({ "mac_address": ["24:6F:28:00:00:03", "24:6F:28:00:00:04"], "batch": 7 })")
        << true;
    QTest::newRow("letter case differs") << true << GoodList << "sn0042" << none << false;
    QTest::newRow("trailing blank") << true << GoodList << "SN0042 " << none << false;
    QTest::newRow("leading blank") << true << GoodList << " SN0042" << none << false;
    QTest::newRow("leading zeros kept")
        << true << GoodList << "00017"
        << entryOf(R"({ "mac_address": ["24:6F:28:00:00:05", "24:6F:28:00:00:06"] })") << true;
    QTest::newRow("leading zeros dropped") << true << GoodList << "17" << none << false;
    QTest::newRow("entry without mac_address")
        << true << GoodList << "SN0050" << entryOf(R"({ "batch": 7 })") << true;
    QTest::newRow("mac_address with one element")
        << true << GoodList << "SN0051" << entryOf(R"({ "mac_address": ["24:6F:28:00:00:07"] })")
        << true;
    // The key is there, but its value is not an entry.
    QTest::newRow("entry not an object") << true << GoodList << "SN0052" << none << true;
    QTest::newRow("top level an array")
        << true << QByteArray(R"([{ "SN0042": { "mac_address": ["a", "b"] } }])") << "SN0042"
        << none << false;
    QTest::newRow("text that does not parse")
        << true << GoodList.left(GoodList.size() / 2) << "SN0042" << none << false;
    QTest::newRow("empty file") << true << QByteArray() << "SN0042" << none << false;
    QTest::newRow("missing file") << false << QByteArray() << "SN0042" << none << false;
}

void MacListTest::lookup()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, document);
    QFETCH(QString, devId);
    QFETCH(QJsonObject, expected);
    QFETCH(bool, found);

    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    if (fileExists)
        writeFile(env.macListPath(), document);
    DebugLog log;

    QCOMPARE(access.getMacFromFile(devId), expected);
    QCOMPARE(log.contains("dev id found!!"), found);
    QCOMPARE(access.console(), QString());
}

QTEST_MAIN(MacListTest)
#include "tst_maclist.moc"
