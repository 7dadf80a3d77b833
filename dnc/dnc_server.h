#pragma once
// The DNC server: every machine of the settings file that asks to be
// served, each a MachineService of its own, and what they did written down
// three ways: one line per event on standard error, the audit log
// <data>/audit.jsonl and the state file <data>/status.json.
//
// A reload (SIGHUP) reads the settings again: a machine whose section is as
// it was goes on undisturbed, in the middle of a transfer too; one that was
// removed or changed is stopped (and started again as it now reads).
//
// With `[DNC] HTTP=` set it also serves the status page: a snapshot of
// every machine is published at each change and while a transfer runs,
// and the page's threads read only that.
#include "dnc/audit_log.h"
#include "dnc/machine_service.h"
#include "dnc/status_publisher.h"
#include "dnc/status_snapshot.h"
#include "dnc/web_settings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QTimer;
class StatusWebServer;

class DncServer : public QObject, public ServiceJournal
{
public:
    DncServer(const QString &settingsFile, const QString &dataDir, QObject *parent = nullptr);
    ~DncServer() override;

    // Makes the data folder and opens the log; false with `error` set when
    // it cannot. Then starts the machines.
    bool begin(QString &error);
    // Reads the settings again and starts, stops or restarts machines.
    void reload();
    // Stops every machine (unfinished programs go to failed/) and writes
    // the last state.
    void end();

    // The machines served now, by name.
    QStringList machineNames() const;

    void record(AuditRecord record) override;
    void stateChanged() override;

    static QString defaultDataDir();

    // How often the page's snapshot is made while nothing changes but a
    // transfer's progress.
    static constexpr int kPublishMs = 500;

private:
    void load(bool reloading);
    void writeStatus(bool now);
    // The status page: started, restarted or stopped as [DNC] now says;
    // false with `error` set when the settings are broken or it cannot
    // listen.
    bool configureWeb(QString &error);
    void publishStatus();
    // A line for standard error only: what is no event of a machine's.
    static void say(const QString &text);

    QString settingsFile_;
    QString dataDir_;
    std::unique_ptr<AuditLog> audit_;
    std::unique_ptr<StatusFile> status_;
    bool auditFailureNoted_ = false;
    std::map<QString, std::unique_ptr<MachineService>> services_;
    QTimer *statusTimer_ = nullptr;
    QElapsedTimer clock_;
    // A state change is written at the end of the event loop's turn, once
    // for all the changes the turn made.
    bool statusQueued_ = false;
    bool ended_ = false;

    StatusBoard board_;
    StatusPublisher publisher_{board_};
    WebSettings web_;
    std::unique_ptr<StatusWebServer> webServer_;
    QTimer *publishTimer_ = nullptr;
};
