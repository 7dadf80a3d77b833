#pragma once
// A send: the lines of a text out of a port, each followed by CR LF, whole
// or line by line with a question between lines, until the text ends, Stop
// is given, the source goes away or the port is lost.
//
// It runs inside its command on the main thread. It lets events run between
// lines, so Stop, repainting, received data and the other windows keep
// working, and it never queues more than a bounded backlog ahead of the
// line: a machine holding the line with flow control for minutes costs no
// memory, and Stop takes effect at once.
//
// It knows the text only through SendSource (an editor window: the
// EditorSendSource adapter) and the user only through SendView (the main
// window's status panel and boxes), so a command line can drive it too.
#include "machine/machine_profile.h"
#include "transfer/send_ledger.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

class SendBuffer;
class SendFramer;
class SerialPort;

// Where a send takes its lines from.
class SendSource
{
public:
    virtual ~SendSource() = default;
    // Still there to take lines from (an editor window not closed).
    virtual bool alive() const = 0;
    // Characters of the whole text, line ends not counted.
    virtual qint64 totalChars() const = 0;
    // The send starts: from the first line, shown as being sent.
    virtual void begin() = 0;
    // The next line (without its line end); false when this was the last.
    // `line` is empty when called.
    virtual bool nextLine(QByteArray &line) = 0;
    // The line (1 = the first) whose bytes are leaving the port, or the
    // next to leave; shown beside the text while the send runs.
    virtual void showLineUnderWay(qint64 line) { (void)line; }
    // The send has ended, however: shown idle again.
    virtual void end() = 0;
};

// What the user sees of a send and answers during it.
class SendView
{
public:
    virtual ~SendView() = default;
    // The send starts: `chars` to send, none sent yet.
    virtual void showTotal(qint64 chars) = 0;
    // Characters that have left the port so far (not merely handed to it),
    // and the line whose bytes are leaving (see SendLedger::lineShown).
    virtual void showProgress(qint64 sent, const QByteArray &line) = 0;
    // Line by line, after every line but the last, once it has left the
    // port: false ends the send.
    virtual bool confirmNextLine() = 0;
    // The send ended at a Stop (stop()), `where` the machine had got to.
    virtual void stopped(const SendPosition &where) = 0;
    // The port closed before the program had left it; `where` the machine
    // had got to.
    virtual void portLost(const SendPosition &where) = 0;
};

class SendJob
{
public:
    SendJob();
    ~SendJob();
    enum class Mode { Whole, LineByLine };

    // How long the end of a send waits for a device that holds the last
    // bytes and sends none of them (a line held by flow control) before
    // it ends showing what has left; any byte leaving starts it afresh.
    static constexpr qint64 kDrainStallMs = 10000;

    // How far a send may run ahead of the line. 64 KiB is more than two
    // seconds of line time at the fastest rate a port offers (256000 baud,
    // about 25 KB/s), so the line never starves while the sender waits,
    // and it is all that a Stop has to throw away.
    static constexpr std::int64_t kBacklogLimit = 64 * 1024;

    // Sends `source` out of `port`, which is open. Returns when the send
    // has ended; events run meanwhile. The source has ended (end()) by the
    // time it returns, also when an error of the source or the view ends
    // the send early.
    void run(SerialPort &port, SendSource &source, SendView &view, Mode mode);
    // The machine the next sends go to: its framing of the program on the
    // wire. Without one, or with `generic`, every line goes with CR LF as
    // it always did. A program the framing cannot carry (a character EIA
    // lacks, a missing name line) raises AppError naming the machine and
    // the line before any byte is handed to the port.
    void setMachine(const MachineProfile &machine) { machine_ = machine; }
    const MachineProfile &machine() const { return machine_; }
    // Ends a running send after the line being handed over (StopSending);
    // the next run clears it.
    void stop() { stopSending_ = true; }
    // True from the start of a run until it has ended.
    bool running() const { return running_; }

private:
    // Hands `line` with CR LF to the port, through the running send's
    // buffer; shows nothing by itself.
    void SendLine(const QByteArray &line);
    // The first pass of a framed send: the whole program through the
    // framer's check. Raises AppError when it cannot be sent.
    void checkFraming(SendSource &source);
    void showProgress(SendView &view);
    void letEventsRun(SendView &view);
    // With events running, until every byte handed over has left the port,
    // or the writer ended, a Stop came, the source went or the device
    // held its bytes for kDrainStallMs.
    void waitUntilDelivered();
    // The port's count of bytes that left, for this send.
    void lookAtDelivered();
    bool sourceAlive() const;

    bool stopSending_ = false;
    bool running_ = false;
    bool portLost_ = false;
    // The running send's; null between sends.
    SerialPort *port_ = nullptr;
    SendSource *source_ = nullptr;
    SendBuffer *out_ = nullptr;
    // What the port had been handed before this send.
    std::int64_t portBase_ = 0;
    // The lines on their way (SentLines). Only those are kept: a list of
    // every line of a 100 MB program would hold it twice over.
    SendLedger ledger_;
    MachineProfile machine_ = ControlPresets::generic();
    // The running send's framing when it is not plain; null otherwise.
    std::unique_ptr<SendFramer> framer_;
    QByteArray wire_;
};
