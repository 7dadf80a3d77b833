#include "transfer/send_job.h"

#include "machine/send_framer.h"
#include "os/app_error.h"
#include "serial/serial_port.h"
#include "transfer/send_buffer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace
{

// A waiting send carries on once the backlog is down to this.
constexpr std::int64_t kBacklogResume = SendJob::kBacklogLimit / 2;
// Lines are collected into blocks of about this size before they go to the
// port; whatever is collected is handed over before events run.
constexpr qsizetype kSendBlock = 8 * 1024;
// Events run at least this often during a whole-text send. Running them
// after every line would cost more than the line itself for short lines.
constexpr qint64 kSendSliceMs = 10;

} // namespace

SendJob::SendJob() = default;
SendJob::~SendJob() = default;

bool SendJob::sourceAlive() const
{
    return source_ && source_->alive();
}

void SendJob::run(SerialPort &port, SendSource &source, SendView &view, Mode mode)
{
    const bool lineByLine = mode == Mode::LineByLine;
    ledger_.reset();
    stopSending_ = false;
    portLost_ = false;
    SendBuffer out([&port](const char *bytes,
                           std::uint16_t count) { return port.WriteCommData(bytes, count); },
                   kSendBlock);
    // Whatever ends the send (also an error) leaves the source idle and the
    // job without it.
    struct EndOfSend {
        SendJob *job;
        ~EndOfSend()
        {
            job->out_ = nullptr;
            job->framer_.reset();
            if (job->sourceAlive())
                job->source_->end();
            job->source_ = nullptr;
            job->port_ = nullptr;
            job->running_ = false;
        }
    } endOfSend{this};
    running_ = true;
    port_ = &port;
    out_ = &out;
    source_ = &source;
    portBase_ = port.HandedBytes();
    framer_ = std::make_unique<SendFramer>(machine_);
    if (framer_->plain())
        framer_.reset();
    else
        checkFraming(source);
    source.begin();
    const qint64 totalChars = source.totalChars();
    view.showTotal(totalChars);
    // The count follows the line also while the job waits or a question
    // is open; the port asks its device at most every 50 ms.
    QTimer progressTick;
    QObject::connect(&progressTick, &QTimer::timeout, [this, &view] { showProgress(view); });
    progressTick.start(50);

    QElapsedTimer slice;
    slice.start();
    QByteArray line;
    for (;;) {
        // A fresh line each time: should the text be emptied during the
        // send, the last line must not go out twice.
        line.clear();
        const bool more = source.nextLine(line);
        // Stopped meanwhile: the line just taken is not sent.
        if (stopSending_)
            break;
        SendLine(line);
        if (lineByLine || !more || slice.hasExpired(kSendSliceMs) ||
            out.collected() + port.PendingWriteBytes() >= kBacklogLimit) {
            letEventsRun(view);
            slice.restart();
        }
        if (portLost_ || !sourceAlive())
            break;
        if (!more)
            break;
        if (lineByLine) {
            // The question is about the next line once this one is out.
            waitUntilDelivered();
            if (portLost_ || stopSending_ || !sourceAlive())
                break;
            showProgress(view);
            // Cancel ends the send as its last line would.
            if (!view.confirmNextLine() || !sourceAlive())
                break;
        }
    }
    if (!out.flush())
        portLost_ = true;
    // The program has reached the machine only once it has left the port.
    // A device lost before that ends the writer, which drops what it still
    // holds (up to the whole backlog): the send must not end as if the
    // program had gone out. Events run meanwhile, so Stop stays clickable.
    if (!portLost_ && !stopSending_)
        waitUntilDelivered();
    progressTick.stop();
    showProgress(view);
    const SendPosition where = ledger_.position(totalChars);
    // Counting on into a closed port would report a program as sent that
    // the machine never got; where it stopped is where a restart begins.
    if (stopSending_)
        view.stopped(where);
    else if (portLost_)
        view.portLost(where);
}

void SendJob::checkFraming(SendSource &source)
{
    source.begin();
    QByteArray line;
    for (;;) {
        line.clear();
        const bool more = source.nextLine(line);
        framer_->scan(line);
        if (!more)
            break;
    }
    const QString problem = framer_->problem();
    if (!problem.isEmpty())
        throw AppError(problem);
}

void SendJob::SendLine(const QByteArray &line)
{
    if (framer_) {
        wire_.resize(0);
        qsizetype lead = 0;
        framer_->frame(line, wire_, lead);
        // A blank line after the program that the machine does not take
        // is no line sent.
        if (wire_.isEmpty())
            return;
        ledger_.add(line, wire_.size(), lead);
        out_->addWire(wire_);
    } else {
        ledger_.add(line, line.size() + 2);
        out_->add(line);
    }
    if (out_->failed())
        portLost_ = true;
}

void SendJob::lookAtDelivered()
{
    if (port_)
        ledger_.delivered(port_->DeliveredBytes() - portBase_);
}

void SendJob::showProgress(SendView &view)
{
    lookAtDelivered();
    view.showProgress(ledger_.deliveredChars(), ledger_.lineShown());
    if (source_)
        source_->showLineUnderWay(ledger_.lineUnderWay());
}

void SendJob::waitUntilDelivered()
{
    if (!out_->flush()) {
        portLost_ = true;
        return;
    }
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(5);
    QElapsedTimer still;
    still.start();
    qint64 seen = -1;
    for (;;) {
        lookAtDelivered();
        if (ledger_.deliveredBytes() >= ledger_.handedBytes())
            break;
        if (stopSending_ || !sourceAlive())
            break;
        // The writer ended with bytes still on their way, or the reader
        // found the device gone while only the device held bytes (the
        // writer, with nothing to write, would not notice): lost.
        if (port_->WriterEnded() || !port_->LossReason().isEmpty()) {
            portLost_ = true;
            break;
        }
        // Only the device holds bytes and sends none: a line held for
        // good. The writer's own backlog is waited for without a limit, as
        // the send waits for it everywhere.
        if (ledger_.deliveredBytes() != seen || port_->PendingWriteBytes() > 0) {
            seen = ledger_.deliveredBytes();
            still.restart();
        } else if (still.hasExpired(kDrainStallMs)) {
            break;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void SendJob::letEventsRun(SendView &view)
{
    // Everything taken so far goes to the port before anything else can
    // happen, so a Stop handled below comes after the lines it follows.
    if (!out_->flush())
        portLost_ = true;
    showProgress(view);
    QCoreApplication::processEvents();
    if (port_->PendingWriteBytes() < kBacklogLimit)
        return;
    // Held by the far end: wait for the line to take its share, with events
    // running. The tick wakes the wait; nothing else may be due.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (port_->PendingWriteBytes() > kBacklogResume && port_->IsOpen() && !stopSending_ &&
           sourceAlive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
