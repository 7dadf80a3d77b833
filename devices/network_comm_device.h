#pragma once
// A serial line reached over the network: a port of a serial device server
// (a box with RS-232 ports, or ser2net beside the machine), by its address
// (see network_address.h).
//
// rfc2217:// speaks telnet with the COM-PORT-OPTION: the line's settings go
// to the server and what it reports back is what getCommState() reads, as
// a tty's read-back is; data travels with 0xFF doubled; the server's line
// and modem state reports become line errors and the CTS that holds a
// hardware-handshake send. tcp:// carries bytes as they are and keeps the
// settings it is given only to report them back.
//
// Everything is non-blocking on the socket, like the tty: the reader and
// the writer wait on inputWait()/outputWait() and the exit event. The two
// threads share the socket; every send happens under one lock, and the
// protocol's own answers (which the reader produces) go out only between
// whole data bytes, never inside a doubled 0xFF.
//
// open() is the one call that waits: at most `timeout` in all for the name,
// the connection and, for rfc2217://, the server's agreement to BINARY both
// ways and to COM-PORT-OPTION. It must not run on the window's thread; the
// port runs it on a thread of its own.
#include "devices/comm_device.h"
#include "devices/network_address.h"
#include "devices/telnet_codec.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

class NetworkCommDevice final : public CommDevice
{
public:
    static constexpr std::chrono::milliseconds kOpenTimeout{5000};

    // Errors come with their reason in CommOpenResult::reason, for the error
    // box's detail: "Connection refused", "timed out after 5 s", the name
    // that did not resolve, a server that refused COM-PORT-OPTION.
    static CommOpenResult open(const NetworkAddress &address,
                               std::chrono::milliseconds timeout = kOpenTimeout);
    static CommOpenResult open(const QString &name,
                               std::chrono::milliseconds timeout = kOpenTimeout);
    ~NetworkCommDevice() override;

    bool getCommState(CommState &state) override;
    // rfc2217://: sends the settings and waits (within what is left of the
    // open's time) for the server to report them back.
    bool setCommState(const CommState &state) override;
    CommResult enableLineErrors() override;
    WaitItem inputWait() const override;
    WaitItem outputWait() const override;
    CommResult read(void *buffer, std::size_t size) override;
    bool lineErrorPending() const override { return pendingErrors_ != 0; }
    CommResult takeLineErrors(std::uint32_t &errors) override;
    CommResult write(const void *bytes, std::size_t size) override;
    std::size_t outputQueued() override;
    bool outputPending(std::size_t &bytes) override;
    void purgeInput() override;
    void purgeOutput() override;
    QString describeLoss(const CommResult &r) const override;
    bool modemStatus(ModemStatus &status) const override;

    // Sends a break of about `duration` on the server's line (SET-CONTROL
    // break on, then off). False for tcp://, where there is no way to ask.
    bool sendBreak(std::chrono::milliseconds duration) override;

    const NetworkAddress &address() const { return address_; }
    // The modem lines the server last reported (TelnetCodec::MODEM_*), and
    // whether it reported any.
    std::uint8_t modemState() const { return modemState_.load(std::memory_order_acquire); }
    bool modemStateKnown() const { return modemKnown_.load(std::memory_order_acquire); }

private:
    using Clock = std::chrono::steady_clock;

    NetworkCommDevice(int fd, NetworkAddress address);
    bool rfc2217() const { return address_.scheme == NetworkAddress::Scheme::Rfc2217; }

    // Waits (open and settings only) until `done` holds, the deadline
    // passes or the connection fails; reads and answers meanwhile.
    enum class PumpResult { Done, TimedOut, Closed, Failed };
    struct Pumped {
        PumpResult result = PumpResult::Done;
        int error = 0; // the system's error of a Failed or Closed pump
    };
    template <typename Done> Pumped pump(Clock::time_point deadline, Done done);
    // Reads what the socket has into the codec. Ok with 0: end of stream.
    CommResult receive();
    // Takes decoded data (into early_ before the open completes), answers
    // and reports out of the codec. Input lock held.
    void noteCodecLocked();
    // Queues the codec's answers and sends what can go. Send lock held.
    bool flushControlLocked(int &err);
    void queueControl(const std::vector<std::uint8_t> &bytes);
    void updateHold();
    static CommResult failure(int err);

    int fd_ = -1;
    NetworkAddress address_;
    Clock::time_point deadline_{};

    // Reader side (and open): the codec and what it decoded.
    mutable std::mutex inputMutex_;
    TelnetCodec codec_;
    std::vector<std::uint8_t> early_; // data that came before the open ended
    std::size_t earlyPos_ = 0;
    bool opening_ = true;
    std::atomic<std::uint32_t> pendingErrors_{0};
    std::vector<std::uint8_t> chunk_;
    Event ready_; // always set: decoded data wait to be taken

    // Writer side: every send, the answers not yet sent, and a doubled
    // 0xFF of which only the first half went.
    std::mutex sendMutex_;
    std::vector<std::uint8_t> control_;
    bool owedIac_ = false;
    std::vector<std::uint8_t> scratch_;

    // Output held: by CTS low (with hardware handshaking) or by the
    // server's FLOWCONTROL-SUSPEND. released_ is set while not held.
    bool ctsFlow_ = false;
    std::atomic<bool> held_{false};
    Event released_;
    std::atomic<std::uint8_t> modemState_{0};
    std::atomic<bool> modemKnown_{false};

    // The settings as asked (all that tcp:// knows).
    std::mutex stateMutex_;
    CommState asked_;
};
