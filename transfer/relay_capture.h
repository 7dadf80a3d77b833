#pragma once
// The relay as evidence: every byte each relay port reads, exactly as read,
// and every line event, in the order they happened across both ports.
// A capture writes three files into its folder:
//
//   first.bin     the bytes received on the First port, in order, nothing added
//   second.bin    the same for the Second port
//   timeline.txt  one line per block as the reader read it, and one per line
//                 event, in time order:
//                   <us> 1>2 data <count> @<offset> <hex> |<printable>|
//                   <us> 2>1 event <name>...
//                 <us>: microseconds since the capture started, on the
//                 monotonic clock, taken on the reader thread as the block
//                 was read; 1>2 the First port (its bytes go to the Second),
//                 2>1 the Second; <offset>: where the block starts in its
//                 .bin file. Lines starting with # are comments.
//
// The ports' readers hand their reads to the capture's taps, which stamp
// and queue them under one lock (so the queue is in time order) and never
// wait for the disk: a thread of the capture's own writes the queue out.
// When the queue holds more than its budget (the disk cannot keep up) or a
// write fails (a full disk), the capture stops taking data, writes out what
// it had and ends, and tells its owner how much it holds; the relay goes on
// either way.
//
// Each file only ever grows by whole records, a few hundred at a time,
// each piece written with one request from a buffer of our own (the .bin
// files before the timeline, so the timeline never points past their
// end). A piece that fails half-way (a full disk) is cut back out of every
// file. The writing is done by a process of our own (DetachedWriter), so
// even a killed program leaves files that end on a whole record.
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class ReadTap;

class RelayCapture : public QObject
{
    Q_OBJECT
public:
    enum Side { First = 0, Second = 1 };

    // Received bytes queued and not yet written beyond which the disk is
    // taken not to keep up: seconds of both ports at full speed.
    static constexpr std::size_t kQueueBudget = std::size_t(32) << 20;

    // Makes (or replaces) the three files in `folder`, which must exist,
    // and starts the writer. Throws AppError("Cannot capture to <folder>")
    // with the reason when a file cannot be made.
    explicit RelayCapture(const QString &folder, std::size_t queueBudget = kQueueBudget,
                          QObject *parent = nullptr);
    // Ends the capture as end() does.
    ~RelayCapture() override;

    // What a side's port reader is to be given (SerialPort::SetReadTap).
    std::shared_ptr<ReadTap> tap(Side side) const;

    // Ends the capture: what is queued is written, the files synced and
    // closed. Waits for the writer; nothing is taken after it.
    void end();
    // Whether it has ended, by end() or by itself.
    bool ended() const;

    QString folder() const { return folder_; }
    // Bytes in first.bin / second.bin so far.
    std::int64_t held(Side side) const;
    // The process that writes the files (it outlives a killed program by
    // the moment it takes to finish its last write).
    int writerPid() const;

    // Raised on the main thread when the capture ended by itself, with the
    // message for the user: why, and how many bytes it holds.
    std::function<void(const QString &message)> OnFailed;

    struct Core;

private:
    QString folder_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<ReadTap> taps_[2];
};
