#ifndef MAINWINDOWACCESS_H
#define MAINWINDOWACCESS_H

#include "app/mainwindow.h"
#include "support/flashjobaccess.h"

#include "session/benchsession.h"
#include "ui_mainwindow.h"

// Tests reach the window's state record and private operations through this friend.
struct MainWindowAccess {
    explicit MainWindowAccess(MainWindow &window)
        : w(window)
    {
    }
    MainWindow &w;

    Ui::MainWindow *ui() const { return w.ui; }
    QSerialPort *&serial() const { return w.serial; }
    QString &base_path() const { return w.base_path; }
    QString &temp_path() const { return w.temp_path; }
    QString &data_folder() const { return w.data_folder; }
    QString &firmware_file() const { return w.firmware_file; }
    QString &maclist_path() const { return w.maclist_path; }
    QStringList &tool_args() const { return w.tool_args; }
    bool &lfs_selected() const { return w.lfs_selected; }
    int &device_version() const { return w.device_version; }
    int &retry_count() const { return w.retry_count; }
    bool &upload_running() const { return w.upload_running; }
    QProcess *&fs_process() const { return w.fs_process; }
    QProcess *&flash_process() const { return w.flash_process; }
    bool &job_running() const { return w.job_running; }
    bool &fs_waiting() const { return w.fs_waiting; }
    int &image_tool_timeout_ms() const { return w.image_tool_timeout_ms; }
    int &mac_download_timeout_ms() const { return w.mac_download_timeout_ms; }
    int &fs_wait_ms() const { return w.fs_wait_ms; }
    QString &job_log_path() const { return w.job_log_path; }
    ResultPanel *result_panel() const { return w.result_panel; }
    bool bench_locked() const { return w.bench_locked; }
    FlashJob *job() const { return w.job; }
    BenchSession *session() const { return w.session; }
    BenchChoices benchChoices() const { return w.benchChoices(); }

    void loadPorts() const { w.loadPorts(); }
    void checkChosenPack() const { w.checkChosenPack(); }
    void selectStoredPort() const { w.selectStoredPort(); }
    void browseFile() const { w.browseFile(); }
    void doUpload() const { w.doUpload(); }
    void closeSerialPort() const { w.closeSerialPort(); }
    void openSerialPort() const { w.openSerialPort(); }
    void readData() const { w.readData(); }
    void delay() const { w.delay(); }
    void uploadSpiff(int exitCode, QProcess::ExitStatus exitStatus) const
    {
        w.uploadSpiff(exitCode, exitStatus);
    }
    bool downloadMacList() const { return w.downloadMacList(); }
    QJsonObject getMacFromFile(const QString &dev_id) const { return w.getMacFromFile(dev_id); }
    void DeleteDirFiles(const QString &path) const { w.DeleteDirFiles(path); }
    void changeVersion(int index) const { w.changeVersion(index); }
    void changeFileSystem(int index) const { w.changeFileSystem(index); }
    void handleSerialError(QSerialPort::SerialPortError error) const { w.handleSerialError(error); }
    void setControlsDisabled(bool disabled) const { w.setControlsDisabled(disabled); }
    // A single step of a job in the window, without the rest of the job: the flash step or
    // one filesystem attempt, in the window's current job or a new one.
    void startFlashProcess(const QString &program, const QStringList &arguments) const
    {
        FlashJobAccess(windowJob()).runFlashStep(program, arguments);
        followProcesses();
    }
    void startFilesystemProcess(const QString &program, const QStringList &arguments) const
    {
        FlashJobAccess(windowJob()).runFilesystemAttempt(program, arguments);
        followProcesses();
    }
    // A step run again in the phase it is in changes no phase: the window's process
    // pointers are brought up to date here.
    void followProcesses() const
    {
        w.flash_process = w.job->flashProcess();
        w.fs_process = w.job->filesystemProcess();
    }
    FlashJob &windowJob() const
    {
        if (!w.job || !w.job->isRunning()) {
            Readiness refusal;
            w.newJob(w.benchChoices(), &refusal);
        }
        return *w.job;
    }

    // Console pane text as the operator sees it.
    QString console() const { return w.ui->outputText->toPlainText(); }
};

#endif // MAINWINDOWACCESS_H
