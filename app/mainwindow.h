#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "flash/flashjob.h"
#include "session/benchchoices.h"
#include "session/readiness.h"
#include "ui/resultpanel.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <memory>

class InterruptWatcher;

namespace Ui {
class MainWindow;
}
class BenchSession;

// The program's only visible window and its controller. Its method bodies live in app/:
// mainwindow.cpp (construction), choices.cpp (port, baud, generation, pack, settings),
// jobadapter.cpp and jobslots.cpp (the flash job), serialmonitor.cpp (the monitor) and
// stationwindow.cpp (opening the station).
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow();

    // Shows the station window, opening it when it is not open (app/stationwindow.cpp).
    QMainWindow *openStation();

    // From now on SIGTERM, SIGHUP and SIGINT (on Windows the console's Ctrl+C, Ctrl+Break and
    // close) end the program as closing its windows does: every job, the station's too, is
    // stopped with its tools and leaves its "stopped" record; then the event loop quits.
    void stopJobsOnInterrupts();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void loadPorts();
    void browseFile();
    void doUpload();
    void closeSerialPort();
    void openSerialPort();
    void readData();
    void delay();
    void uploadSpiff(int exitCode, QProcess::ExitStatus exitStatus);
    bool downloadMacList();
    QJsonObject getMacFromFile(QString dev_id);
    void DeleteDirFiles(QString path);
    void changeVersion(int index);
    void changeFileSystem(int index);

private:
    // serial/monitor.cpp
    void handleSerialError(QSerialPort::SerialPortError error);

    // app/jobslots.cpp
    void setControlsDisabled(bool disabled);

    // app/mainkeys.cpp: F5 flashes, Esc asks and then cancels the running job.
    void setUpKeys();
    void askToCancel();

    // ui/choices.cpp: a bench that stays set up between starts.
    void restoreBench();
    void selectStoredPort();
    // A locked bench keeps pack, generation, filesystem and baud as stored.
    void applyBenchLock();
    void checkChosenPack();

    // app/jobadapter.cpp: the window drives a FlashJob and shows what it reports.
    void updateBenchSettings();
    BenchChoices benchChoices() const;
    void refuseJob(const Readiness &refusal);
    FlashJob *newJob(const BenchChoices &choices, Readiness *refusal);
    void jobPhaseChanged(FlashJob::Phase phase);
    void jobFinished(const FlashJob::Result &result);
    void stopJob(const QString &why);
    // "Flash Device", or what a click does while it would cancel the job.
    void updateFlashButton();

    Ui::MainWindow *ui;
    QPointer<QMainWindow> station_window;
    QSerialPort *serial = nullptr;
    QString base_path;
    QString temp_path;
    QString data_folder;
    QString firmware_file;
    QString maclist_path;
    QStringList tool_args;
    bool lfs_selected = false;
    int device_version = 2;
    int retry_count = 0;
    bool upload_running = false;
    QProcess *fs_process = nullptr;
    QProcess *flash_process = nullptr;

    // A flash job is under way, from the click until its end, in any phase.
    bool job_running = false;
    // uploadSpiff is in its two-second wait before a filesystem attempt.
    bool fs_waiting = false;
    // Time limits of the job's steps; tests shorten them.
    int image_tool_timeout_ms = 30000;
    int mac_download_timeout_ms = 30000;
    // The wait before each filesystem attempt; long-running tests shorten it.
    int fs_wait_ms = 2000;
    // The current or last flash job; replaced by the next one.
    FlashJob *job = nullptr;
    // Each job's record is appended to this file when the job ends.
    QString job_log_path;
    // Overall progress and the outcome of the current or last job.
    ResultPanel *result_panel = nullptr;
    // The bench around the window's jobs: data folder, readiness, port claims, history.
    BenchSession *session = nullptr;
    // Set by hand in the settings ("settings/locked"); never written by the program.
    bool bench_locked = false;
    // Why the locked bench starts no job (its stored choices cannot be used); empty when it can.
    QString bench_refusal;
    // The interrupts that stop the jobs, once asked for (stopJobsOnInterrupts).
    std::unique_ptr<InterruptWatcher> interrupt_watcher;

    friend struct MainWindowAccess;
};

#endif // MAINWINDOW_H
