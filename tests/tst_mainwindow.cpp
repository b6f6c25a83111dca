// The main window as built: widget tree, texts, start-up state, slot table, data
// folders, and the run from start to close with the hidden selector window.

#include "app/mainselectorwindow.h"
#include "support/debuglog.h"
#include "support/mainwindowaccess.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMovie>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

// Checks MainWindow as built against fixed expectations: widgets, layouts, texts, start-up state,
// slot table, data folders and the event-loop run. Most slots build a fresh window inside a
// TestEnvironment.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void widgetTree_data();
    void widgetTree();
    void settingsGrid();
    void layouts();
    void texts_data();
    void texts();
    void comboItems();
    void startupState();
    void tabOrder();
    void slotTable();
    void folders_data();
    void folders();
    void runEndsWhenMainWindowCloses();
    void selectorWindowForm();
};

// Searches all descendants by object name, not only direct children, and returns null when none
// matches.
static QWidget *child(QWidget &window, const QString &name)
{
    return window.findChild<QWidget *>(name);
}

void MainWindowTest::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");

    // One row per named widget: the exact class its meta-object reports and the object name of its
    // parent widget.
    const struct {
        const char *name, *cls, *parent;
    } rows[] = {
        { "centralWidget", "QWidget", "MainWindow" },
        { "settingsBox", "QGroupBox", "centralWidget" },
        { "fileLabel", "QLabel", "settingsBox" },
        { "portLabel", "QLabel", "settingsBox" },
        { "baudBox", "QComboBox", "settingsBox" },
        { "browseBtn", "QPushButton", "settingsBox" },
        { "fileSystemBox", "QComboBox", "settingsBox" },
        { "serialLabel", "QLabel", "settingsBox" },
        { "filePathText", "QLineEdit", "settingsBox" },
        { "fileSystemLabel", "QLabel", "settingsBox" },
        { "serialNumberText", "QLineEdit", "settingsBox" },
        { "label", "QLabel", "settingsBox" },
        { "portBox", "QComboBox", "settingsBox" },
        { "versionBox", "QComboBox", "settingsBox" },
        { "baudrateLabel", "QLabel", "settingsBox" },
        { "reloadBtn", "QPushButton", "settingsBox" },
        { "label_pix", "QLabel", "centralWidget" },
        { "uploadBtn", "QPushButton", "centralWidget" },
        { "groupBox", "QGroupBox", "centralWidget" },
        { "outputText", "QPlainTextEdit", "groupBox" },
        { "openSerialBtn", "QPushButton", "groupBox" },
        { "closeSerialBtn", "QPushButton", "groupBox" },
        { "clearTextBtn", "QPushButton", "groupBox" },
        { "resultPanel", "ResultPanel", "centralWidget" },
        { "jobProgress", "QProgressBar", "resultPanel" },
        { "resultLabel", "QLabel", "resultPanel" },
        { "reasonLabel", "QLabel", "resultPanel" },
        { "menuBar", "QMenuBar", "MainWindow" },
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.name << row.cls << row.parent;
}

void MainWindowTest::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);

    TestEnvironment env;
    MainWindow window;
    QWidget *widget = child(window, name);
    QVERIFY2(widget, qPrintable(name));
    // className is compared exactly, so a subclass would fail. ResultPanel must carry Q_OBJECT for
    // its own name to be reported.
    QCOMPARE(QString(widget->metaObject()->className()), className);
    // parentWidget is checked, not the QObject parent. A widget placed in a layout belongs to the
    // layout's widget, such as settingsBox or groupBox.
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
}

void MainWindowTest::settingsGrid()
{
    TestEnvironment env;
    MainWindow window;
    // The settings grid is found by its object name and must belong to settingsBox.
    auto *grid = window.findChild<QGridLayout *>("gridLayout_3");
    QVERIFY(grid);
    QCOMPARE(grid->parentWidget()->objectName(), QString("settingsBox"));

    // Items in the order they were added, with their cells; column 1 stays empty.
    const QStringList expected = {
        "fileLabel 5 0",
        "portLabel 1 0",
        "baudBox 3 2",
        "browseBtn 5 3",
        "fileSystemBox 2 2",
        "serialLabel 4 0",
        "filePathText 5 2",
        "fileSystemLabel 2 0",
        "serialNumberText 4 2",
        "label 0 0",
        "portBox 1 2",
        "versionBox 0 2",
        "baudrateLabel 3 0",
        "reloadBtn 1 3",
    };
    QStringList cells;
    // Each item must span one cell and have no alignment. Its name, row and column are collected
    // as one string, in insertion order.
    for (int i = 0; i < grid->count(); ++i) {
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(rowSpan, 1);
        QCOMPARE(columnSpan, 1);
        QCOMPARE(int(grid->itemAt(i)->alignment()), 0);
        cells << QString("%1 %2 %3")
                     .arg(grid->itemAt(i)->widget()->objectName())
                     .arg(row)
                     .arg(column);
    }
    QCOMPARE(cells, expected);
}

void MainWindowTest::layouts()
{
    TestEnvironment env;
    MainWindow window;
    // Names each layout item: widgets and nested layouts by object name, spacers by their size
    // hint. A spacer gets a note unless it is Expanding horizontally and Minimum vertically.
    auto itemNames = [](QLayout *layout) {
        QStringList names;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (item->widget())
                names << item->widget()->objectName();
            else if (item->layout())
                names << item->layout()->objectName();
            else if (QSpacerItem *spacer = item->spacerItem()) {
                const bool expanding =
                    spacer->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding &&
                    spacer->sizePolicy().verticalPolicy() == QSizePolicy::Minimum;
                names << QString("spacer %1x%2%3")
                             .arg(spacer->sizeHint().width())
                             .arg(spacer->sizeHint().height())
                             .arg(expanding ? "" : " (wrong policy)");
            }
        }
        return names;
    };
    // Every layout whose margins are checked has 11 px on all four sides.
    const QMargins eleven(11, 11, 11, 11);

    auto *vertical = window.findChild<QVBoxLayout *>("verticalLayout");
    QCOMPARE(vertical->parentWidget()->objectName(), QString("centralWidget"));
    QCOMPARE(itemNames(vertical),
        QStringList({ "settingsBox", "horizontalLayout", "resultPanel", "groupBox" }));
    QCOMPARE(vertical->spacing(), 6);
    QCOMPARE(vertical->contentsMargins(), eleven);

    auto *grid = window.findChild<QGridLayout *>("gridLayout_3");
    QCOMPARE(grid->spacing(), 6);
    QCOMPARE(grid->contentsMargins(), eleven);

    auto *buttons = window.findChild<QHBoxLayout *>("horizontalLayout");
    // The expanding spacer comes first, so it pushes the spinner and the upload button to the
    // right.
    QCOMPARE(itemNames(buttons), QStringList({ "spacer 40x20", "label_pix", "uploadBtn" }));
    QCOMPARE(buttons->spacing(), 6);

    auto *log = window.findChild<QVBoxLayout *>("verticalLayout_2");
    QCOMPARE(log->parentWidget()->objectName(), QString("groupBox"));
    QCOMPARE(itemNames(log), QStringList({ "outputText", "horizontalLayout_2" }));
    QCOMPARE(log->spacing(), 6);
    QCOMPARE(log->contentsMargins(), eleven);

    auto *logButtons = window.findChild<QHBoxLayout *>("horizontalLayout_2");
    // The same kind of spacer pushes the three log buttons to the right.
    QCOMPARE(itemNames(logButtons),
        QStringList({ "spacer 40x20", "openSerialBtn", "closeSerialBtn", "clearTextBtn" }));
    QCOMPARE(logButtons->spacing(), 6);

    QCOMPARE(window.centralWidget()->objectName(), QString("centralWidget"));
    QCOMPARE(window.menuBar()->objectName(), QString("menuBar"));
    // The bar's only menu opens the station.
    QCOMPARE(window.menuBar()->actions().size(), 1);
    QCOMPARE(window.menuBar()->actions().first()->text(), QString("Station"));
    // No status bar exists at all, not even a hidden one.
    QVERIFY(!window.findChild<QStatusBar *>());
    // Taller than the first form's 403x400, so that the Log shows more lines.
    QCOMPARE(window.size(), QSize(560, 720));
    QVERIFY(window.isAnimated());
    QVERIFY(!window.acceptDrops());
}

void MainWindowTest::texts_data()
{
    // Rows pair an object name with the text it shows. "MainWindow" stands for the window's own
    // title.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("window") << "MainWindow"
                            << "Ombrel Tessiworks ZoradEdor v1.5";
    QTest::newRow("settingsBox") << "settingsBox"
                                 << "Settings";
    QTest::newRow("fileLabel") << "fileLabel"
                               << "Firmware:";
    QTest::newRow("portLabel") << "portLabel"
                               << "Port:";
    QTest::newRow("browseBtn") << "browseBtn"
                               << "Browse";
    QTest::newRow("serialLabel") << "serialLabel"
                                 << "SERIAL NO:";
    QTest::newRow("fileSystemLabel") << "fileSystemLabel"
                                     << "Filesystem";
    QTest::newRow("label, trailing blank") << "label"
                                           << "Device ";
    QTest::newRow("baudrateLabel") << "baudrateLabel"
                                   << "Baudrate:";
    QTest::newRow("reloadBtn") << "reloadBtn"
                               << "Reload";
    QTest::newRow("uploadBtn") << "uploadBtn"
                               << "Flash Device";
    QTest::newRow("groupBox") << "groupBox"
                              << "Log";
    QTest::newRow("openSerialBtn") << "openSerialBtn"
                                   << "Open Serial";
    QTest::newRow("closeSerialBtn") << "closeSerialBtn"
                                    << "Close Serial";
    QTest::newRow("clearTextBtn") << "clearTextBtn"
                                  << "Clear";
}

void MainWindowTest::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);

    TestEnvironment env;
    MainWindow window;
    // The text is read by widget kind: the title for the window and group boxes, the text for
    // labels and buttons. Any other kind leaves shown empty and fails.
    QWidget *widget = name == "MainWindow" ? &window : child(window, name);
    QVERIFY(widget);
    QString shown;
    if (widget == &window)
        shown = window.windowTitle();
    else if (auto *box = qobject_cast<QGroupBox *>(widget))
        shown = box->title();
    else if (auto *label = qobject_cast<QLabel *>(widget))
        shown = label->text();
    else if (auto *button = qobject_cast<QPushButton *>(widget))
        shown = button->text();
    QCOMPARE(shown, text);
}

void MainWindowTest::comboItems()
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    // Lists the item texts and adds "(data)" after any item with user data, so an item that
    // carries data fails the comparison.
    auto items = [](QComboBox *box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i) {
            texts << box->itemText(i);
            if (box->itemData(i).isValid())
                texts << "(data)";
        }
        return texts;
    };
    // The form's twelve rates are replaced by the nine the program offers.
    QCOMPARE(items(access.ui()->baudBox),
        QStringList(
            { "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "921600" }));
    // The entries keep this order, with Version 2 first and the deprecated file system last.
    QCOMPARE(items(access.ui()->versionBox), QStringList({ "Version 2", "Version 1" }));
    QCOMPARE(items(access.ui()->fileSystemBox), QStringList({ "LFS", "SFS (deprecated)" }));
}

void MainWindowTest::startupState()
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    Ui::MainWindow *ui = access.ui();

    // The serial buttons and the serial number fields start hidden, and the open button is also
    // disabled.
    QVERIFY(ui->openSerialBtn->isHidden());
    QVERIFY(!ui->openSerialBtn->isEnabled());
    QVERIFY(ui->closeSerialBtn->isHidden());
    QVERIFY(ui->serialLabel->isHidden());
    QVERIFY(ui->serialNumberText->isHidden());
    QVERIFY(ui->label_pix->isHidden());
    QVERIFY(!ui->filePathText->isEnabled());
    QVERIFY(ui->outputText->isReadOnly());
    QVERIFY(ui->uploadBtn->isEnabled());

    // The fastest rate, Version 2 and LFS are selected at start.
    QCOMPARE(ui->baudBox->currentText(), QString("921600"));
    QCOMPARE(ui->versionBox->currentText(), QString("Version 2"));
    QCOMPARE(ui->fileSystemBox->currentText(), QString("LFS"));

    // The busy animation runs while its label is hidden.
    QVERIFY(ui->label_pix->movie());
    QCOMPARE(ui->label_pix->movie()->scaledSize(), QSize(20, 20));
    // The spinner file is found relative to the working directory, so running from another folder
    // changes the path.
    QCOMPARE(ui->label_pix->movie()->fileName(), QDir::currentPath() + "/pictures/spinner.gif");

    // The window's state starts idle: no processes, no firmware file, no tool arguments, and no
    // retries.
    QCOMPARE(access.device_version(), 2);
    QCOMPARE(access.lfs_selected(), false);
    QCOMPARE(access.retry_count(), 0);
    QCOMPARE(access.upload_running(), false);
    QVERIFY(!access.flash_process());
    QVERIFY(!access.fs_process());
    QVERIFY(access.firmware_file().isEmpty());
    QVERIFY(access.tool_args().isEmpty());
    QVERIFY(access.serial());
    QVERIFY(!access.serial()->isOpen());
    // The serial port is owned by the window, so it is deleted with it.
    QCOMPARE(access.serial()->parent(), &window);

    // Only "Flash Device" carries a style sheet: amber text on dark blue.
    QCOMPARE(ui->uploadBtn->styleSheet(),
        QString("background-color: rgb(30, 52, 93);\ncolor: rgb(254, 193, 13);"));
    // Every other widget in the tree has an empty style sheet.
    const auto widgets = window.findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (widget != ui->uploadBtn)
            QVERIFY2(widget->styleSheet().isEmpty(), qPrintable(widget->objectName()));
    }

    // The program's identity, set by the window.
    QCOMPARE(QCoreApplication::organizationName(), QString("ombreltessiworks.com"));
    QCOMPARE(QCoreApplication::organizationDomain(), QString("ombreltessiworks.com"));
    QCOMPARE(QCoreApplication::applicationName(), QString("ZoradEdor"));

    // "Clear" empties the console pane.
    ui->outputText->appendPlainText("something");
    ui->clearTextBtn->click();
    QVERIFY(ui->outputText->toPlainText().isEmpty());
}

void MainWindowTest::tabOrder()
{
    TestEnvironment env;
    MainWindow window;
    const QStringList chain = { "filePathText", "portBox", "browseBtn", "reloadBtn",
        "serialNumberText", "uploadBtn", "outputText", "openSerialBtn", "closeSerialBtn",
        "clearTextBtn" };
    // Checks each neighbour pair along the chain from filePathText to clearTextBtn.
    for (int i = 0; i + 1 < chain.size(); ++i) {
        QWidget *from = child(window, chain[i]);
        QWidget *to = child(window, chain[i + 1]);
        // Widgets that take no focus (labels, viewports) may sit between in the chain.
        QWidget *next = from->nextInFocusChain();
        // Focus chains are circular and contain focusable widgets, so this walk ends.
        while (next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        QCOMPARE(next->objectName(), to->objectName());
    }
}

void MainWindowTest::slotTable()
{
    // Uses the static meta-object, so no window is built.
    const QMetaObject &meta = MainWindow::staticMetaObject;
    QCOMPARE(QString(meta.className()), QString("MainWindow"));
    // MainWindow itself declares exactly 13 methods and no properties or class info of its own.
    // Any added signal, slot or invokable changes this count.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 13);
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.classInfoCount(), 0);

    const struct {
        const char *signature, *result, *parameters;
    } table[] = {
        { "loadPorts()", "void", "" },
        { "browseFile()", "void", "" },
        { "doUpload()", "void", "" },
        { "closeSerialPort()", "void", "" },
        { "openSerialPort()", "void", "" },
        { "readData()", "void", "" },
        { "delay()", "void", "" },
        { "uploadSpiff(int,QProcess::ExitStatus)", "void", "exitCode,exitStatus" },
        { "downloadMacList()", "bool", "" },
        { "getMacFromFile(QString)", "QJsonObject", "dev_id" },
        { "DeleteDirFiles(QString)", "void", "path" },
        { "changeVersion(int)", "void", "index" },
        { "changeFileSystem(int)", "void", "index" },
    };
    // moc lists the slots in declaration order, so the table also fixes the order in which they
    // are declared.
    for (int i = 0; i < 13; ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.methodSignature(), QByteArray(table[i].signature));
        QCOMPARE(QByteArray(method.typeName()), QByteArray(table[i].result));
        // The parameter names are fixed too, not only the types.
        QCOMPARE(method.parameterNames().join(','), QByteArray(table[i].parameters));
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        // Every entry must be a private slot.
        QCOMPARE(method.access(), QMetaMethod::Private);
    }
}

void MainWindowTest::folders_data()
{
    QTest::addColumn<QString>("situation");
    // expectedLog holds every log line that mentions temp_folder, in order.
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<bool>("foldersExist");

    QTest::newRow("first start") << "fresh" << QStringList({ "Creating temp_folder" }) << true;
    // When the data folder already exists, the temp folder is still made, but no line is logged.
    QTest::newRow("data folder present, temp missing")
        << "data folder present" << QStringList() << true;
    // A fresh account has no generic data folder yet: it is made with its parents.
    QTest::newRow("fresh account without the data folder's parent")
        << "no parent" << QStringList({ "Creating temp_folder" }) << true;
    // A file standing where a parent folder should be makes creation fail. The error line follows
    // the attempt, and the folders stay missing.
    QTest::newRow("data folder cannot be created")
        << "parent is a file"
        << QStringList({ "Creating temp_folder", "ERROR: Creating temp_folder" }) << false;
}

void MainWindowTest::folders()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, expectedLog);
    QFETCH(bool, foldersExist);

    TestEnvironment env;
    QString dataHome = env.dataHome();
    if (situation == "data folder present")
        QVERIFY(QDir().mkpath(env.dataFolder()));
    // XDG_DATA_HOME moves the generic data location. It is set before the window is built, because
    // the window reads its paths when it is constructed.
    if (situation == "no parent") {
        dataHome = env.root() + "/missing/share";
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    }
    if (situation == "parent is a file") {
        QFile blocker(env.root() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        dataHome = env.root() + "/blocker/share";
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    }
    // The data folder is a fixed subfolder of the data home.
    const QString dataFolder = dataHome + "/ombrelKesto";

    DebugLog log;
    MainWindow window;
    MainWindowAccess access(window);

    // The base path is the data home itself, and the temp folder and the list copy sit inside the
    // data folder.
    QCOMPARE(access.base_path(), dataHome);
    QCOMPARE(access.data_folder(), dataFolder);
    QCOMPARE(access.temp_path(), dataFolder + "/temp");
    QCOMPARE(access.maclist_path(), dataFolder + "/maclist.json");

    QStringList folderLines;
    for (const QString &line : log.lines()) {
        if (line.contains("temp_folder"))
            folderLines << line;
    }
    QCOMPARE(folderLines, expectedLog);
    QVERIFY(log.contains("Starting app"));
    QVERIFY(log.contains("base_path: " + dataHome));
    QVERIFY(log.contains(QDir::currentPath() + "/pictures/spinner.gif"));

    QCOMPARE(QFileInfo(dataFolder).isDir(), foldersExist);
    QCOMPARE(QFileInfo(dataFolder + "/temp").isDir(), foldersExist);
    // Starting up does not create the MAC list copy.
    QVERIFY(!QFileInfo::exists(access.maclist_path()));

    // The window opens in every case.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

void MainWindowTest::runEndsWhenMainWindowCloses()
{
    TestEnvironment env;

    // The same objects, in the same order, as the program's entry.
    MainWindow window;
    MainSelectorWindow selector;

    // Records whether the selector ever gets a Show event, even for a moment.
    struct ShowWatcher : QObject {
        bool shown = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                shown = true;
            return false;
        }
    } watcher;
    selector.installEventFilter(&watcher);

    window.show();
    // Closes the window from inside the event loop after 200 ms. Closing the last visible window
    // makes exec return 0.
    QTimer::singleShot(200, &window, [&] {
        QVERIFY(window.isVisible());
        window.close();
    });
    // Ends the loop with 99 if it keeps running, so the comparison fails instead of hanging.
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QApplication::exec(), 0);

    QVERIFY(!watcher.shown);
    QVERIFY(!selector.isVisible());
    // Besides the closed window, no top-level widget may be left visible.
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY2(!top->isVisible() || top == &window, qPrintable(top->objectName()));
}

void MainWindowTest::selectorWindowForm()
{
    // The selector form is checked alone, with no main window and no TestEnvironment.
    MainSelectorWindow selector;
    QCOMPARE(selector.objectName(), QString("MainSelectorWindow"));
    QCOMPARE(selector.windowTitle(), QString("MainWindow"));
    QCOMPARE(selector.size(), QSize(403, 400));

    // A pointSize of -1 marks a widget that must keep the application's default font for its
    // class.
    const struct {
        const char *name, *text;
        QRect geometry;
        int pointSize;
    } widgets[] = {
        { "loraButton", "LORA", QRect(50, 160, 121, 81), 12 },
        { "usbButton", "USB", QRect(220, 160, 121, 81), 12 },
        { "label", "DEVICE TYPE", QRect(110, 70, 221, 41), 22 },
        { "label_2", "Ombrel Tessiworks ", QRect(300, 330, 91, 20), -1 },
    };
    for (const auto &expected : widgets) {
        QWidget *widget = selector.findChild<QWidget *>(expected.name);
        QVERIFY2(widget, expected.name);
        QCOMPARE(widget->parentWidget(), selector.centralWidget());
        QCOMPARE(widget->geometry(), expected.geometry);
        // Each listed widget is either a label or a push button, and the text is read from
        // whichever it is.
        const QString text = qobject_cast<QLabel *>(widget)
            ? qobject_cast<QLabel *>(widget)->text()
            : qobject_cast<QPushButton *>(widget)->text();
        QCOMPARE(text, QString(expected.text));
        if (expected.pointSize > 0)
            QCOMPARE(widget->font().pointSize(), expected.pointSize);
        else
            QCOMPARE(widget->font(), QApplication::font(widget));
    }
    QCOMPARE(selector.centralWidget()->objectName(), QString("centralwidget"));
    // There is no layout; the widgets rely on the fixed geometries compared above.
    QVERIFY(!selector.centralWidget()->layout());
    QCOMPARE(selector.menuBar()->objectName(), QString("menubar"));
    QCOMPARE(selector.statusBar()->objectName(), QString("statusbar"));
    auto *menu = selector.findChild<QMenu *>("menuSelect_Device_Type");
    QVERIFY(menu);
    QCOMPARE(menu->title(), QString("Select Device Type"));
    // The menu holds no actions, and it is the bar's only entry.
    QVERIFY(menu->actions().isEmpty());
    QCOMPARE(selector.menuBar()->actions(), QList<QAction *>({ menu->menuAction() }));
}

// QTEST_MAIN creates the QApplication that the windows and QApplication::exec need.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
