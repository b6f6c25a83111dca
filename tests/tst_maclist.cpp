/*
 * Tests fetching and reading the per-device MAC address list: building the list address from the
 * server setting, writing a fetched reply over the local copy, keeping the old copy and reporting
 * when a fetch fails, looking up one device id in the stored file, and checking the two addresses
 * of an entry. Most cases drive the window's slots through MainWindowAccess, against a local
 * HttpServer whose base address goes into the server setting. ModalAnswerer and DebugLog record
 * the message boxes and log lines. MacListDownload and macAddressesOf are also tested on their
 * own. initTestCase sets the application identity first, because the later QSettings() calls
 * depend on it.
 */
#include "app/benchsettings.h"
#include "identity/maclist.h"
#include "identity/maclistdownload.h"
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
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Path appended to any server base address. listAddress shows that a trailing slash on the base is
// dropped before joining. The window tests expect this path as the first request the server sees.
const QString ListPath = QStringLiteral("/tarsel/assigned_ipaddresses/raw/master/list.json");

// Reply body that counts as a list. SN0050 lacks mac_address and SN0052 is a plain string, yet a
// 200 reply with this body is stored. So the download accepts a list in which only some entries
// are complete, while "mac_address not an array" in download_data is refused.
const QByteArray GoodList = R"({
    "SN0042": { "mac_address": ["24:6F:28:00:00:01", "24:6F:28:00:00:02"] },
    "SN0043": { "mac_address": ["24:6F:28:00:00:03", "24:6F:28:00:00:04"], "batch": 7 },
    "00017": { "mac_address": ["24:6F:28:00:00:05", "24:6F:28:00:00:06"] },
    "SN0050": { "batch": 7 },
    "SN0051": { "mac_address": ["24:6F:28:00:00:07"] },
    "SN0052": "24:6F:28:00:00:08"
}
)";

// Returns the top-level object of a JSON text. For text that is not an object this is an empty
// object, so rows pass it only well-formed literals.
QJsonObject entryOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A failed QVERIFY2 or QCOMPARE returns only from this void helper. The calling test carries
    // on, but it is already marked failed.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array. That never equals GoodList or longList(),
    // so a lost copy fails the comparison.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A list of many devices, much longer than GoodList.
QByteArray longList()
{
    QJsonObject list;
    // Builds 300 entries, each holding the same address twice, keyed OLD00000 to OLD00299 with
    // zero padding to five digits.
    for (int i = 0; i < 300; ++i) {
        // The high and low bytes of i are written as lowercase two-digit hex. For example, i = 299
        // gives 299/256 = 1 and 299%256 = 43 = 0x2b, so AA:BB:CC:00:01:2b.
        const QString mac = QStringLiteral("AA:BB:CC:00:%1:%2")
                                .arg(i / 256, 2, 16, QLatin1Char('0'))
                                .arg(i % 256, 2, 16, QLatin1Char('0'));
        list.insert(QStringLiteral("OLD%1").arg(i, 5, 10, QLatin1Char('0')),
            QJsonObject{ { "mac_address", QJsonArray{ mac, mac } } });
    }
    // toJson writes indented text, which makes the copy many times longer than GoodList.
    // downloadReplacesLongerCopy relies on this to catch a write that does not truncate the file.
    return QJsonDocument(list).toJson();
}

// The body of a server's error answer: an object, but no list.
const QByteArray ErrorObject =
    R"({ "message": "Not Found", "documentation_url": "https://docs/x" })";

// Names in the program's data folder other than the work folder.
QStringList dataFolderFiles(const TestEnvironment &env)
{
    // Without QDir::Hidden, hidden entries are not listed. Dropping "temp" leaves whatever sits
    // beside the copy, so an extra file left by a download shows up in the comparison.
    QStringList names = QDir(env.dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    names.removeAll("temp");
    return names;
}
} // namespace

// QtTest runs the private slots in declaration order, and each _data slot feeds rows to the slot
// of the same name. initTestCase runs once before all of them.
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

    void download_data();
    void download();
    void abortDownload_data();
    void abortDownload();
    void finishedReceiverDeletesDownload_data();
    void finishedReceiverDeletesDownload();

    void macAddresses_data();
    void macAddresses();

private:
    // Shared checks for a failed downloadMacList: the console text, the start and error log lines,
    // and exactly one box with a fixed title and text. failedDownloadKeepsCopy and unwritableCopy
    // both use it, so a failed local write is reported exactly like a network failure.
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
    // server is an invalid QVariant when the setting stays unset; expected is the full list
    // address.
    QTest::addColumn<QVariant>("server");
    QTest::addColumn<QString>("expected");

    // With no setting, macListUrl falls back to a built-in server address.
    QTest::newRow("no setting") << QVariant() << "http://git.ombreltessiworks.com" + ListPath;
    QTest::newRow("base without slash")
        << QVariant("http://127.0.0.1:8080") << "http://127.0.0.1:8080" + ListPath;
    QTest::newRow("base with slash")
        << QVariant("http://127.0.0.1:8080/") << "http://127.0.0.1:8080" + ListPath;
    // A path in the base is kept in front of ListPath; only the trailing slash goes.
    QTest::newRow("base with a folder")
        << QVariant("http://mirror.example/git/") << "http://mirror.example/git" + ListPath;
}

void MacListTest::listAddress()
{
    QFETCH(QVariant, server);
    QFETCH(QString, expected);

    TestEnvironment env;
    // The key is written only for valid rows, so the first row tests the default.
    if (server.isValid())
        QSettings().setValue(Settings::ServerKey, server);
    QCOMPARE(macListUrl(), QUrl(expected));
}

void MacListTest::downloadStoresList_data()
{
    QTest::addColumn<int>("delayMs");
    // Status of a redirect from the list's address to another path on the server; 0: none.
    QTest::addColumn<int>("redirect");
    QTest::newRow("immediate answer") << 0 << 0;
    // downloadMacList returns its result directly. A 300 ms pause therefore checks that it waits
    // for a late answer instead of returning early.
    QTest::newRow("answer after a pause") << 300 << 0;
    QTest::newRow("moved to another path") << 0 << 301;
}

void MacListTest::downloadStoresList()
{
    QFETCH(int, delayMs);
    QFETCH(int, redirect);

    TestEnvironment env;
    HttpServer server;
    server.setReply(200, GoodList);
    server.setDelay(delayMs);
    // Paths the server must record, in order. A redirect adds the target that was followed.
    QStringList paths{ ListPath };
    if (redirect) {
        server.setRedirect(ListPath, redirect, "/mirror/list.json");
        paths << "/mirror/list.json";
    }
    // The window is built before the server setting is written. So the address is read when
    // downloadMacList runs, not when the window is constructed.
    MainWindow window;
    MainWindowAccess access(window);
    QSettings().setValue(Settings::ServerKey, server.baseUrl());
    ModalAnswerer answerer;
    DebugLog log;

    // The call returns only after the copy has been written, so the file can be read right away.
    QVERIFY(access.downloadMacList());
    QCOMPARE(server.paths(), paths);
    QCOMPARE(readFile(env.macListPath()), GoodList);
    // On success the console holds only the start line. The failure text in verifyFailureReports
    // adds an error line after it.
    QCOMPARE(access.console(), QStringLiteral("Start downloading.."));
    QVERIFY(log.contains("Start downloading.."));
    QVERIFY(!log.contains("Error while downloading from Server"));
    QCOMPARE(answerer.boxes.size(), 0);

    // The lookup reads the file just stored and logs "dev id found!!" on a hit.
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
    // The old copy must be more than four times longer than the reply. A write that kept the old
    // file's length would then leave old bytes after the new list, and the whole-file comparison
    // below catches that.
    QVERIFY(earlier.size() > 4 * GoodList.size());
    writeFile(env.macListPath(), earlier);
    ModalAnswerer answerer;

    QVERIFY(access.downloadMacList());
    QCOMPARE(readFile(env.macListPath()), GoodList);
    // No backup or work file is left beside the copy.
    QCOMPARE(dataFolderFiles(env), QStringList{ "maclist.json" });
    // Old keys are gone and new ones are found, so the lookup reads the new content.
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
    // requests is how many requests the server must record: 0 when nobody listens at the address.
    QTest::addColumn<int>("requests");

    // server: "answers", "refuses" (nobody listens) or "silent" (accepts, never answers).
    QTest::newRow("404 with a list as body") << "answers" << 404 << GoodList << 1;
    QTest::newRow("500") << "answers" << 500 << QByteArray() << 1;
    QTest::newRow("connection refused") << "refuses" << 200 << GoodList << 0;
    // The silent server accepts but never answers. The test lowers the time limit to 300 ms so
    // this row ends by timeout quickly.
    QTest::newRow("silent server") << "silent" << 200 << GoodList << 1;
    // This and the rows below all arrive with 200: HTML, half a list, a top-level array, an empty
    // body, an empty object and an error object. Each must be refused, so a 200 status alone is
    // not enough to replace the copy.
    QTest::newRow("portal page") << "answers" << 200
                                 << QByteArray(
                                        "<!DOCTYPE html><html><body>Please log in</body></html>\n")
                                 << 1;
    QTest::newRow("cut-off list") << "answers" << 200 << GoodList.left(GoodList.size() / 2) << 1;
    QTest::newRow("array top level")
        << "answers" << 200 << QByteArray(R"([{ "SN0042": { "mac_address": ["a", "b"] } }])") << 1;
    QTest::newRow("empty body") << "answers" << 200 << QByteArray() << 1;
    QTest::newRow("empty object") << "answers" << 200 << QByteArray("{}") << 1;
    QTest::newRow("error object") << "answers" << 200 << ErrorObject << 1;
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
    // mac_download_timeout_ms() gives a reference to the window's limit, so this assignment
    // changes it for the next download.
    if (server == "silent")
        access.mac_download_timeout_ms() = 300;
    // A long earlier copy makes any partial overwrite visible in the byte comparison below.
    const QByteArray earlier = longList();
    writeFile(env.macListPath(), earlier);
    ModalAnswerer answerer;
    DebugLog log;

    QVERIFY(!access.downloadMacList());
    // The refused row sends no request at all; every other row sends exactly one.
    QCOMPARE(http.requestCount(), requests);
    verifyFailureReports(access, answerer, log);
    // In each row the earlier copy is byte-for-byte intact and no other file appears in the data
    // folder.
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
    // A folder at the copy's path, or no data folder at all, makes the write fail after the server
    // has answered. That is why one request is expected.
    if (obstacle == "folder")
        QVERIFY(QDir().mkpath(env.macListPath()));
    else
        QVERIFY(QDir(env.dataFolder()).removeRecursively());
    ModalAnswerer answerer;
    DebugLog log;

    QVERIFY(!access.downloadMacList());
    QCOMPARE(server.requestCount(), 1);
    verifyFailureReports(access, answerer, log);
    // The obstacle is left as it was: the folder is not removed or replaced, and the data folder
    // is not created again.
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

    // An empty object is what the lookup returns when it finds no usable entry.
    const QJsonObject none;
    QTest::newRow("found")
        << true << GoodList << "SN0042"
        << entryOf(R"({ "mac_address": ["24:6F:28:00:00:01", "24:6F:28:00:00:02"] })") << true;
    QTest::newRow("entry with further members")
        << true << GoodList << "SN0043"
        << entryOf(R"({ "mac_address": ["24:6F:28:00:00:03", "24:6F:28:00:00:04"], "batch": 7 })")
        << true;
    // Keys match exactly: letter case, blanks and leading zeros are not normalised.
    QTest::newRow("letter case differs") << true << GoodList << "sn0042" << none << false;
    QTest::newRow("trailing blank") << true << GoodList << "SN0042 " << none << false;
    QTest::newRow("leading blank") << true << GoodList << " SN0042" << none << false;
    QTest::newRow("leading zeros kept")
        << true << GoodList << "00017"
        << entryOf(R"({ "mac_address": ["24:6F:28:00:00:05", "24:6F:28:00:00:06"] })") << true;
    QTest::newRow("leading zeros dropped") << true << GoodList << "17" << none << false;
    // The entry is returned as stored even without mac_address. The lookup does not check the
    // addresses; macAddressesOf does.
    QTest::newRow("entry without mac_address")
        << true << GoodList << "SN0050" << entryOf(R"({ "batch": 7 })") << true;
    QTest::newRow("mac_address with one element")
        << true << GoodList << "SN0051" << entryOf(R"({ "mac_address": ["24:6F:28:00:00:07"] })")
        << true;
    // The key is there, but its value is not an entry.
    QTest::newRow("entry not an object") << true << GoodList << "SN0052" << none << true;
    // An array at the top level, text that does not parse, an empty file and a missing file all
    // give an empty object and no hit line.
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
    // The lookup writes nothing to the console, in any row, whether found or not.
    QCOMPARE(access.console(), QString());
}

void MacListTest::download_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("redirect");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("failure");

    // server: "answers", "refuses" (nobody listens) or "silent" (accepts, never answers).
    // redirect: status of a redirect from /list.json to /mirror/list.json; 0: none.
    // failure: what the failure text starts with.
    const int limit = 30000;
    // Failure texts are matched by prefix, so a text may carry detail after it.
    const QString notAList = "the reply is not a MAC list";
    QTest::newRow("200 with a list") << "answers" << 200 << GoodList << 0 << limit << true << "";
    QTest::newRow("404") << "answers" << 404 << GoodList << 0 << limit << false
                         << "the server answered 404 Not Found";
    QTest::newRow("500") << "answers" << 500 << QByteArray() << 0 << limit << false
                         << "the server answered 500 Internal Server Error";
    QTest::newRow("connection refused")
        << "refuses" << 200 << GoodList << 0 << limit << false << "connection refused";
    // The text names the limit given to start: 300 gives "no answer within 300 ms".
    QTest::newRow("silent server")
        << "silent" << 200 << GoodList << 0 << 300 << false << "no answer within 300 ms";
    // Like the three rows below, this object has no member whose mac_address is an array, unlike
    // GoodList. It is refused even though it parses.
    QTest::newRow("empty object") << "answers" << 200 << QByteArray("{}") << 0 << limit << false
                                  << notAList;
    QTest::newRow("error object") << "answers" << 200 << ErrorObject << 0 << limit << false
                                  << notAList;
    QTest::newRow("nested error object")
        << "answers" << 200 << QByteArray(R"({ "error": { "code": 404, "message": "Not Found" } })")
        << 0 << limit << false << notAList;
    QTest::newRow("mac_address not an array")
        << "answers" << 200 << QByteArray(R"({ "SN0042": { "mac_address": "24:6F:28:00:00:01" } })")
        << 0 << limit << false << notAList;
    QTest::newRow("not JSON") << "answers" << 200
                              << QByteArray("<!DOCTYPE html><html><body>Log in</body></html>\n")
                              << 0 << limit << false << notAList;
    QTest::newRow("cut-off list") << "answers" << 200 << GoodList.left(GoodList.size() / 2) << 0
                                  << limit << false << notAList;
    // Both 301 and 302 are followed to the new path, and the list found there is stored.
    QTest::newRow("301 to another path")
        << "answers" << 200 << GoodList << 301 << limit << true << "";
    QTest::newRow("302 to another path")
        << "answers" << 200 << GoodList << 302 << limit << true << "";
    // The 404 comes from the redirect's target, and that status is what gets reported.
    QTest::newRow("redirect to a missing path") << "answers" << 404 << QByteArray() << 302 << limit
                                                << false << "the server answered 404 Not Found";
    // download() checks this tag by name and puts a folder at the copy path.
    QTest::newRow("copy path is a folder") << "answers" << 200 << GoodList << 0 << limit << false
                                           << "the local copy could not be written";
}

void MacListTest::download()
{
    QFETCH(QString, server);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, redirect);
    QFETCH(int, timeoutMs);
    QFETCH(bool, stored);
    QFETCH(QString, failure);

    // No TestEnvironment is needed here: MacListDownload gets the copy path directly, inside a
    // temporary folder.
    HttpServer http;
    http.setReply(status, body);
    http.setSilent(server == "silent");
    QStringList paths;
    // When the connection is refused, the server records no path.
    if (server != "refuses")
        paths << "/list.json";
    if (redirect) {
        http.setRedirect("/list.json", redirect, "/mirror/list.json");
        paths << "/mirror/list.json";
    }
    const QString base = server == "refuses" ? HttpServer::refusedBaseUrl() : http.baseUrl();

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString copyPath = folder.filePath("maclist.json");
    const QByteArray earlier = longList();
    // The data tag, not a column, chooses the folder obstacle.
    if (QTest::currentDataTag() == QByteArray("copy path is a folder"))
        QVERIFY(QDir().mkpath(copyPath));
    else
        writeFile(copyPath, earlier);

    MacListDownload download;
    QSignalSpy finished(&download, &MacListDownload::finished);
    // start returns at once with the download running and finished not yet emitted, so the result
    // comes only through the signal.
    download.start(QUrl(base + "/list.json"), copyPath, timeoutMs);
    QVERIFY(download.isRunning());
    QCOMPARE(finished.count(), 0);
    // finished must come exactly once, and isRunning is false by then.
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!download.isRunning());

    // The signal's arguments are whether the copy was stored and the failure text. An empty text
    // means success.
    const bool wasStored = finished.first().at(0).toBool();
    const QString text = finished.first().at(1).toString();
    QCOMPARE(wasStored, stored);
    QVERIFY2(failure.isEmpty() ? text.isEmpty() : text.startsWith(failure), qPrintable(text));
    QCOMPARE(http.paths(), paths);
    // When the copy path is a folder there is nothing to read. Otherwise the file holds the body
    // if it was stored, or the untouched earlier list if not.
    if (QFileInfo(copyPath).isFile())
        QCOMPARE(readFile(copyPath), stored ? body : earlier);
    // Only the copy's name remains in the folder, so no work file is left in any row.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList{ "maclist.json" });
}

void MacListTest::abortDownload_data()
{
    QTest::addColumn<bool>("silent");
    // delayMs 400 with a 400 ms limit makes the answer and the timer fall due together, both after
    // abort.
    QTest::addColumn<int>("delayMs");

    // The limit is 400 ms in both: neither its end nor the answer may be reported.
    QTest::newRow("server silent") << true << 0;
    QTest::newRow("answer on its way") << false << 400;
}

void MacListTest::abortDownload()
{
    QFETCH(bool, silent);
    QFETCH(int, delayMs);

    HttpServer http;
    http.setReply(200, GoodList);
    http.setSilent(silent);
    http.setDelay(delayMs);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString copyPath = folder.filePath("maclist.json");
    const QByteArray earlier = longList();
    writeFile(copyPath, earlier);

    MacListDownload download;
    QSignalSpy finished(&download, &MacListDownload::finished);
    download.start(QUrl(http.baseUrl() + "/list.json"), copyPath, 400);
    // Abort only after the server has the request, so a reply or the timer is really pending.
    QVERIFY(QTest::qWaitFor([&] { return http.requestCount() == 1; }, 10000));
    download.abort();
    // isRunning turns false as soon as abort returns, without waiting for the event loop.
    QVERIFY(!download.isRunning());

    // Past the limit and past the server's answer.
    QTest::qWait(1000);
    // Neither the timer nor the late answer may emit finished, and the copy is not rewritten.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(readFile(copyPath), earlier);

    // The same object runs a later download as usual.
    http.setSilent(false);
    http.setDelay(0);
    download.start(QUrl(http.baseUrl() + "/list.json"), copyPath, 30000);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    // The second run stores the list, so abort left no state behind that blocks a new start.
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(readFile(copyPath), GoodList);
}

void MacListTest::finishedReceiverDeletesDownload_data()
{
    // Three ways a download can end (stored, refused connection, time limit), each with a receiver
    // that deletes the object.
    QTest::addColumn<QString>("server");
    QTest::newRow("stored") << "answers";
    QTest::newRow("connection refused") << "refuses";
    QTest::newRow("time limit") << "silent";
}

void MacListTest::finishedReceiverDeletesDownload()
{
    QFETCH(QString, server);

    HttpServer http;
    http.setReply(200, GoodList);
    http.setSilent(server == "silent");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    // The object is on the heap because the slot below deletes it from inside its own finished
    // signal.
    auto *download = new MacListDownload;
    int ends = 0;
    // ends counts emissions. A second emission would reach the lambda again and delete the object
    // twice.
    connect(download, &MacListDownload::finished, this, [&](bool, const QString &) {
        ++ends;
        delete download;
    });
    const QString base = server == "refuses" ? HttpServer::refusedBaseUrl() : http.baseUrl();
    // The 200 ms limit makes the silent row end by timeout.
    download->start(QUrl(base + "/list.json"), folder.filePath("maclist.json"), 200);
    // QTRY_COMPARE runs the event loop while it polls, so the reply and timers can fire.
    QTRY_COMPARE(ends, 1);
    // Whatever the reply still had queued finds nothing deleted to work on.
    QTest::qWait(100);
    // A second emission, or any work on the deleted object, would show up within this wait.
    QCOMPARE(ends, 1);
}

void MacListTest::macAddresses_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("wifi");
    QTest::addColumn<QString>("eth");

    const QString wifi = "24:6F:28:00:01:23";
    const QString eth = "24:6F:28:00:01:24";
    // Builds an object whose only member is mac_address with the given value, so the rows vary
    // just that value.
    auto entry = [](const QJsonValue &macs) { return QJsonObject{ { "mac_address", macs } }; };
    QTest::newRow("good entry") << entry(QJsonArray{ wifi, eth }) << true << wifi << eth;
    // A third element and other members are ignored; only the first two elements become the
    // outputs.
    QTest::newRow("further members and elements")
        << QJsonObject{ { "mac_address", QJsonArray{ wifi, eth, "x" } }, { "batch", 7 } } << true
        << wifi << eth;
    // Lowercase hex is accepted and passed on unchanged, not turned to upper case.
    QTest::newRow("lower-case hex") << entry(QJsonArray{ "a4:cf:12:0b:ee:01", "a4:cf:12:0b:ee:02" })
                                    << true << "a4:cf:12:0b:ee:01"
                                    << "a4:cf:12:0b:ee:02";
    // On any failure both outputs are set to empty strings, so the expected texts are empty.
    QTest::newRow("no mac_address") << QJsonObject{ { "batch", 7 } } << false << ""
                                    << "";
    QTest::newRow("mac_address a string") << entry(wifi) << false << ""
                                          << "";
    QTest::newRow("empty array") << entry(QJsonArray()) << false << ""
                                 << "";
    QTest::newRow("numbers") << entry(QJsonArray{ 1, 2 }) << false << ""
                             << "";
    QTest::newRow("one element") << entry(QJsonArray{ wifi }) << false << ""
                                 << "";
    QTest::newRow("second not an address") << entry(QJsonArray{ wifi, "x" }) << false << ""
                                           << "";
    QTest::newRow("dashes") << entry(QJsonArray{ "24-6F-28-00-01-23", eth }) << false << ""
                            << "";
    // Five pairs give 14 characters and seven pairs give 20, against 17 for a full address.
    QTest::newRow("5 pairs") << entry(QJsonArray{ wifi, "24:6F:28:00:01" }) << false << ""
                             << "";
    QTest::newRow("7 pairs") << entry(QJsonArray{ wifi, eth + ":25" }) << false << ""
                             << "";
    // The trailing colon keeps the length at 17 while the first pair has one digit, so a length
    // check alone would accept it.
    QTest::newRow("a pair of one digit")
        << entry(QJsonArray{ "4:6F:28:00:01:23:", eth }) << false << ""
        << "";
    QTest::newRow("not hex") << entry(QJsonArray{ "24:6G:28:00:01:23", eth }) << false << ""
                             << "";
    // Blanks and a newline are not trimmed: the address must be the whole string.
    QTest::newRow("leading blank") << entry(QJsonArray{ " " + wifi, eth }) << false << ""
                                   << "";
    QTest::newRow("trailing blank") << entry(QJsonArray{ wifi, eth + " " }) << false << ""
                                    << "";
    QTest::newRow("trailing newline") << entry(QJsonArray{ wifi, eth + "\n" }) << false << ""
                                      << "";
    // ARABIC-INDIC DIGIT TWO: a digit, but not a hex digit.
    QTest::newRow("non-ASCII digit")
        << entry(QJsonArray{ QString(wifi).replace(0, 1, QChar(0x0662)), eth }) << false << ""
        << "";
}

void MacListTest::macAddresses()
{
    QFETCH(QJsonObject, entry);
    QFETCH(bool, valid);
    QFETCH(QString, wifi);
    QFETCH(QString, eth);

    // The outputs start non-empty, so each row shows that a failed check clears them and a good
    // one overwrites them.
    QString wifiMac = "left from before";
    QString ethMac = "left from before";
    // The first element goes to wifiMac and the second to ethMac, through the two pointers.
    QCOMPARE(macAddressesOf(entry, &wifiMac, &ethMac), valid);
    QCOMPARE(wifiMac, wifi);
    QCOMPARE(ethMac, eth);
}

// QTEST_MAIN creates the application object before running the slots. With widgets linked in, that
// is a QApplication, which MainWindow needs.
QTEST_MAIN(MacListTest)
#include "tst_maclist.moc"
