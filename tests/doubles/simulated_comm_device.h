#pragma once
// A scripted serial device for tests: bytes and line errors are injected,
// written bytes collected, and every failure the threads must survive can be
// switched on (removal, held output as with CTS low, failing reads, writes
// and waits, end of file). Script calls may come from any thread.
//
// Register it under a port name with CommDeviceRegistration and a port
// opened with that name uses it.
//
// With a device buffer (setDeviceBuffer) it also behaves like a UART or USB
// adapter that takes bytes faster than the line sends them: written bytes
// wait in the buffer and reach the line at the line's character rate, on a
// thread of the device's own, where a line observer (the far end) can answer
// them, for example with a DC3 when its own buffer fills.
#include "devices/comm_device.h"

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SimulatedCommDevice final : public CommDevice
{
public:
    SimulatedCommDevice();
    ~SimulatedCommDevice() override;

    // A factory for CommDeviceRegistration that hands out `device`.
    static CommDeviceRegistration::Factory factoryFor(std::shared_ptr<SimulatedCommDevice> device);

    // --- script ---
    void injectBytes(QByteArrayView bytes);
    // ORs `word` into the error word and signals a line error (0 signals one
    // whose word is empty).
    void injectLineError(std::uint32_t word);
    // After the bytes injected so far, reads return 0 bytes (end of file).
    void injectEndOfFile();
    // After the bytes injected so far, reads fail with `status` and `err`.
    void failReads(CommStatus status, int err);
    // The device vanishes: every operation reports Gone (EIO) and both wait
    // items are signalled.
    void remove();
    // Output held (CTS low, XOFF): writes take nothing until released.
    void setOutputHeld(bool held);
    // Writes fail with `status` and `err` from now on.
    void failWrites(CommStatus status, int err);
    // Each write takes at most `bytes` (0: no limit).
    void setWriteLimit(std::size_t bytes);
    // Written bytes wait in a device buffer of `capacity` bytes before they
    // reach the line (written()): one after the other at the line's
    // character rate (its speed and framing as set), none sooner than
    // `latency` after its write, none while output is held. Writes take
    // only what fits. 0: no buffer, writes reach the line at once.
    void setDeviceBuffer(std::size_t capacity,
                         std::chrono::microseconds latency = std::chrono::microseconds(0));
    // Whether outputQueued() tells the buffer's fill, as a UART's driver
    // does; a pty and a USB adapter's own buffer do not (the default).
    void reportOutputQueue(bool report);
    // Called on the line's thread, outside the device's lock, for every byte
    // as it reaches the line, with its position there (0-based). It may
    // script the device, e.g. inject a DC3.
    using LineObserver = std::function<void(std::uint8_t byte, std::size_t position)>;
    void setLineObserver(LineObserver observer);
    // The modem status lines from now on (MS_* bits); with `transitions`
    // the driver's count of changes, which may grow without the lines
    // showing it (a pulse). Until the first call the device cannot tell.
    void setModemStatus(std::uint32_t lines, std::uint64_t transitions = 0);
    // The wait items stop being open descriptors, so a wait on them fails.
    void failInputWait();
    void failOutputWait();
    void failEnableLineErrors(int err);
    void failTakeLineErrors(CommStatus status, int err);
    // The next read that finds data takes it and then blocks until
    // purgeInput() is called (or 10 s pass) before returning it: a stop that
    // comes while received bytes are on their way. purgeInput() discards
    // what is still queued, as PurgeComm does.
    void holdReadsUntilPurge();

    // --- observation ---
    // What reached the line (without a device buffer: everything written).
    QByteArray written() const;
    std::size_t writtenSize() const;
    // Bytes in the device buffer.
    std::size_t deviceQueued() const;
    int inputPurges() const;
    int outputPurges() const;
    // The line's current state, and every block offered to setCommState.
    CommState lineState() const;
    void setLineState(const CommState &state);
    std::vector<CommState> offeredStates() const;
    bool readEntered() const;

    // --- CommDevice ---
    bool getCommState(CommState &state) override;
    bool setCommState(const CommState &state) override;
    CommResult enableLineErrors() override;
    WaitItem inputWait() const override;
    WaitItem outputWait() const override;
    CommResult read(void *buffer, std::size_t size) override;
    bool lineErrorPending() const override;
    CommResult takeLineErrors(std::uint32_t &errors) override;
    CommResult write(const void *bytes, std::size_t size) override;
    std::size_t outputQueued() override;
    // The buffer's fill when reportOutputQueue() is on, else 0; false once
    // removed.
    bool outputPending(std::size_t &bytes) override;
    void purgeInput() override;
    void purgeOutput() override;
    bool modemStatus(ModemStatus &status) const override;

private:
    void updateEventsLocked();
    bool inputReportableLocked() const;
    void runLine();
    std::chrono::nanoseconds byteTimeLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable purged_;
    Event inputReady_;
    Event outputReady_;

    std::deque<std::uint8_t> input_;
    std::uint32_t errorWord_ = 0;
    bool errorSignalled_ = false;
    bool endOfFile_ = false;
    CommStatus readFailure_ = CommStatus::Ok;
    int readError_ = 0;
    bool removed_ = false;
    bool outputHeld_ = false;
    CommStatus writeFailure_ = CommStatus::Ok;
    int writeError_ = 0;
    std::size_t writeLimit_ = 0;
    bool inputWaitFails_ = false;
    bool outputWaitFails_ = false;
    int enableError_ = 0;
    CommStatus takeFailure_ = CommStatus::Ok;
    int takeError_ = 0;
    bool holdReads_ = false;
    bool readEntered_ = false;
    bool modemKnown_ = false;
    ModemStatus modem_;

    QByteArray written_;
    int inputPurges_ = 0;
    int outputPurges_ = 0;
    CommState state_;
    std::vector<CommState> offered_;

    // The device buffer and the line's thread.
    using Clock = std::chrono::steady_clock;
    struct Queued {
        std::uint8_t byte;
        Clock::time_point at;
    };
    std::deque<Queued> buffer_;
    std::size_t bufferCapacity_ = 0;
    std::chrono::microseconds latency_{0};
    bool reportQueue_ = false;
    LineObserver observer_;
    Clock::time_point lastSent_{};
    bool stopLine_ = false;
    std::condition_variable lineWake_;
    std::thread line_;
};
