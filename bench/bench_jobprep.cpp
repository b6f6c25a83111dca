// Job preparation: the time from the click on "Flash Device" (Version 2, LittleFS: no
// network, no image tool) to the start of the pack's flash tool, for a pack of realistic
// size and content, against copying the same pack and unpacking it with `unzip -q`.
//
// The flash tool counts as started when its QProcess reports started(): the child has
// exec'd the tool (Qt learns it from the start-up pipe closing on exec) and the window's
// event loop has delivered the signal. That is the moment the tool begins to run, after
// every step of the preparation, and it needs nothing from the tool itself.
//
//   bench_jobprep [repetitions]

#include "benchstats.h"

#include "flash/pack.h"
#include "support/mainwindowaccess.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include <JlCompress.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr double Target = 1.3;

QByteArray randomBytes(QRandomGenerator &random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Text shaped like the web pages, scripts and settings of a device's filesystem: it
// compresses about as well as the real thing.
QByteArray sourceText(QRandomGenerator &random, int size)
{
    static const char *const words[] = { "function", "var", "return", "document", "getElementById",
        "innerHTML", "addEventListener", "click", "value", "class=\"row\"", "<div>", "</div>",
        "<span>", "</span>", "<input type=\"text\"",
        "name=", "id=", "style=", "width:", "height:", "margin:", "padding:", "0px;", "10px;", "{",
        "}", "(", ");", "if", "else", "for", "settings", "wifi", "ssid", "password", "interval",
        "sensor", "temperature", "humidity", "report", "mqtt", "server", "port", "true", "false",
        "null", "json", "fetch('/api/", "then(r => r.json())", "=>", "const", "let", "label",
        "button", "submit", "form", "table", "tr", "td", "color:#3a3a3a;", "font-size:14px;" };
    const int count = int(sizeof(words) / sizeof(words[0]));
    QByteArray text;
    text.reserve(size + 64);
    int column = 0;
    while (text.size() < size) {
        const QByteArray word = words[random.bounded(count)];
        text += word;
        column += word.size() + 1;
        if (column > 60 + random.bounded(40)) {
            text += '\n';
            column = 0;
        } else {
            text += ' ';
        }
        if (random.bounded(50) == 0)
            text += QByteArray::number(random.bounded(100000)) + ' ';
    }
    text.truncate(size);
    return text;
}

struct PackFigures {
    qint64 contentBytes = 0;
    int entries = 0;
};

// A pack like the maker's: an 8 MB flash tool, the two image tools, a 1.5 MB
// application, the small images, a ready-made 1.4 MB LittleFS image and a 1.4 MB
// filesystem source folder of a few hundred small text files. The flash tool is a
// script that exits at once, followed by its random "binary" bytes.
PackFigures buildPack(const QString &path)
{
    QRandomGenerator random(20240607);
    PackFigures figures;
    PackBuilder pack;
    auto add = [&](const QString &name, const QByteArray &content, int mode = 0644) {
        pack.addFile(name, content, mode);
        figures.contentBytes += content.size();
        ++figures.entries;
    };

    add("kesto.conf", QJsonDocument(PackBuilder::typicalKestoConf()).toJson());
    add("uploadtool.exe", "#!/bin/sh\nexit 0\n" + randomBytes(random, 8 * 1024 * 1024), 0755);
    add("mkspiffs.exe", "#!/bin/sh\nexit 0\n" + randomBytes(random, 1024 * 1024), 0755);
    add("mklittlefs.exe", "#!/bin/sh\nexit 0\n" + randomBytes(random, 1300 * 1024), 0755);
    add("sketch.bin", randomBytes(random, 1536 * 1024));
    add("boot_app0.bin", randomBytes(random, 8 * 1024));
    add("bootloader_dio_40m.bin", randomBytes(random, 26 * 1024));
    add("partitions.bin", randomBytes(random, 3 * 1024));

    // The filesystem source: about 1.4 MB in about 350 files over a few folders.
    const QByteArray identity = QJsonDocument(PackBuilder::typicalStaticConfig()).toJson();
    pack.addFolder("spiff/");
    add("spiff/static_config.json", identity);
    pack.addFolder("spiff/conf/");
    add("spiff/conf/static_config.json", identity);
    const QStringList folders = { "spiff/www/", "spiff/www/js/", "spiff/www/css/",
        "spiff/www/lang/", "spiff/conf/", "spiff/data/" };
    for (const QString &folder : folders) {
        if (folder != "spiff/conf/")
            pack.addFolder(folder);
    }
    QByteArray sources;
    const qint64 sourceBytes = 1400 * 1024;
    for (int n = 0; sources.size() < sourceBytes; ++n) {
        const QByteArray text = sourceText(random, 1000 + random.bounded(7200));
        sources += text;
        add(folders[n % folders.size()] + QString("file%1.txt").arg(n, 3, 10, QChar('0')), text);
    }
    // The ready-made image holds the same sources, the rest of the partition erased.
    QByteArray image = sources.left(1441792);
    image.append(QByteArray(1441792 - image.size(), char(0xff)));
    add("spiffs.bin", image);

    if (!pack.write(path)) {
        std::fprintf(stderr, "bench_jobprep: cannot write the pack %s\n", qPrintable(path));
        std::exit(2);
    }
    return figures;
}

// Runs a command as a child process and waits for it, with as little around it as
// posix_spawn allows. Returns its exit code, or -1.
int run(const QStringList &command)
{
    QList<QByteArray> words;
    for (const QString &word : command)
        words << QFile::encodeName(word);
    QVector<char *> argv;
    for (QByteArray &word : words)
        argv << word.data();
    argv << nullptr;
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

double msSince(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e6;
}

void fail(const char *what)
{
    std::fprintf(stderr, "bench_jobprep: %s\n", what);
    std::exit(1);
}

struct JobTimes {
    double clickReturned; // doUpload has returned: the tool has been started
    double toolStarted; // the tool's QProcess reports started()
};

// One click on "Flash Device", timed, then waits for the job to end.
JobTimes flashOnce(MainWindowAccess &access)
{
    JobTimes times{ -1, -1 };
    QElapsedTimer clock;
    clock.start();
    access.ui()->uploadBtn->click();
    times.clickReturned = msSince(clock);

    QProcess *tool = access.flash_process();
    if (!tool)
        fail("the job did not start the flash tool");
    if (tool->state() == QProcess::Running) {
        times.toolStarted = times.clickReturned;
    } else {
        QEventLoop loop;
        QObject::connect(tool, &QProcess::started, &loop, [&] {
            times.toolStarted = msSince(clock);
            loop.quit();
        });
        QObject::connect(tool, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (times.toolStarted < 0)
        fail("the flash tool did not start");
    if (!QTest::qWaitFor([&] { return !access.job_running(); }, 30000))
        fail("the job did not end");
    if (!access.console().contains("UPLOAD Finished Successfully!"))
        fail(qPrintable("the job did not succeed:\n" + access.console()));
    return times;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's diagnostics would mix with the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg &&
            !text.contains("does not support propagateSizeHints"))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? qMax(1, atoi(argv[1])) : 9;

    TestEnvironment env;
    const QString packPath = env.root() + "/firmware.bin";
    const PackFigures pack = buildPack(packPath);
    const qint64 packBytes = QFileInfo(packPath).size();

    MainWindow window;
    MainWindowAccess access(window);
    window.show();
    access.ui()->portBox->clear();
    access.ui()->portBox->addItem("ttyUSB0", "/dev/ttyUSB0");
    access.ui()->versionBox->setCurrentIndex(0); // Version 2, LittleFS
    access.firmware_file() = packPath;
    access.fs_wait_ms() = 10;
    const QString workFolder = access.temp_path();

    const QString baselineFolder = env.root() + "/unzip";
    const QString stepFolder = env.root() + "/steps";

    std::printf("Job preparation: click on \"Flash Device\" (Version 2, LittleFS) to the flash "
                "tool's QProcess::started\n");
    std::printf("  pack: %.1f MB of content in %d entries, %.1f MB as ZIP; %d repetitions\n",
        pack.contentBytes / 1e6, pack.entries, packBytes / 1e6, repetitions);

    // One job first, so that the first repetition does not pay for the first use of the
    // program's code paths and the page cache holds the pack.
    flashOnce(access);

    QVector<double> cold, coldClick, warm, warmClick, baseline;
    QVector<double> copyStep, extractStep, unpackStep, deleteStep, cpStep, unzipStep;
    for (int n = 0; n < repetitions; ++n) {
        // The baseline: a copy of the pack and `unzip -q` of it, into an empty folder.
        QDir(baselineFolder).removeRecursively();
        QDir().mkpath(baselineFolder);
        QElapsedTimer clock;
        clock.start();
        if (run({ "cp", packPath, baselineFolder + "/pack.zip" }) != 0)
            fail("cp failed");
        const double copied = msSince(clock);
        if (run({ "unzip", "-q", baselineFolder + "/pack.zip", "-d", baselineFolder + "/pack" }) !=
            0)
            fail("unzip failed");
        baseline << msSince(clock);
        cpStep << copied;
        unzipStep << baseline.last() - copied;

        // The job into an empty work folder, like the baseline.
        access.DeleteDirFiles(workFolder);
        JobTimes times = flashOnce(access);
        cold << times.toolStarted;
        coldClick << times.clickReturned;

        // The next job, as on a bench: the previous job's pack is still in the work folder.
        times = flashOnce(access);
        warm << times.toolStarted;
        warmClick << times.clickReturned;

        // The steps on their own, to show where the time goes.
        clock.restart();
        access.DeleteDirFiles(workFolder);
        deleteStep << msSince(clock);
        QDir(stepFolder).removeRecursively();
        QDir().mkpath(stepFolder);
        clock.restart();
        if (!QFile::copy(packPath, stepFolder + "/pack.zip"))
            fail("QFile::copy failed");
        copyStep << msSince(clock);
        clock.restart();
        if (JlCompress::extractDir(stepFolder + "/pack.zip", stepFolder + "/pack").isEmpty())
            fail("JlCompress::extractDir failed");
        extractStep << msSince(clock);
        clock.restart();
        if (!unpackPack(packPath, stepFolder))
            fail("unpackPack failed");
        unpackStep << msSince(clock);
    }

    const double base = Bench::median(baseline);
    auto row = [&](const char *name, const QVector<double> &values, bool withRatio) {
        std::printf("  %-46s median %7.1f ms  (min %7.1f, max %7.1f)", name, Bench::median(values),
            Bench::minimum(values), Bench::maximum(values));
        if (withRatio)
            std::printf("  ratio %.2f", Bench::median(values) / base);
        std::printf("\n");
    };
    row("baseline: cp + unzip -q", baseline, false);
    row("job, empty work folder: tool started", cold, true);
    row("job, empty work folder: click returned", coldClick, false);
    row("job, previous pack in work folder: started", warm, true);
    row("job, previous pack in work folder: click ret.", warmClick, false);
    std::printf("  steps on their own:\n");
    row("  cp of the pack (baseline)", cpStep, false);
    row("  unzip -q (baseline)", unzipStep, false);
    row("  DeleteDirFiles of the previous job's pack", deleteStep, false);
    row("  QFile::copy of the pack", copyStep, false);
    row("  JlCompress::extractDir", extractStep, false);
    row("  unpackPack (remove, copy, check, extract)", unpackStep, false);

    const double coldRatio = Bench::median(cold) / base;
    const double warmRatio = Bench::median(warm) / base;
    std::printf("RESULT jobprep: %.2f times cp + unzip -q (empty work folder; target <= %.1f) %s\n",
        coldRatio, Target, Bench::verdict(coldRatio <= Target));
    std::printf("RESULT jobprep: %.2f times cp + unzip -q (previous pack in the work folder, "
                "which the job removes first; target <= %.1f) %s\n",
        warmRatio, Target, Bench::verdict(warmRatio <= Target));
    return 0;
}
