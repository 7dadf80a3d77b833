#pragma once
// The reader of one open port. It waits on the exit event and the device;
// every received byte goes to the port's notification window as a block of
// its own (the bytes of one read travel in one notification), every line
// error as its description. A failure ends the thread
// after a hang-up request; a stop ends it quietly.
#include "serial/comm_link.h"
#include "serial/comm_thread.h"
#include "serial/read_pacing.h"

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <vector>

// The text that reaches OnReceiveData for a line error word.
QByteArray DescribeLineErrors(std::uint32_t errors);

class ReaderThread
{
public:
    explicit ReaderThread(CommLink link);
    ~ReaderThread() { thread_.join(); }

    // Throws std::system_error when the thread cannot be created.
    void Start();
    bool WaitFor(std::chrono::milliseconds timeout) const { return thread_.waitFor(timeout); }

private:
    void Execute();
    // Takes everything the device has; false when the thread is to end
    // (with the hang-up requests of the cause already posted).
    bool Drain();
    // Asks the pacing what to do after a drain and does it: a gathering
    // pause or a rest until the receive grid's next line. False when the
    // thread is to end.
    bool Gather();
    bool Rest(std::chrono::milliseconds until);
    // Waits for the stop (or until `orUntil` is set); false when the thread
    // is to end.
    bool PauseFor(std::chrono::milliseconds pause, const Event *orUntil = nullptr);
    // The relay's other port holds as much as it may of what this line
    // brought: waits until it has written some, the stop, or this line's
    // hang-up. False when the thread is to end.
    bool WaitForForwardRoom();
    // Ok when the line errors were told; Failed, with the system's error,
    // when the error word could not be read.
    CommResult HandleCommEvent();
    // Ok with the count when the bytes went on; Ok with none when the
    // device's input has ended; Failed when they could not be kept or posted.
    CommResult HandleReadData(const std::uint8_t *bytes, std::size_t count);
    void PostHangupRequest(const QString &reason) { link_.postHangupRequest(reason); }
    void tapPortLost();

    // Posts the batch, waking the receiver now or holding the wake-up as
    // the pacing says: a steady trickle wakes the main thread forty times a
    // second (a watched port's ten), not once per read.
    bool PostBatch();
    // Makes a held wake-up (main thread then handles what was posted).
    void WakeReceiver();
    // How long the reader may wait before the held wake-up is due;
    // negative when none is held.
    std::chrono::milliseconds WakeDue() const;
    // Tells the tap of the modem lines when it is time to look again.
    void WatchModem();
    // How long the reader may wait before it looks at the modem lines;
    // negative while no tap listens.
    std::chrono::milliseconds ModemDue() const;
    std::chrono::milliseconds WaitTime() const;

    CommLink link_;
    ReadPacing pacing_;
    std::vector<Notification> batch_;
    // Bytes the last drain took.
    std::size_t drained_ = 0;
    // The modem lines as the tap last heard of them.
    const ReadTap *modemTap_ = nullptr;
    ModemStatus modem_;
    std::chrono::steady_clock::time_point nextModemLook_{};
    bool modemWatched_ = false;
    bool modemKnown_ = false;
    // The line hung up while the relay held it: what it still has is read
    // without waiting for room, to its end.
    bool lineEnded_ = false;
    std::uint8_t buffer_[4096];
    CommThread thread_; // last: destroyed (joined) before the state above
};
