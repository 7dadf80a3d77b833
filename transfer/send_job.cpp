#include "transfer/send_job.h"

#include "serial/rezovov32.h"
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

bool SendJob::sourceAlive() const
{
    return source_ && source_->alive();
}

void SendJob::run(TREZOvov32 &port, SendSource &source, SendView &view, Mode mode)
{
    const bool lineByLine = mode == Mode::LineByLine;
    sentLines_.clear();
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
    source.begin();
    view.showTotal(source.totalChars());
    sentChars_ = 0;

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
        sentChars_ += line.size();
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
            if (!view.confirmNextLine())
                stopSending_ = true;
            if (!sourceAlive())
                break;
        }
    }
    if (!out.flush())
        portLost_ = true;
    // The program has reached the machine only once the line has taken it.
    // A device lost before that ends the writer, which drops what it still
    // holds (up to the whole backlog): the send must not end as if the
    // program had gone out. Events run meanwhile, so Stop stays clickable.
    if (!portLost_ && !stopSending_) {
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.start(1);
        while (port.PendingWriteBytes() > 0 && !port.WriterEnded() && !stopSending_ &&
               sourceAlive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (port.WriterEnded() && !stopSending_)
            portLost_ = true;
    }
    showProgress(view);
    // Counting on into a closed port would report a program as sent that
    // the machine never got; the progress shows how far it went.
    if (portLost_ && !stopSending_)
        view.portLost();
}

void SendJob::SendLine(const QByteArray &line)
{
    sentLines_ = line;
    out_->add(line);
    if (out_->failed())
        portLost_ = true;
}

void SendJob::showProgress(SendView &view)
{
    view.showProgress(sentChars_, sentLines_);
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
