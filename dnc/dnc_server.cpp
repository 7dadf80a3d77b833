/*
 * Keeps the map of running machine services in step with the settings file and turns what they
 * report into log lines, a state file and snapshots for the status page. begin() has to come
 * first, since it creates the audit log and the state file that record() and writeStatus()
 * otherwise leave out. Services call back through record() and stateChanged(); the second merely
 * queues a write, which then asks the services for their states. reload() goes through the same
 * load() and configureWeb() as the start, and after end() both reload() and stateChanged() do
 * nothing.
 */
#include "dnc/dnc_server.h"

#include "dnc/status_web_server.h"
#include "os/ini_file.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

DncServer::DncServer(const QString &settingsFile, const QString &dataDir, QObject *parent)
    : QObject(parent), settingsFile_(settingsFile), dataDir_(dataDir)
{
    clock_.start();
    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(int(StatusFile::kMinIntervalMs));
    // A transfer's growing byte counts raise no stateChanged(), so this timer picks them up by
    // asking the services again.
    connect(statusTimer_, &QTimer::timeout, this, [this] { writeStatus(false); });
    publishTimer_ = new QTimer(this);
    publishTimer_->setInterval(kPublishMs);
    connect(publishTimer_, &QTimer::timeout, this, &DncServer::publishStatus);
}

DncServer::~DncServer()
{
    end();
}

QString DncServer::defaultDataDir()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is passed over, since it would depend on the folder the server was started
    // in.
    if (!state.isEmpty() && QDir::isAbsolutePath(state))
        return state + QStringLiteral("/kescomm-dnc");
    return QDir::homePath() + QStringLiteral("/.local/state/kescomm-dnc");
}

bool DncServer::begin(QString &error)
{
    if (!QDir().mkpath(dataDir_)) {
        error = QStringLiteral("cannot make the data folder %1").arg(dataDir_);
        return false;
    }
    audit_ = std::make_unique<AuditLog>(dataDir_ + QStringLiteral("/audit.jsonl"));
    if (!audit_->isOpen()) {
        error = audit_->error();
        return false;
    }
    status_ = std::make_unique<StatusFile>(dataDir_ + QStringLiteral("/status.json"));
    // Comes after the log is opened so that this record reaches it too. The start goes on without
    // the file.
    if (!QFileInfo::exists(settingsFile_))
        record({QDateTime(), QString(), AuditEvent::Refused, settingsFile_, -1, QByteArray(),
                QStringLiteral("no settings"),
                QStringLiteral("the settings file does not exist; no machine is served until "
                               "it does and the server is told to read it (SIGHUP)")});
    // Broken page settings stop the start before any machine is served;
    // the page itself listens once the machines are there to show.
    WebSettings web;
    // The values read here are dropped; configureWeb() reads the file again after load().
    if (!loadWebSettings(IniFile(settingsFile_), web, error))
        return false;
    load(false);
    if (!configureWeb(error))
        return false;
    statusTimer_->start();
    writeStatus(false);
    return true;
}

// Brings services_ in line with the settings: stop what is gone or changed, then start what has no
// service. With A and B running and a file that now drops A, changes B and adds C, A and B are
// stopped and erased, then B and C are started.
void DncServer::load(bool reloading)
{
    QStringList problems;
    const std::vector<ServedMachine> machines =
        loadServedMachines(IniFile(settingsFile_), problems);
    for (const QString &p : problems) {
        AuditRecord r;
        // The text before the first colon is taken as the machine's name; a problem without a
        // colon goes in whole.
        r.machine = p.section(QLatin1Char(':'), 0, 0);
        r.event = AuditEvent::Refused;
        r.file = settingsFile_;
        r.result = QStringLiteral("not served");
        r.detail = p;
        record(std::move(r));
    }
    // Holds pointers into `machines`, which therefore must not change while this map is in use.
    std::map<QString, const ServedMachine *> wanted;
    for (const ServedMachine &m : machines)
        wanted[m.profile.name] = &m;
    for (auto it = services_.begin(); it != services_.end();) {
        const auto w = wanted.find(it->first);
        if (w != wanted.end() && *w->second == it->second->machine()) {
            ++it;
            continue;
        }
        say(QStringLiteral("%1: %2").arg(it->first, w == wanted.end()
                                                        ? QStringLiteral("no longer served")
                                                        : QStringLiteral("settings changed")));
        // An explicit stop() before the erase gives the log the real reason; the destructor would
        // give its own. It also closes the port before a changed machine's new service opens it.
        it->second->stop(w == wanted.end() ? QStringLiteral("the machine is no longer served")
                                           : QStringLiteral("its settings changed"));
        it = services_.erase(it);
    }
    for (const ServedMachine &m : machines) {
        // What is still in the map was kept by the loop above and is running already.
        if (services_.count(m.profile.name))
            continue;
        auto service =
            std::make_unique<MachineService>(m, *this, dataDir_ + QStringLiteral("/spool"));
        MachineService *s = service.get();
        // In the map before start(), which may already report back to this object. `service` is
        // empty after the move, hence the plain pointer.
        services_[m.profile.name] = std::move(service);
        say(QStringLiteral("%1: serving %2 on %3%4")
                .arg(m.profile.name,
                     m.mode == ServedMachine::Mode::Both ? QStringLiteral("requests and receive")
                     : m.mode == ServedMachine::Mode::Request ? QStringLiteral("requests")
                                                              : QStringLiteral("receive"),
                     m.portPath, reloading ? QStringLiteral(" (settings read again)") : QString()));
        s->start();
    }
    // An idle service that is stopped reports no change itself, so a write is queued here.
    stateChanged();
}

void DncServer::reload()
{
    if (ended_)
        return;
    load(true);
    QString error;
    // Unlike at the start, a page that fails here is just reported; the machines go on.
    if (!configureWeb(error))
        say(QStringLiteral("status page off: %1").arg(error));
}

bool DncServer::configureWeb(QString &error)
{
    WebSettings wanted;
    const bool ok = loadWebSettings(IniFile(settingsFile_), wanted, error);
    for (const QString &w : wanted.warnings)
        say(w);
    if (ok && webServer_ && webServer_->running() && wanted == web_)
        return true;
    // The old page stops before the new one starts, as both may want the same port.
    if (webServer_ && webServer_->running()) {
        webServer_->stop();
        publishTimer_->stop();
        say(QStringLiteral("status page stopped"));
    }
    web_ = wanted;
    // Two outcomes share this line: broken settings return false, while a page that is simply not
    // enabled returns true.
    if (!ok || !wanted.enabled())
        return ok;
    if (!webServer_)
        webServer_ =
            std::make_unique<StatusWebServer>(board_, dataDir_ + QStringLiteral("/audit.jsonl"));
    if (!webServer_->start(wanted, error)) {
        web_ = WebSettings();
        return false;
    }
    publishTimer_->start();
    // Gives the page a snapshot at once instead of after the first timer interval.
    publishStatus();
    say(QStringLiteral("status page on http://%1/%2")
            .arg(wanted.listeningPort(), wanted.tokenHash.isEmpty()
                                             ? QString()
                                             : QStringLiteral(" (access token needed)")));
    return true;
}

void DncServer::publishStatus()
{
    if (!webServer_ || !webServer_->running())
        return;
    std::vector<std::pair<const ServedMachine *, MachineState>> machines;
    machines.reserve(services_.size());
    for (auto &[name, service] : services_)
        machines.emplace_back(&service->machine(), service->state());
    publisher_.publish(machines, clock_.elapsed());
}

void DncServer::end()
{
    if (ended_)
        return;
    // Set before the services stop, so the changes they report queue no write; the one below
    // covers them all.
    ended_ = true;
    statusTimer_->stop();
    publishTimer_->stop();
    if (webServer_)
        webServer_->stop();
    for (auto &[name, service] : services_)
        service->stop(QStringLiteral("the server was told to stop"));
    writeStatus(true);
    // The services go with the server, not now: end() may come from an
    // event that a service's port runs while it opens, with that service
    // still on the stack.
}

QStringList DncServer::machineNames() const
{
    QStringList names;
    for (const auto &[name, service] : services_)
        names << name;
    return names;
}

void DncServer::record(AuditRecord record)
{
    // The time is set here, whatever the caller left in it, so that records are stamped in UTC by
    // one clock.
    record.time = QDateTime::currentDateTimeUtc();
    QString line = record.time.toString(Qt::ISODateWithMs) + u' ' +
                   (record.machine.isEmpty() ? QStringLiteral("-") : record.machine) +
                   QStringLiteral(": ") + auditEventName(record.event);
    if (!record.file.isEmpty())
        line += u' ' + record.file;
    if (!record.result.isEmpty())
        line += QStringLiteral(" [") + record.result + u']';
    // A negative size means there is none to tell; zero is printed.
    if (record.bytes >= 0)
        line += QStringLiteral(" %1 bytes").arg(record.bytes);
    if (!record.detail.isEmpty())
        line += QStringLiteral(": ") + record.detail;
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    publisher_.note(record);
    // A failing log is reported once in this object's life; later records still reach standard
    // error and the publisher.
    if (audit_ && !audit_->append(record) && !auditFailureNoted_) {
        auditFailureNoted_ = true;
        std::fprintf(stderr, "kescomm-dnc: the audit log cannot be written: %s\n",
                     audit_->error().toLocal8Bit().constData());
    }
}

void DncServer::say(const QString &text)
{
    std::fprintf(stderr, "%s %s\n",
                 qPrintable(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)),
                 text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void DncServer::stateChanged()
{
    if (statusQueued_ || ended_)
        return;
    statusQueued_ = true;
    // Many changes in one turn of the loop are one write and one snapshot.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the write, so a change raised during it queues another.
        statusQueued_ = false;
        // end() may have run between the queueing and this call, and its last state must stand.
        if (ended_)
            return;
        writeStatus(false);
        publishStatus();
    });
}

void DncServer::writeStatus(bool now)
{
    if (!status_)
        return;
    QList<MachineState> states;
    for (auto &[name, service] : services_)
        states << service->state();
    // A final state is written at once: the server ends and no next second
    // comes to write it.
    const qint64 at = clock_.elapsed() + (now ? StatusFile::kMinIntervalMs : 0);
    // A false from offer() is reported just for the final write with a state still pending; at
    // other times a later offer follows.
    if (!status_->offer(states, at) && now && status_->hasPending())
        std::fprintf(stderr, "kescomm-dnc: cannot write status.json: %s\n",
                     status_->error().toLocal8Bit().constData());
}
