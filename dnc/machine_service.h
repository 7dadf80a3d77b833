#pragma once
// One machine served: its port, opened and opened again when it comes
// back; what the machine punches, read with its framing until the end its
// control marks; a request answered after the machine's delay, a program
// stored, a compare made; programs sent with the machine's framing.
//
// Everything runs on the main thread's event loop and nothing in it waits:
// the port's own threads do the line's work, a send hands the port a
// bounded amount at a time, more when the port's writer says it has
// written it down, so one machine whose line hangs, floods or vanishes
// costs the others nothing but the moments its events take, and a machine
// that is sending costs the main thread a few wake-ups per program, not
// one per tick.
#include "dnc/audit_log.h"
#include "dnc/program_request.h"
#include "dnc/served_machine.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

class QTimer;
class ReceiveDecoder;
class SerialPort;

// Where a service tells what happened.
class ServiceJournal
{
public:
    virtual ~ServiceJournal() = default;
    // One event, for standard error and the audit log (time filled in).
    virtual void record(AuditRecord record) = 0;
    // The machine's state changed (status.json).
    virtual void stateChanged() = 0;
};

class MachineService : public QObject
{
public:
    // Retrying a lost port: the first after this, each next one twice as
    // late, up to kRetryMaxMs.
    static constexpr int kRetryFirstMs = 1000;
    static constexpr int kRetryMaxMs = 30000;
    // How often a lost device's path is looked at, so a USB adapter
    // plugged in again is open at once rather than at the next retry.
    static constexpr int kDeviceWatchMs = 500;
    // The most of a punched program kept; more is not a program.
    static constexpr qsizetype kMaxProgram = qsizetype(16) << 20;
    // How long a send waits for the machine's XON when its framing asks.
    static constexpr int kXonWaitMs = 60000;

    // `spoolDir`: where what comes in is kept on disk while it comes
    // (empty: nowhere), so a program the server was killed in the middle
    // of reaches failed/ at the next start.
    MachineService(const ServedMachine &machine, ServiceJournal &journal,
                   const QString &spoolDir = QString(), QObject *parent = nullptr);
    ~MachineService() override;

    const ServedMachine &machine() const { return machine_; }
    const QString &name() const { return machine_.profile.name; }
    MachineState state();

    // Opens the port, or keeps trying.
    void start();
    // Ends the service: a program being received goes to failed/, a send
    // stops, the port closes. `why` goes to the log.
    void stop(const QString &why);

private:
    struct Outgoing {
        QString name;                 // as requested
        QString file;                 // the file's path, or empty for a reply
        QByteArray wire;              // what goes on the line
        std::vector<qint64> lineEnds; // wire offset after each line
        QByteArray sha256;            // of the file's bytes (empty for a reply)
        qint64 fileBytes = 0;
    };

    void open();
    void opened(bool started, const QString &why);
    void portLost(const QString &reason);
    void scheduleRetry();
    void watchDevice();

    void received(const char *data, qsizetype size);
    void quietLine();
    void programEnded(bool complete, const QString &why);
    void resetReceive();
    // The reader's rest: short while what comes may be a request, whose
    // end is answered, long once it can only be a program to store.
    void countTextLines();
    void restFor(bool longRest);
    // The spool: the line's bytes of the program coming in, appended as
    // they come and emptied once the program is stored or kept in failed/.
    void spool(const char *data, qsizetype size);
    void emptySpool();
    // At the start: what a killed server left in the spool goes to
    // failed/, and temporary files a killed server left in the folders go.
    void recoverSpool();
    void handleProgram(const QByteArray &fileBytes);
    void serveRequest(const ProgramRequest &request);
    void answerRequest(const ProgramRequest &request);
    void compare(const QString &name, const QByteArray &punched);
    void storeProgram(const QByteArray &fileBytes);
    void storeFailed(const QByteArray &fileBytes, const QString &why);

    bool frame(const QByteArrayList &lines, Outgoing &out, QString &problem) const;
    void queueReply(const QString &text);
    void pump();
    void xonWaitEnded();
    void endSend(const QString &result, const QString &detail);

    void note(AuditEvent event, const QString &file, const QString &result,
              const QString &detail = QString(), qint64 bytes = -1,
              const QByteArray &sha = QByteArray());
    void setActivity(MachineState::Activity activity, const QString &detail = QString());

    ServedMachine machine_;
    ServiceJournal &journal_;
    RequestPattern pattern_;
    std::unique_ptr<SerialPort> port_;
    // The port of an opening that failed, kept until the next one: it
    // told us from inside its own call.
    std::unique_ptr<SerialPort> failedPort_;
    bool stopped_ = false;

    // The port.
    bool open_ = false;
    bool opening_ = false; // a network port waits for its server
    bool lostNoted_ = false;
    int retryMs_ = kRetryFirstMs;
    QTimer *retryTimer_ = nullptr;
    QTimer *deviceTimer_ = nullptr;
    bool deviceWasThere_ = false;

    // Receiving.
    std::unique_ptr<ReceiveDecoder> decoder_;
    QByteArray program_; // editor form, lines ended by CR
    qint64 programRaw_ = 0;
    bool started_ = false; // program_ holds more than blank lines
    // How far program_ has been looked at for lines with text, and how
    // many it holds: past the request parser's head it cannot be a
    // request, and the reader may rest longer (restFor).
    qsizetype linesScanned_ = 0;
    int textLines_ = 0;
    bool lineHasText_ = false;
    bool restingLong_ = false;
    QString spoolPath_;
    int spoolFd_ = -1;
    qint64 spooled_ = 0;
    QTimer *quietTimer_ = nullptr;
    QString compareNext_; // a compare asked for: the next program punched

    // Sending.
    std::deque<Outgoing> queue_;
    std::unique_ptr<Outgoing> sending_;
    qint64 handed_ = 0;
    qint64 deliveredBase_ = 0;
    // All handed over and written: the device's own queue still drains,
    // looked at again when the line will have sent it.
    QTimer *drainTimer_ = nullptr;
    bool xonSeen_ = false;
    QTimer *xonTimer_ = nullptr;
    int pendingDelays_ = 0;

    MachineState state_;
};
