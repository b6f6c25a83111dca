#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "app/stationwindow.h"
#include "flash/interruptwatcher.h"
#include "session/benchsession.h"
#include "ui/settingskeys.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMovie>
#include <QSettings>
#include <QStandardPaths>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);

    // The busy animation is read from the working directory, not from the
    // executable's folder. The movie has no owner and lives as long as the process.
    const QString spinnerPath = QDir::currentPath() + "/pictures/spinner.gif";
    qDebug().noquote() << spinnerPath;
    QMovie *spinner = new QMovie(spinnerPath);
    spinner->setScaledSize(QSize(20, 20));
    ui->label_pix->setMovie(spinner);
    spinner->start();
    ui->label_pix->hide();

    qDebug() << "Starting app";

    serial = new QSerialPort(this);

    ui->baudBox->clear();
    ui->baudBox->addItems(Settings::BaudRates);
    // A first start offers the fastest rate: a job at 115200 takes several times as long.
    ui->baudBox->setCurrentIndex(Settings::BaudRates.indexOf(Settings::DefaultBaud));

    ui->filePathText->setDisabled(true);
    ui->closeSerialBtn->hide();
    ui->outputText->setReadOnly(true);
    // A read-only pane has nothing to undo; the history would only hold tool output twice.
    ui->outputText->setUndoRedoEnabled(false);
    ui->openSerialBtn->hide();
    ui->serialLabel->hide();
    ui->serialNumberText->hide();
    // Several devices at once, in a window of their own.
    ui->menuBar->addMenu(tr("Station"))->addAction(tr("Open station\u2026"), this, [this] {
        openStation();
    });

    base_path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    maclist_path = base_path + "/ombrelKesto/maclist.json";
    data_folder = base_path + "/ombrelKesto";
    temp_path = data_folder + "/temp";
    qDebug().noquote() << "base_path:" << base_path;
    job_log_path = data_folder + "/logs/jobs.jsonl";

    if (!QFileInfo::exists(data_folder)) {
        qDebug() << "Creating temp_folder";
        // A fresh account may have no generic data folder yet: its parents are made too.
        QDir().mkpath(data_folder);
        if (!QFileInfo::exists(data_folder))
            qDebug() << "ERROR: Creating temp_folder";
    }
    if (QFileInfo::exists(data_folder) && !QFileInfo::exists(temp_path))
        QDir().mkdir(temp_path);

    session = new BenchSession(DataFolder(data_folder), BenchSettings(), this);

    loadPorts();
    firmware_file = QString();

    connect(ui->reloadBtn, &QPushButton::clicked, this, &MainWindow::loadPorts);
    connect(ui->browseBtn, &QPushButton::clicked, this, &MainWindow::browseFile);
    connect(ui->uploadBtn, &QPushButton::clicked, this, &MainWindow::doUpload);
    connect(serial, &QSerialPort::errorOccurred, this, &MainWindow::handleSerialError);
    connect(serial, &QSerialPort::readyRead, this, &MainWindow::readData);
    connect(ui->openSerialBtn, &QPushButton::clicked, this, &MainWindow::openSerialPort);
    connect(ui->closeSerialBtn, &QPushButton::clicked, this, &MainWindow::closeSerialPort);

    connect(ui->versionBox, SIGNAL(currentIndexChanged(int)), this, SLOT(changeVersion(int)));
    connect(ui->fileSystemBox, SIGNAL(currentIndexChanged(int)), this, SLOT(changeFileSystem(int)));

    Settings::setApplicationIdentity();

    result_panel = new ResultPanel(ui->centralWidget);
    result_panel->setObjectName(QStringLiteral("resultPanel"));
    ui->verticalLayout->insertWidget(2, result_panel);

    // A scanner ends the serial number with Enter: it starts the job as the button would.
    connect(ui->serialNumberText, &QLineEdit::returnPressed, this, [this] {
        if (device_version == 1 && !job_running)
            doUpload();
    });

    // Restored before the store's writers are connected, so that starting writes nothing.
    restoreBench();
    setUpKeys();
}

MainWindow::~MainWindow()
{
    // No tool may go on writing to a device after the window has gone.
    stopJob(QStringLiteral("window closed"));
    delete ui;
}

void MainWindow::stopJobsOnInterrupts()
{
    // The interrupt may come while a box waits for the operator, in the middle of a job's
    // own call: the event loops are left first, every one of them, and the jobs are stopped
    // once the program is back in its main loop, about to quit.
    auto interrupt = std::make_shared<QString>();
    interrupt_watcher = std::make_unique<InterruptWatcher>([interrupt](const QString &name) {
        if (!interrupt->isEmpty())
            return;
        qWarning().noquote() << "Interrupted (" + name + "): every job is stopped.";
        *interrupt = name;
        QCoreApplication::quit();
    });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this, interrupt] {
        if (interrupt->isEmpty())
            return;
        if (auto *station = qobject_cast<StationWindow *>(station_window.data()))
            station->stopJobs(QStringLiteral("station closed (%1)").arg(*interrupt));
        stopJob(QStringLiteral("window closed (%1)").arg(*interrupt));
    });
}
