#pragma once
// The virtual CNC control: one event loop over the line, the command inputs
// and the signals. It receives into a small buffer, machines out of it at
// the set rate, paces the sender with XON/XOFF, stores what it machined, and
// sends stored programs back, held and released by the peer's XOFF/XON.
#include "command_input.h"
#include "control_personality.h"
#include "event_log.h"
#include "machine_buffer.h"
#include "options.h"
#include "program_store.h"
#include "pty_line.h"
#include "punch.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class VirtualControl
{
public:
    explicit VirtualControl(const Options &options);
    ~VirtualControl();
    VirtualControl(const VirtualControl &) = delete;
    VirtualControl &operator=(const VirtualControl &) = delete;

    // Runs until quit, SIGINT or SIGTERM; returns the exit code.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    void setUp();
    void loop();
    void shutDown();

    void updateLineSpeed(Clock::time_point now);
    void accrueLineTime(Clock::time_point now);
    bool mayReceive() const;
    void readLine(Clock::time_point now, bool statusOnly);
    void lineStatus(unsigned char status);
    void receive(const char *data, size_t size, Clock::time_point now);
    void machine(Clock::time_point now);
    void checkQuietGap(Clock::time_point now);
    void sendControl(char byte);
    void flushOutput();
    // Writes what the line takes of `bytes` now; 0 when it takes nothing
    // (output blocked). Throws when the line is gone.
    size_t writeLine(std::string_view bytes);
    long long pollTimeoutNs(Clock::time_point now) const; // -1: none

    void raiseAlarm(size_t afterXoff);
    void reset();
    void handleSignal();
    void handleCommand(const std::string &line);
    void requestSend(const std::string &which);
    // The first waiting command, once nothing is being sent.
    void startWaiting();
    // Punches a DNC request ("request NAME [/BL N]") or a compare request
    // ("compare NAME") in this control's framing.
    void punchRequest(bool compare, const std::string &argument);
    std::string statusText() const;

    Options options_;
    EventLog log_;
    PtyLine line_;
    std::unique_ptr<ProgramStore> store_;
    std::unique_ptr<ControlPersonality> control_;
    MachineBuffer buffer_;
    Punch punch_;
    // Sends and punches asked for while one is still going, run in turn as
    // each ends: a script's commands come in order, as an operator waits at
    // the control for one tape before the next.
    std::deque<std::string> waiting_;
    static constexpr size_t kMaxWaiting = 64;

    int signalFd_ = -1;
    std::optional<CommandInput> stdinInput_;
    std::optional<CommandInput> commandInput_;
    bool createdFifo_ = false;
    bool quit_ = false;

    // The line: characters per second each way (0: memory speed) and what
    // each direction may still carry now.
    double lineCps_ = 0;
    unsigned lineBaud_ = 0;
    unsigned lineBits_ = 0;
    double rxCredit_ = 0;
    double txCredit_ = 0;
    Clock::time_point lastLineTime_;
    Clock::time_point lastSpeedCheck_;
    bool senderHeld_ = false; // the other side's kernel holds its output

    // Input pacing.
    bool xoffSent_ = false;
    size_t overshoot_ = 0;    // bytes received since the last XOFF
    size_t maxOvershoot_ = 0; // the most seen in any XOFF cycle
    // Bytes that came on the line after our XOFF went out: those read with
    // the one that raised it were already on their way.
    size_t afterXoffOnLine_ = 0;
    std::string alarm_; // while set, input is ignored until reset
    size_t ignoredInAlarm_ = 0;
    bool overflowing_ = false; // losing input right now
    size_t lostInBurst_ = 0;
    unsigned long long received_ = 0;
    unsigned long long lost_ = 0;
    double machiningCredit_ = 0; // characters the machine may take now
    Clock::time_point lastMachined_;
    Clock::time_point lastReceived_;

    // Output.
    std::string controlOut_; // DC1/DC3 waiting to go; they overtake data
    bool outputBlocked_ = false;
    bool peerStopped_ = false;
};
