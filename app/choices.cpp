#include "app/mainwindow.h"
#include "ui_mainwindow.h"

#include "session/benchsession.h"
#include "ui/resultpanel.h"
#include "ui/serialports.h"
#include "ui/settingskeys.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

void MainWindow::loadPorts()
{
    ui->portBox->clear();
    const QList<StationPort> ports = listSerialPorts();
    for (const StationPort &port : ports)
        ui->portBox->addItem(port.name, port.data);
}

void MainWindow::browseFile()
{
    // The dialog opens in the folder of the last pack.
    const QString folder =
        firmware_file.isEmpty() ? QString() : QFileInfo(firmware_file).absolutePath();
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Load Firmware"), folder, tr("Firmware (*.bin)"));
    if (path.isEmpty())
        return;
    firmware_file = path;
    ui->filePathText->setText(path);
    // The full path, scrolled so that the file name is in view.
    ui->filePathText->setCursorPosition(path.size());
    QSettings().setValue(Settings::FileKey, path);
    checkChosenPack();
}

// A broken pack is found when it is chosen, before any device is plugged: the result panel
// shows its summary or its problems for the road now chosen. A job still checks on its own.
void MainWindow::checkChosenPack()
{
    if (firmware_file.isEmpty() || (job && job->isRunning()))
        return;
    updateBenchSettings();
    result_panel->showPackCheck(session->checkPack(benchChoices()));
}

// The bench as it was left: pack, generation, filesystem, port (by name first), baud and
// the window's place. Then the writers that keep the store up to date are connected.
void MainWindow::restoreBench()
{
    QSettings settings;
    bench_locked = Settings::isLocked(settings.value(Settings::LockedKey));

    const QString pack = settings.value(Settings::FileKey).toString();
    // A locked bench keeps its stored pack even when it has gone: the job says so.
    if (!pack.isEmpty() && (bench_locked || QFileInfo::exists(pack))) {
        firmware_file = pack;
        ui->filePathText->setText(pack);
        ui->filePathText->setCursorPosition(pack.size());
    }

    // The two boxes move each other: the generation decides, as in the station.
    if (settings.contains(Settings::VersionKey) || settings.contains(Settings::FileSystemKey))
        ui->versionBox->setCurrentIndex(Settings::storedGeneration(settings) == 1 ? 1 : 0);

    selectStoredPort();
    // A locked bench, whose rate cannot be chosen here, flashes at no rate but the one its
    // engineer stored: a stored value that is no position of the list starts no job.
    if (settings.contains(Settings::BaudKey)) {
        const int baud = Settings::storedBaudIndex(settings.value(Settings::BaudKey));
        if (!bench_locked)
            ui->baudBox->setCurrentIndex(settings.value(Settings::BaudKey).toInt());
        else if (baud >= 0)
            ui->baudBox->setCurrentIndex(baud);
        else
            bench_refusal = tr("This locked bench's stored baud rate (\"%1\") is not one of the "
                               "offered rates: no device is flashed until the bench engineer "
                               "sets it again.")
                                .arg(settings.value(Settings::BaudKey).toString());
    }

    if (settings.contains(Settings::GeometryKey))
        restoreGeometry(settings.value(Settings::GeometryKey).toByteArray());

    if (bench_locked) {
        setWindowTitle(windowTitle() + tr(" (locked bench)"));
        applyBenchLock();
    }

    connect(
        ui->portBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
            QSettings store;
            store.setValue(Settings::PortKey, index);
            // An emptied list has no name to remember.
            if (index >= 0)
                store.setValue(Settings::PortNameKey, ui->portBox->itemText(index));
        });
    connect(ui->baudBox, QOverload<int>::of(&QComboBox::currentIndexChanged),
        [](int index) { QSettings().setValue(Settings::BaudKey, index); });
    connect(ui->versionBox, QOverload<int>::of(&QComboBox::currentIndexChanged),
        [](int index) { QSettings().setValue(Settings::VersionKey, index == 1 ? 1 : 2); });
    connect(ui->fileSystemBox, QOverload<int>::of(&QComboBox::currentIndexChanged),
        [](int index) { QSettings().setValue(Settings::FileSystemKey, index); });

    // The road decides what the pack must hold: it is checked again when the road changes.
    checkChosenPack();
    connect(
        ui->fileSystemBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this] { checkChosenPack(); }, Qt::QueuedConnection);
}

// The port stored by name when the list holds it, else the stored position.
void MainWindow::selectStoredPort()
{
    QSettings settings;
    const int byName = ui->portBox->findText(settings.value(Settings::PortNameKey).toString());
    if (settings.contains(Settings::PortNameKey) && byName >= 0)
        ui->portBox->setCurrentIndex(byName);
    else if (settings.contains(Settings::PortKey))
        ui->portBox->setCurrentIndex(settings.value(Settings::PortKey).toInt());
}

void MainWindow::applyBenchLock()
{
    if (!bench_locked)
        return;
    ui->browseBtn->setEnabled(false);
    ui->versionBox->setEnabled(false);
    ui->fileSystemBox->setEnabled(false);
    ui->baudBox->setEnabled(false);
}

void MainWindow::changeVersion(int index)
{
    if (index == 0) {
        ui->serialLabel->hide();
        ui->serialNumberText->hide();
        ui->fileSystemBox->setCurrentIndex(0);
        device_version = 2;
    } else {
        ui->serialLabel->show();
        ui->serialNumberText->show();
        ui->fileSystemBox->setCurrentIndex(1);
        device_version = 1;
    }
}

void MainWindow::changeFileSystem(int index)
{
    if (index == 0) {
        qDebug().noquote() << "FS index: " + QString::number(index);
        ui->versionBox->setCurrentIndex(0);
        device_version = 2;
    } else {
        ui->versionBox->setCurrentIndex(1);
    }
}

void MainWindow::delay()
{
    // A monotonic deadline: a wall-clock end time would end the wait early around
    // midnight or when the system clock is set.
    const QDeadlineTimer end(fs_wait_ms);
    while (!end.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}
