#ifndef BENCHPACK_H
#define BENCHPACK_H

// A firmware pack of realistic size and content for the benchmarks.

#include "support/packbuilder.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

inline QByteArray randomBytes(QRandomGenerator &random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Text shaped like the web pages, scripts and settings of a device's filesystem: it
// compresses about as well as the real thing.
inline QByteArray sourceText(QRandomGenerator &random, int size)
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
inline PackFigures buildPack(const QString &path)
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
        std::fprintf(stderr, "bench: cannot write the pack %s\n", qPrintable(path));
        std::exit(2);
    }
    return figures;
}

} // namespace

#endif // BENCHPACK_H
