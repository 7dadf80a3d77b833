/*
 * An event loop that plays the machine end of a serial line on a pseudo-terminal. Bytes read from
 * the line pass through receive into a small buffer, and machine hands them to the control's
 * personality at the set rate; with no rate set they go straight there. Fill levels of that buffer
 * decide when XOFF and XON go out, while a punch in progress is written the other way under the
 * peer's own XOFF and XON. Two credits, earned by elapsed time and spent per character, hold each
 * direction to the line speed. Each turn must refresh the speed, then the credits, before it moves
 * bytes, and then sleeps until input or the nearest deadline. Commands and signals are handled
 * between these steps in the same loop, so the shared state needs no locks.
 */
#include "virtual_control.h"

#include "format.h"
#include "line_speed.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr char XON = 0x11;  // DC1
constexpr char XOFF = 0x13; // DC3

// The shortest wait between machining steps: at high rates the machine then
// takes characters in small batches instead of waking for each one.
constexpr double minStepSeconds = 0.00005;

// The most a line delivers in one go after a pause: at high speeds the
// characters come in small batches, so an XOFF can take effect between them
// as it would on a wire.
constexpr double lineBurstSeconds = 0.0001;
// At low speeds at least a UART's receive FIFO: characters that arrived
// while the machine woke late are taken together, as from a FIFO, so
// scheduling delays do not slow the line below its speed (which would pile
// the sender's bytes up in the pty).
constexpr double lineBurstChars = 16;

constexpr double heldCheckSeconds = 0.001;
constexpr double lineCheckSeconds = 0.1;

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Zero or less counts as no limit, the same test receive and machine use on the rate.
std::string rateText(double cps)
{
    return cps > 0 ? strf("%g chars/s", cps) : std::string("no limit");
}

} // namespace

// Only keeps the options and sizes the buffer. Signals, the line and the command inputs are opened
// in setUp, where run can turn a failure into a logged error and an exit code.
VirtualControl::VirtualControl(const Options &options)
    : options_(options), log_(options.name), buffer_(options.buffer)
{
}

// Also runs after a setUp that threw half-way, so each resource is released only if it was really
// obtained.
VirtualControl::~VirtualControl()
{
    if (signalFd_ >= 0)
        ::close(signalFd_);
    if (commandInput_)
        ::close(commandInput_->fd());
    // A FIFO that was there before the start is left in place; only one made by setUp is removed.
    if (createdFifo_)
        ::unlink(options_.commands.c_str());
}

// A failed setUp returns at once, without shutDown. A failure inside the loop still goes through
// shutDown, so what the buffer holds reaches the control before the exit with code 1.
int VirtualControl::run()
{
    try {
        setUp();
    } catch (const std::exception &e) {
        log_.print(std::string("error: ") + e.what());
        return 1;
    }
    int code = 0;
    try {
        loop();
    } catch (const std::exception &e) {
        log_.print(std::string("error: ") + e.what());
        code = 1;
    }
    shutDown();
    return code;
}

void VirtualControl::setUp()
{
    // Signals arrive through a descriptor, so the loop handles them between
    // steps like any other input and nothing is interrupted half-way.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigaddset(&set, sig);
    // Blocking must come before the descriptor is made: an unblocked signal would still take its
    // default action, which for these four ends the process, instead of waiting to be read.
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        throw std::runtime_error("cannot block signals: " + errnoText(errno));
    // Non-blocking, because handleSignal reads until nothing is left and would otherwise hang the
    // loop on its last read.
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0)
        throw std::runtime_error("cannot receive signals: " + errnoText(errno));
    ::signal(SIGPIPE, SIG_IGN);

    // The store has to exist before the control that is given a reference to it. It is also
    // declared first in the class, so it is destroyed after the control.
    store_ = std::make_unique<ProgramStore>(options_.dir, options_.ext);
    control_ = makePersonality(options_.control, *store_, log_, options_.trace);
    if (!control_)
        throw std::runtime_error("unknown control " + options_.control);

    line_.open();
    log_.print("device " + line_.devicePath());
    if (!options_.link.empty()) {
        line_.createLink(options_.link);
        log_.print("link " + options_.link + " -> " + line_.devicePath());
    }

    if (!options_.commands.empty()) {
        const char *path = options_.commands.c_str();
        if (::mkfifo(path, 0600) == 0) {
            createdFifo_ = true;
        } else {
            // An existing FIFO is accepted and createdFifo_ stays false. Another kind of file at
            // that path, or another mkfifo error, ends the setup.
            struct stat st {
            };
            if (errno != EEXIST || ::stat(path, &st) != 0 || !S_ISFIFO(st.st_mode))
                throw std::runtime_error("cannot create the command FIFO " + options_.commands +
                                         ": " + errnoText(errno == EEXIST ? EEXIST : errno));
        }
        // Read-write, so the FIFO never reports an end when a writer closes.
        const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot open the command FIFO " + options_.commands + ": " +
                                     errnoText(errno));
        commandInput_.emplace(fd);
        log_.print("commands " + options_.commands);
    }
    stdinInput_.emplace(STDIN_FILENO);

    log_.print(strf("ready: control %s, buffer %zu bytes, XOFF at %zu, XON at %zu, machining %s, "
                    "quiet gap %s, programs in %s",
                    options_.control.c_str(), options_.buffer, options_.xoffAt, options_.xonAt,
                    rateText(options_.rate).c_str(),
                    options_.gap > 0 ? strf("%g s", options_.gap).c_str() : "off",
                    store_->dir().c_str()));
    const auto now = Clock::now();
    // A default time point is the clock's epoch. Without a common start here, the first turn would
    // count the time since then as elapsed and hand out credit for it.
    lastMachined_ = lastReceived_ = lastLineTime_ = lastSpeedCheck_ = now;
}

// One turn does the work that is due, sleeps in ppoll until input or the next deadline, then takes
// in what woke it. Output made possible by the input is flushed at the top of the next turn,
// unless the handler flushed it itself.
void VirtualControl::loop()
{
    while (!quit_) {
        const auto now = Clock::now();
        // The speed comes first because accrueLineTime multiplies the elapsed time by it.
        updateLineSpeed(now);
        accrueLineTime(now);
        machine(now);
        checkQuietGap(now);
        flushOutput();

        pollfd fds[4];
        nfds_t count = 0;
        short lineEvents = POLLPRI; // status changes always
        // Asked for only while a character may be taken. Otherwise data waiting in the pty would
        // end each poll at once and the loop would spin until credit came.
        if (mayReceive())
            lineEvents |= POLLIN;
        // A pty with room is writable nearly all the time, so this is asked for only after a write
        // found it full.
        if (outputBlocked_)
            lineEvents |= POLLOUT;
        fds[count++] = {line_.master(), lineEvents, 0};
        fds[count++] = {signalFd_, POLLIN, 0};
        // Index 0 belongs to the line, so 0 can mean "not polled" here and for the command FIFO
        // below. Stdin drops out of the set once it has ended, since an ended input would keep
        // waking the poll.
        const nfds_t stdinIndex = stdinInput_ && !stdinInput_->atEnd() ? count++ : 0;
        if (stdinIndex)
            fds[stdinIndex] = {stdinInput_->fd(), POLLIN, 0};
        const nfds_t commandIndex = commandInput_ ? count++ : 0;
        if (commandIndex)
            fds[commandIndex] = {commandInput_->fd(), POLLIN, 0};

        const long long waitNs = pollTimeoutNs(now);
        timespec timeout{};
        // A negative wait leaves the timeout out of the call, so the poll sleeps until a
        // descriptor is ready. Otherwise 1500000000 ns becomes 1 s and 500000000 ns.
        if (waitNs >= 0) {
            timeout.tv_sec = static_cast<time_t>(waitNs / 1000000000);
            timeout.tv_nsec = static_cast<long>(waitNs % 1000000000);
        }
        const int ready = ::ppoll(fds, count, waitNs >= 0 ? &timeout : nullptr, nullptr);
        if (ready < 0) {
            // Nothing in fds can be relied on after an interrupted call, so the turn starts again
            // with fresh times.
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed: " + errnoText(errno));
        }
        const auto woke = Clock::now();
        const short lineReady = fds[0].revents;
        // A held sender is read on each wake, because its restart may not show in revents. The
        // speed and credits are brought up to the wake time first, so the time slept counts
        // towards what may be read.
        if ((lineReady & (POLLIN | POLLPRI | POLLHUP | POLLERR)) || senderHeld_) {
            updateLineSpeed(woke);
            accrueLineTime(woke);
            readLine(woke, !(lineReady & POLLIN) || !mayReceive());
        }
        if (lineReady & POLLOUT)
            outputBlocked_ = false;
        if (fds[1].revents & POLLIN)
            handleSignal();
        // A closed pipe may report only a hang-up, so that has to lead to a read as well. The
        // command FIFO needs no such case, being open for writing here too.
        if (stdinIndex && (fds[stdinIndex].revents & (POLLIN | POLLHUP | POLLERR)))
            for (const std::string &l : stdinInput_->readLines())
                handleCommand(l);
        if (commandIndex && (fds[commandIndex].revents & POLLIN))
            for (const std::string &l : commandInput_->readLines())
                handleCommand(l);
    }
}

// Sets lineCps_, on which both credits depend, either from the fixed option or from the terminal
// settings of the slave side. lineBits_ of 0 means no speed has been set yet, so the first one is
// logged even when it is 0 baud.
void VirtualControl::updateLineSpeed(Clock::time_point now)
{
    if (!options_.baudAuto) {
        if (lineBaud_ != options_.baud || lineBits_ == 0) {
            lineBaud_ = options_.baud;
            lineBits_ = 10;
            // A start bit, eight further bits and a stop bit make ten, so 9600 bits/s gives 960
            // characters/s. 0 gives 0, which means no limit.
            lineCps_ = lineBaud_ / 10.0;
            log_.print(lineCps_ > 0 ? strf("line speed %u bits/s, 10 bits per character "
                                           "(%g chars/s)",
                                           lineBaud_, lineCps_)
                                    : std::string("line speed: memory speed"));
        }
        return;
    }
    // The other side sets the line when it opens the port; look now and then.
    if (lineBits_ != 0 && now - lastSpeedCheck_ < std::chrono::milliseconds(20))
        return;
    lastSpeedCheck_ = now;
    unsigned baud = 0;
    unsigned bits = 0;
    // On failure the last known speed stays in force. Zero bits must not get through, as they
    // would be the divisor below.
    if (vcnc_line_speed(line_.slave(), &baud, &bits) != 0 || bits == 0)
        return;
    if (baud == lineBaud_ && bits == lineBits_)
        return;
    lineBaud_ = baud;
    lineBits_ = bits;
    // The real character length counts here: 9600 baud with 11 bits gives about 873 characters/s,
    // not 960.
    lineCps_ = static_cast<double>(baud) / bits;
    log_.print(lineCps_ > 0 ? strf("line speed %u baud, %u bits per character (%g chars/s)", baud,
                                   bits, lineCps_)
                            : std::string("line speed 0 baud: memory speed"));
}

// Each direction earns its own credit, as a line carries both ways at once. At 960 characters/s
// the cap is 16, earned in about 17 ms; above 160000 characters/s the time-based burst is the
// larger, for example 100 at a million.
void VirtualControl::accrueLineTime(Clock::time_point now)
{
    const double elapsed = seconds(now - lastLineTime_);
    // Moved on even at memory speed, so a later change to a limited speed does not earn credit for
    // the time before it.
    lastLineTime_ = now;
    if (lineCps_ <= 0)
        return;
    // A line that was idle has not saved up time: at most a short burst
    // arrives at once, so an XOFF can take effect the way it does on a wire.
    const double burst = std::max(lineBurstChars, lineCps_ * lineBurstSeconds);
    rxCredit_ = std::min(burst, rxCredit_ + elapsed * lineCps_);
    txCredit_ = std::min(burst, txCredit_ + elapsed * lineCps_);
}

// Credit is fractional, but a character is taken only when a whole one has been earned. While the
// sender is held nothing is taken, whatever the credit.
bool VirtualControl::mayReceive() const
{
    return !senderHeld_ && (lineCps_ <= 0 || rxCredit_ >= 1.0);
}

// Feeds the rest of the buffer before end, so the program is closed with its last bytes in it. The
// machining rate no longer applies here.
void VirtualControl::shutDown()
{
    // What is in the buffer has arrived: it belongs to the program.
    std::vector<char> rest(buffer_.fill());
    buffer_.pop(rest.data(), rest.size());
    if (control_) {
        control_->feed(rest.data(), rest.size());
        control_->end("shutdown");
    }
    if (punch_.active()) {
        log_.print(strf("sending stopped at shutdown after %zu of %zu bytes", punch_.sent(),
                        punch_.total()));
        punch_.stop();
    }
    line_.removeLink();
    log_.print("stopped");
}

// The master is in packet mode: each read gives a status byte first, followed by data only when
// that byte is TIOCPKT_DATA. With statusOnly, one byte is asked for, so a status change is seen
// while the data stays in the kernel.
void VirtualControl::readLine(Clock::time_point now, bool statusOnly)
{
    char buf[4097];
    // Bounded, so a sender that never pauses cannot starve the machining,
    // the commands or the signals.
    for (int reads = 0; reads < 16; ++reads) {
        size_t want = 1; // the packet-mode status byte alone
        // The fraction is cut off: a credit of 12.7 allows 12 characters and so a read of 13
        // bytes. The credit therefore cannot fall below zero when the data is charged to it.
        if (!statusOnly && mayReceive())
            want += lineCps_ > 0 ? std::min<size_t>(static_cast<size_t>(rxCredit_), 4096) : 4096;
        const ssize_t n = ::read(line_.master(), buf, want);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        // Neither an end of input nor another error can be waited out, so it leaves the loop
        // through the exception and run shuts down.
        if (n <= 0)
            throw std::runtime_error("the line failed: " +
                                     (n == 0 ? std::string("end of input") : errnoText(errno)));
        if (buf[0] != TIOCPKT_DATA) {
            lineStatus(static_cast<unsigned char>(buf[0]));
            continue;
        }
        const size_t data = static_cast<size_t>(n) - 1;
        // Only the status byte fitted or was there; data still waiting stays in the kernel for a
        // later turn.
        if (data == 0)
            return;
        if (lineCps_ > 0)
            rxCredit_ -= static_cast<double>(data);
        receive(buf + 1, data, now);
        // With the credit spent, the loop goes on for status bytes alone, so a stop or start that
        // is already pending is not left for later.
        if (!mayReceive())
            statusOnly = true;
    }
}

// One status byte may carry several flags; those other than stop and start are ignored.
void VirtualControl::lineStatus(unsigned char status)
{
    // TIOCPKT_STOP: the other side's kernel acted on our XOFF (its IXON) and
    // holds what it has queued; like a UART, nothing more leaves it.
    if (status & TIOCPKT_STOP)
        senderHeld_ = true;
    if (status & TIOCPKT_START)
        senderHeld_ = false;
}

// Sorts a batch byte by byte: flow control first, then the alarm, then the XOFF limit, and only
// then storage. The order matters, since XON and XOFF still steer our sending during an alarm and
// are not counted as received.
void VirtualControl::receive(const char *data, size_t size, Clock::time_point now)
{
    std::string direct; // with no machining limit, bytes go straight through
    // Taken before the loop, so bytes in the same batch as the one that triggers XOFF do not count
    // towards the alarm limit. overshoot_ does count them.
    const bool xoffWasOut = xoffSent_;
    const std::optional<size_t> allowedAfterXoff = control_->charsAllowedAfterXoff();
    for (size_t i = 0; i < size; ++i) {
        const char byte = data[i];
        // The control takes DC1/DC3 as flow control for what it sends; they
        // are never program text.
        if (byte == XOFF) {
            if (!peerStopped_)
                log_.print(punch_.active()
                               ? strf("XOFF received: sending held after %zu bytes", punch_.sent())
                               : std::string("XOFF received"));
            peerStopped_ = true;
            continue;
        }
        if (byte == XON) {
            if (peerStopped_)
                log_.print(punch_.active() ? "XON received: sending resumed" : "XON received");
            peerStopped_ = false;
            continue;
        }
        ++received_;
        lastReceived_ = now;
        if (!alarm_.empty()) {
            ++ignoredInAlarm_;
            continue;
        }
        if (xoffSent_)
            ++overshoot_;
        // Counted before the comparison, so with a limit of 10 the eleventh byte raises the alarm.
        // Controls without a limit skip the count.
        if (xoffWasOut && allowedAfterXoff && ++afterXoffOnLine_ > *allowedAfterXoff) {
            raiseAlarm(afterXoffOnLine_);
            direct.clear();
            continue;
        }
        if (options_.rate <= 0) {
            direct += byte;
            continue;
        }
        const bool wasEmpty = buffer_.empty();
        // A full buffer refuses the byte. It is added to the lasting total and to the count of
        // this episode, and the control is told, while the log gets one line until machine ends
        // the episode.
        if (!buffer_.push(byte)) {
            ++lost_;
            ++lostInBurst_;
            control_->noteLost(1);
            if (!overflowing_)
                log_.print(strf("buffer overflow: input lost (buffer %zu/%zu)", buffer_.fill(),
                                buffer_.capacity()));
            overflowing_ = true;
            continue;
        }
        if (wasEmpty) {
            // The machine was idle; it starts on this byte now.
            lastMachined_ = now;
            machiningCredit_ = 0;
        }
        // xoffSent_ keeps this to one XOFF per cycle, though the level may go on rising. Both
        // counts start again from here.
        if (!xoffSent_ && buffer_.fill() >= options_.xoffAt) {
            sendControl(XOFF);
            xoffSent_ = true;
            overshoot_ = 0;
            afterXoffOnLine_ = 0;
            log_.print(strf("XOFF sent, buffer %zu/%zu", buffer_.fill(), buffer_.capacity()));
        }
    }
    // Without a rate the batch is handed over in one call, and the buffer and its XOFF level are
    // never used.
    if (!direct.empty())
        control_->feed(direct.data(), direct.size());
}

// Time since the last call becomes characters: at 100 characters/s, 25 ms earn 2.5, of which 2 are
// taken and 0.5 is kept for the next step. Keeping the fraction holds the average rate exact,
// however irregular the wakes.
void VirtualControl::machine(Clock::time_point now)
{
    if (options_.rate <= 0 || buffer_.empty()) {
        // Idle time must not earn credit, or the next bytes would be machined in one jump.
        lastMachined_ = now;
        return;
    }
    machiningCredit_ += seconds(now - lastMachined_) * options_.rate;
    lastMachined_ = now;
    // Limited to the fill level, which the loop below relies on to count down to zero.
    size_t take = std::min(buffer_.fill(), static_cast<size_t>(machiningCredit_));
    machiningCredit_ -= static_cast<double>(take);
    char chunk[4096];
    while (take > 0) {
        const size_t n = buffer_.pop(chunk, std::min(take, sizeof chunk));
        control_->feed(chunk, n);
        take -= n;
    }
    // Credit the empty buffer could not use is cut: after taking 10 bytes with a credit of 50, the
    // 40 left over become 1.
    if (buffer_.empty())
        machiningCredit_ = std::min(machiningCredit_, 1.0);
    // The lower level ends the cycle that xoffAt began, and the gap between the two keeps XOFF and
    // XON from alternating at each byte.
    if (xoffSent_ && buffer_.fill() <= options_.xonAt) {
        sendControl(XON);
        xoffSent_ = false;
        maxOvershoot_ = std::max(maxOvershoot_, overshoot_);
        log_.print(strf("XON sent, buffer %zu/%zu, %zu bytes came after XOFF", buffer_.fill(),
                        buffer_.capacity(), overshoot_));
    }
    if (overflowing_ && buffer_.fill() <= options_.xonAt) {
        // One report per episode: while the sender keeps on, the buffer
        // loses and takes bytes by turns.
        log_.print(strf("overflow ended: %zu bytes lost", lostInBurst_));
        overflowing_ = false;
        lostInBurst_ = 0;
    }
}

// The buffer must be empty, or the program would be closed with bytes still to be machined.
// pollTimeoutNs repeats these conditions to time the wake-up, so a change here has to be made
// there too.
void VirtualControl::checkQuietGap(Clock::time_point now)
{
    if (options_.gap > 0 && control_->endsOnQuietGap() && control_->inProgram() &&
        buffer_.empty() && seconds(now - lastReceived_) >= options_.gap)
        control_->end("quiet gap");
}

// The byte is queued before the flush, so if the line is full it stays in controlOut_ and goes out
// first at a later flush.
void VirtualControl::sendControl(char byte)
{
    controlOut_ += byte;
    flushOutput();
}

// May write only part of the bytes, so callers must go by the returned count. Must not be called
// with an empty view: a write of nothing returns 0, which is treated as a failure.
size_t VirtualControl::writeLine(std::string_view bytes)
{
    for (;;) {
        const ssize_t n = ::write(line_.master(), bytes.data(), bytes.size());
        if (n > 0)
            return static_cast<size_t>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Makes the loop poll for room, and stops pollTimeoutNs from setting a deadline for
            // sending in the meantime.
            outputBlocked_ = true;
            return 0;
        }
        throw std::runtime_error("cannot write to the line: " + errnoText(errno));
    }
}

// Control bytes go first and ignore both the peer's XOFF and the line credit; if they would wait
// with the data, two sides holding each other could never resume. Punch data follows only while
// the peer allows it.
void VirtualControl::flushOutput()
{
    while (!controlOut_.empty()) {
        const size_t n = writeLine(controlOut_);
        if (n == 0)
            return;
        controlOut_.erase(0, n);
        line_.deliver();
    }
    if (!punch_.active() || peerStopped_)
        return;

    // With a credit of 3.8, three characters go out. At memory speed the amount per call is still
    // bounded, so the loop gets back to reading and can see an XOFF.
    size_t budget = lineCps_ > 0 ? static_cast<size_t>(txCredit_) : 64 * 1024;
    while (budget > 0) {
        std::string error;
        const std::string_view chunk = punch_.next(std::min<size_t>(budget, 1024), error);
        // An empty chunk ends the punch, either with an error or because it is done.
        if (chunk.empty()) {
            if (!error.empty())
                log_.print("error: " + error + "; sending stopped");
            else if (punch_.done())
                log_.print(strf("sent %s (%zu bytes)",
                                std::filesystem::path(punch_.path()).filename().c_str(),
                                punch_.sent()));
            // Must come before startWaiting, which starts nothing while a punch is active. The
            // return after it matters too: a newly started punch has already flushed with its own
            // budget.
            punch_.stop();
            startWaiting();
            return;
        }
        const size_t n = writeLine(chunk);
        if (n == 0)
            return;
        // Moves on only by what was written, so the rest of a partly written chunk is offered
        // again.
        punch_.advance(n);
        budget -= n;
        if (lineCps_ > 0)
            txCredit_ -= static_cast<double>(n);
    }
}

// Picks the nearest of the deadlines that apply now. A deadline already past becomes 0, so it is
// not mistaken for the negative value that means none.
long long VirtualControl::pollTimeoutNs(Clock::time_point now) const
{
    double wait = -1;
    auto consider = [&wait](double s) {
        s = std::max(s, 0.0);
        if (wait < 0 || s < wait)
            wait = s;
    };
    // The time until one whole character is earned: at 100 characters/s with a credit of 0.5 that
    // is 5 ms.
    if (options_.rate > 0 && !buffer_.empty())
        consider(std::max(minStepSeconds, (1.0 - machiningCredit_) / options_.rate));
    if (options_.gap > 0 && control_->endsOnQuietGap() && control_->inProgram() && buffer_.empty())
        consider(options_.gap - seconds(now - lastReceived_));
    // Until the line can carry the next character; data waiting then wakes us.
    if (lineCps_ > 0 && !senderHeld_ && rxCredit_ < 1.0)
        consider(std::max(minStepSeconds, (1.0 - rxCredit_) / lineCps_));
    // The other side may set the line at any time; an idle machine looks
    // now and then, so it reports the new speed when the port is opened.
    if (options_.baudAuto)
        consider(lineCheckSeconds);
    // The kernel announces a restart with a wake-up that a poll for status
    // alone does not see, so a held line is looked at on a short period.
    if (senderHeld_)
        consider(heldCheckSeconds);
    // At memory speed the wait is 0, so sending goes on at the next turn. A blocked or stopped
    // output sets no deadline, as POLLOUT or the peer's XON wakes the loop instead.
    if (punch_.active() && !peerStopped_ && !outputBlocked_)
        consider(lineCps_ > 0 ? std::max(minStepSeconds, (1.0 - txCredit_) / lineCps_) : 0.0);
    // Rounded up, so the poll does not end just short of the deadline and find nothing due: 1/960
    // s becomes 1041667 ns.
    return wait < 0 ? -1 : static_cast<long long>(std::ceil(wait * 1e9));
}

// Call only when the control has an XOFF limit, as the value is dereferenced for the log. Emptying
// the buffer also keeps machine from sending XON: it returns early on an empty buffer, so
// xoffSent_ stays set until reset.
void VirtualControl::raiseAlarm(size_t afterXoff)
{
    // A Fanuc stops reading at once: the program is thrown away, and it
    // reads nothing more (nor sends DC1) until reset.
    alarm_ = "ALARM 087";
    log_.print(strf("ALARM 087: %zu characters came after DC3 (at most %zu); input stopped until "
                    "reset",
                    afterXoff, *control_->charsAllowedAfterXoff()));
    // What it holds of the program arrived before the alarm: it is read,
    // so the program is dropped as a whole.
    std::vector<char> rest(buffer_.fill());
    buffer_.pop(rest.data(), rest.size());
    // Fed before the abort, so these bytes belong to the program being dropped and cannot turn up
    // at the start of the next one.
    control_->feed(rest.data(), rest.size());
    control_->abort("ALARM 087");
    ignoredInAlarm_ = 0;
}

void VirtualControl::reset()
{
    if (alarm_.empty()) {
        log_.print("reset: no alarm");
        return;
    }
    log_.print(strf("reset: %s cleared, %zu bytes were ignored", alarm_.c_str(), ignoredInAlarm_));
    alarm_.clear();
    ignoredInAlarm_ = 0;
    // The XOFF from before the alarm is still in force; without this XON the sender would stay
    // held after the reset.
    if (xoffSent_) {
        sendControl(XON);
        xoffSent_ = false;
        log_.print("XON sent, ready for input");
    }
}

void VirtualControl::handleSignal()
{
    signalfd_siginfo info{};
    // Several signals may be pending at one wake, so it reads until the descriptor has no more.
    while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        switch (info.ssi_signo) {
        case SIGUSR1:
            requestSend("");
            break;
        case SIGINT:
        case SIGTERM:
        case SIGHUP:
            log_.print(strf("stopping (%s)", sigabbrev_np(static_cast<int>(info.ssi_signo))));
            quit_ = true;
            break;
        default:
            break;
        }
    }
}

// Commands that send are queued while a punch is active; the others, such as stop and status, act
// at once. Queued lines come back here through startWaiting.
void VirtualControl::handleCommand(const std::string &line)
{
    const Command c = parseCommand(line);
    if (c.word.empty())
        return;
    const bool sends =
        c.word == "send" || c.word == "punch" || c.word == "request" || c.word == "compare";
    if (sends && punch_.active()) {
        // With 64 commands waiting, the next one is reported and dropped, so a script cannot grow
        // the queue without end.
        if (waiting_.size() >= kMaxWaiting) {
            log_.print(strf("busy: still sending %s (%zu of %zu bytes), '%s' dropped",
                            std::filesystem::path(punch_.path()).filename().c_str(), punch_.sent(),
                            punch_.total(), line.c_str()));
            return;
        }
        // The whole line is kept and parsed again in its turn, so a file name is looked up when
        // its send begins, not when it was asked for.
        waiting_.push_back(line);
        log_.print(strf("waiting: '%s' after %s (%zu of %zu bytes sent)", line.c_str(),
                        std::filesystem::path(punch_.path()).filename().c_str(), punch_.sent(),
                        punch_.total()));
        return;
    }
    if (c.word == "send" || c.word == "punch") {
        requestSend(c.argument);
    } else if (c.word == "request" || c.word == "compare") {
        punchRequest(c.word == "compare", c.argument);
    } else if (c.word == "stop") {
        if (punch_.active()) {
            log_.print(strf(
                "sending stopped after %zu of %zu bytes%s", punch_.sent(), punch_.total(),
                waiting_.empty() ? "" : strf(", %zu waiting dropped", waiting_.size()).c_str()));
            // Stopping drops the queue as well; otherwise the waiting commands would be left
            // behind with no punch whose end could start them.
            waiting_.clear();
            punch_.stop();
        } else {
            log_.print("nothing is being sent");
        }
    } else if (c.word == "list") {
        const std::vector<std::string> names = store_->list();
        log_.print(strf("%zu programs in %s", names.size(), store_->dir().c_str()));
        for (const std::string &name : names) {
            std::error_code ec;
            // The error code form does not throw, so a file that disappears after the listing
            // shows as 0 bytes and the loop goes on.
            const auto size = std::filesystem::file_size(store_->dir() / name, ec);
            log_.print(strf("  %s (%llu bytes)", name.c_str(),
                            static_cast<unsigned long long>(ec ? 0 : size)));
        }
    } else if (c.word == "status") {
        log_.print(statusText());
    } else if (c.word == "reset") {
        reset();
    } else if (c.word == "quit" || c.word == "exit") {
        log_.print("stopping (quit)");
        quit_ = true;
    } else if (c.word == "help") {
        log_.print("commands: send [last|NUMBER|NAME|FILE], punch FILE, request NAME [/BL N|/LI "
                   "n|/TO t], compare NAME, stop, list, status, reset, quit");
    } else {
        log_.print("unknown command '" + c.word +
                   "' (commands: send [WHICH], punch FILE, request NAME, compare NAME, stop, "
                   "list, status, reset, quit)");
    }
}

std::string VirtualControl::statusText() const
{
    std::string program = control_->inProgram()
                              ? strf("in a program (%zu bytes)", control_->programBytes())
                              : std::string("between programs");
    std::string sending = punch_.active()
                              ? strf("sending %zu of %zu bytes", punch_.sent(), punch_.total())
                              : std::string("not sending");
    // The temporary strings behind the c_str() calls live until this whole expression ends, so
    // strf can still read them. The last value includes the XOFF cycle still running, which
    // maxOvershoot_ does not yet hold.
    return strf("status: control %s%s, buffer %zu/%zu, %s%s, peer %s, %s, %s, line %s, "
                "received %llu bytes, lost %llu, most after an XOFF %zu",
                control_->name(), alarm_.empty() ? "" : (", " + alarm_).c_str(), buffer_.fill(),
                buffer_.capacity(), xoffSent_ ? "XOFF sent" : "taking input",
                senderHeld_ ? " (sender held)" : "", peerStopped_ ? "sent XOFF" : "ready",
                program.c_str(), sending.c_str(),
                lineCps_ > 0 ? strf("%g chars/s", lineCps_).c_str() : "memory speed", received_,
                lost_, std::max(maxOvershoot_, xoffSent_ ? overshoot_ : size_t{0}));
}

void VirtualControl::startWaiting()
{
    // One that cannot start (no such program) lets the next one go.
    while (!waiting_.empty() && !punch_.active()) {
        // Copied before the pop, since handling the line may change the queue: a short punch can
        // finish within the call and start the next command itself.
        const std::string line = waiting_.front();
        waiting_.pop_front();
        handleCommand(line);
    }
}

// Starts a stored program and flushes at once, so the first characters need not wait for the next
// turn. A name that matches nothing or a file that cannot be started is only logged, leaving no
// punch active for it.
void VirtualControl::requestSend(const std::string &which)
{
    const auto path = store_->find(which);
    if (!path) {
        log_.print(which.empty() || which == "last" ? std::string("no stored program to send")
                                                    : "no program matches '" + which + "'");
        return;
    }
    std::string error;
    // Left empty, the framing means the file goes out as it is; otherwise the control wraps the
    // text.
    Punch::Framing framing;
    std::string name = storedProgramName(path->filename().string());
    // Falls back on the file name without its extension, so "part.nc" is framed as "part".
    if (name.empty())
        name = path->stem().string();
    // The name is captured by value because the punch keeps the framing beyond this function's
    // scope.
    if (!control_->punchesFilesAsTheyAre())
        framing = [this, name](std::string_view text) { return control_->punchBytes(text, name); };
    if (!punch_.start(path->string(), error, framing)) {
        log_.print("error: " + error);
        return;
    }
    log_.print(strf("sending %s (%zu bytes)%s", path->filename().c_str(), punch_.total(),
                    peerStopped_ ? ", held by XOFF from the peer" : ""));
    flushOutput();
}

// Splits the argument at the first blank: "O12 /BL 5" gives the name "O12" and the options "/BL
// 5", punched as "(/REQ O12 /BL 5)". Without options it is "(PRG=O12)", and for a compare
// "(CMP=O12)". A compare takes no options, so extra text gets the usage line.
void VirtualControl::punchRequest(bool compare, const std::string &argument)
{
    const size_t blank = argument.find_first_of(" \t");
    const std::string name = argument.substr(0, blank);
    std::string options = blank == std::string::npos ? std::string() : argument.substr(blank);
    while (!options.empty() && (options.front() == ' ' || options.front() == '\t'))
        options.erase(options.begin());
    if (name.empty() || (compare && !options.empty())) {
        log_.print(compare ? "usage: compare NAME" : "usage: request NAME [/BL N|/LI n|/TO t]");
        return;
    }
    // What an operator keys in at the panel: a small program whose comment
    // names the wanted one, as DNC servers read it.
    const std::string comment = compare           ? "(CMP=" + name + ")"
                                : options.empty() ? "(PRG=" + name + ")"
                                                  : "(/REQ " + name + " " + options + ")";
    const std::string text = "%\r\nO9999\r\nN10 " + comment + "\r\n%\r\n";
    // The text comes from memory, not from the store, but then runs through the same punch as a
    // file, with the same pacing and the same hold on XOFF.
    punch_.startBytes(compare ? "compare request" : "request",
                      control_->punchesFilesAsTheyAre() ? text
                                                        : control_->punchBytes(text, "REQUEST"));
    log_.print(strf("punching %s (%zu bytes)", comment.c_str(), punch_.total()));
    flushOutput();
}
