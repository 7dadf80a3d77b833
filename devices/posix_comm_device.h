#pragma once
// A serial line reached through its tty device: USB adapters (ttyUSB*,
// ttyACM*), on-board UARTs (ttyS*) and ptys.
//
// The line is always in raw mode, as a Windows comm device is always
// binary: no echo, no CR/NL translation, no output processing and no kernel
// XON/XOFF, so 0x11 and 0x13 pass like every other byte. Line errors come
// from the kernel's parity marking (PARMRK: "\377 \0 c" for a parity or
// framing error, "\377 \0 \0" for a break, "\377 \377" for a real 0xFF) and,
// where the driver keeps them, the TIOCGICOUNT counters, which alone show
// overruns.
#include "devices/comm_device.h"
#include "devices/parmrk_decoder.h"

#include <QString>
#include <atomic>
#include <cstdint>

struct serial_icounter_struct;

class PosixCommDevice final : public CommDevice
{
public:
    // open(O_NONBLOCK) plus flock(LOCK_EX|LOCK_NB): the lock belongs to this
    // open, so two ports of one process conflict too, also for root.
    // TIOCEXCL is a second guard against other programs.
    static CommOpenResult open(const QString &path);
    ~PosixCommDevice() override;

    bool getCommState(CommState &state) override;
    bool setCommState(const CommState &state) override;
    CommResult enableLineErrors() override;
    WaitItem inputWait() const override { return WaitItem::readable(fd_); }
    WaitItem outputWait() const override { return WaitItem::writable(fd_); }
    CommResult read(void *buffer, std::size_t size) override;
    bool lineErrorPending() const override { return pendingErrors_ != 0 || errorSignalled_; }
    CommResult takeLineErrors(std::uint32_t &errors) override;
    CommResult write(const void *bytes, std::size_t size) override;
    std::size_t outputQueued() override;
    bool outputPending(std::size_t &bytes) override;
    void purgeInput() override;
    void purgeOutput() override;
    QString describeLoss(const CommResult &r) const override;
    bool modemStatus(ModemStatus &status) const override;
    bool sendBreak(std::chrono::milliseconds duration) override;
    void keepOutput() override { keepOutput_.store(true, std::memory_order_release); }

    int fd() const { return fd_; }

private:
    explicit PosixCommDevice(int fd);
    CommResult fill();
    // The last fill took less than it asked for (see fill).
    bool drained_ = false;
    void noteCounters();
    static CommResult failure(int err);

    int fd_ = -1;
    bool parityChecked_ = false;
    // Set by the owner, read by whichever thread purges.
    std::atomic<bool> keepOutput_{false};
    // Reader-thread state: bytes read from the kernel and not yet handed out
    // (the marking is decoded here), and errors found in them.
    ParmrkDecoder decoder_;
    std::uint32_t pendingErrors_ = 0;
    bool errorSignalled_ = false;
    // Error kinds the driver's counters saw, for the next mark.
    std::uint32_t markBits_ = 0;
    bool haveCounters_ = false;
    // The tty side of a pty: see purgeOutput().
    bool pty_ = false;
    struct Counters {
        int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    } counters_;
};
