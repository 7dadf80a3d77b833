/*
 * Simulates a serial port in memory: script calls, the CommDevice calls and the line's thread all
 * work on one state under mutex_. A change that affects readiness is followed by
 * updateEventsLocked(), which turns the state into the two events behind the wait items. Written
 * bytes go straight to written_ or, with a capacity set, through buffer_, from which runLine()
 * moves them at the line's pace. Methods ending in Locked leave locking to their caller, as the
 * mutex is not recursive.
 */
#include "doubles/simulated_comm_device.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>

namespace
{
// No process has this many descriptors open, so poll reports it as not open.
constexpr int kNotADescriptor = INT_MAX;
} // namespace

SimulatedCommDevice::SimulatedCommDevice()
{
    state_.baudRate = 9600;
    state_.byteSize = 8;
    updateEventsLocked();
}

SimulatedCommDevice::~SimulatedCommDevice()
{
    {
        // The flag changes under the mutex so that runLine() cannot check it and then miss the
        // wake-up before it waits. The lock is released before join(), because the thread needs it
        // to finish.
        std::lock_guard lock(mutex_);
        stopLine_ = true;
    }
    lineWake_.notify_all();
    if (line_.joinable())
        line_.join();
}

CommDeviceRegistration::Factory
SimulatedCommDevice::factoryFor(std::shared_ptr<SimulatedCommDevice> device)
{
    // The lambda keeps a share of the device, so every open gets the same object, with the state
    // and script left by the one before.
    return [device]() {
        CommOpenResult r;
        r.device = device;
        return r;
    };
}

bool SimulatedCommDevice::inputReportableLocked() const
{
    // Line errors, failures and end of file count as input, so that a thread waiting for bytes
    // wakes up and finds them.
    return removed_ || errorSignalled_ || !input_.empty() || endOfFile_ ||
           readFailure_ != CommStatus::Ok;
}

void SimulatedCommDevice::updateEventsLocked()
{
    if (inputReportableLocked())
        inputReady_.set();
    else
        inputReady_.reset();
    // With a buffer, a held line does not stop writes until the buffer is full: at a capacity of
    // 16, 15 waiting bytes leave the event set and 16 reset it. Removal and write failures set it
    // too, so that a waiting writer wakes and meets them.
    const bool room = bufferCapacity_ ? buffer_.size() < bufferCapacity_ : !outputHeld_;
    if (removed_ || room || writeFailure_ != CommStatus::Ok)
        outputReady_.set();
    else
        outputReady_.reset();
}

void SimulatedCommDevice::injectBytes(QByteArrayView bytes)
{
    std::lock_guard lock(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    updateEventsLocked();
}

void SimulatedCommDevice::injectLineError(std::uint32_t word)
{
    std::lock_guard lock(mutex_);
    errorWord_ |= word;
    errorSignalled_ = true;
    updateEventsLocked();
}

void SimulatedCommDevice::injectEndOfFile()
{
    std::lock_guard lock(mutex_);
    endOfFile_ = true;
    updateEventsLocked();
}

void SimulatedCommDevice::failReads(CommStatus status, int err)
{
    std::lock_guard lock(mutex_);
    readFailure_ = status;
    readError_ = err;
    updateEventsLocked();
}

void SimulatedCommDevice::remove()
{
    std::lock_guard lock(mutex_);
    removed_ = true;
    updateEventsLocked();
}

void SimulatedCommDevice::setOutputHeld(bool held)
{
    std::lock_guard lock(mutex_);
    outputHeld_ = held;
    updateEventsLocked();
    lineWake_.notify_all();
}

void SimulatedCommDevice::setDeviceBuffer(std::size_t capacity, std::chrono::microseconds latency)
{
    std::lock_guard lock(mutex_);
    bufferCapacity_ = capacity;
    latency_ = latency;
    // The thread starts with the first non-zero capacity and stays until the destructor, even when
    // the capacity returns to 0, so bytes still in the buffer get out.
    if (capacity && !line_.joinable())
        line_ = std::thread([this] { runLine(); });
    updateEventsLocked();
    lineWake_.notify_all();
}

void SimulatedCommDevice::reportOutputQueue(bool report)
{
    std::lock_guard lock(mutex_);
    reportQueue_ = report;
}

void SimulatedCommDevice::setLineObserver(LineObserver observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// With 8 data bits, no parity and one stop bit a character is 10 bits, which at 9600 baud gives
// 1041666 ns. A speed of 0 gives no spacing at all, which also avoids the division.
std::chrono::nanoseconds SimulatedCommDevice::byteTimeLocked() const
{
    // Start bit, data bits, parity bit, stop bits.
    double bits = 1.0 + state_.byteSize + (state_.parity != NOPARITY ? 1 : 0);
    bits += state_.stopBits == TWOSTOPBITS ? 2 : state_.stopBits == ONE5STOPBITS ? 1.5 : 1;
    if (state_.baudRate == 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bits * 1e9 / state_.baudRate));
}

void SimulatedCommDevice::runLine()
{
    std::vector<std::pair<std::uint8_t, std::size_t>> sent;
    std::unique_lock lock(mutex_);
    while (!stopLine_) {
        if (buffer_.empty() || outputHeld_ || removed_) {
            lineWake_.wait(lock);
            continue;
        }
        const auto now = Clock::now();
        const auto byteTime = byteTimeLocked();
        // Bytes leave one character time apart; the clock runs on from the
        // last byte's time, so a late wake-up does not slow the line down.
        while (!buffer_.empty() && !outputHeld_) {
            // A byte is due at its write time plus the latency, or one character time after the
            // previous byte if that is later. Two bytes written at 0 ms after a long pause, with
            // no latency and 1 ms per character, are due at 0 and 1 ms; a thread that wakes at 5
            // ms sends both in one pass.
            const auto due = std::max(buffer_.front().at + latency_, lastSent_ + byteTime);
            if (due > now)
                break;
            lastSent_ = due;
            sent.emplace_back(buffer_.front().byte, static_cast<std::size_t>(written_.size()));
            written_.append(static_cast<char>(buffer_.front().byte));
            buffer_.pop_front();
        }
        updateEventsLocked();
        if (!sent.empty()) {
            // The observer may call script methods, which take mutex_, so it runs with the lock
            // released. The copy stays valid if setLineObserver() replaces the original meanwhile.
            const LineObserver observer = observer_;
            lock.unlock();
            if (observer) {
                for (const auto &[byte, position] : sent)
                    observer(byte, position);
            }
            sent.clear();
            lock.lock();
            continue;
        }
        // The buffer is not empty here: nothing was sent and the lock was not released since the
        // check above, so the front byte is just not due yet. An early wake-up only leads to
        // another pass.
        const auto due = std::max(buffer_.front().at + latency_, lastSent_ + byteTime);
        lineWake_.wait_until(lock, due);
    }
}

void SimulatedCommDevice::failWrites(CommStatus status, int err)
{
    std::lock_guard lock(mutex_);
    writeFailure_ = status;
    writeError_ = err;
    updateEventsLocked();
}

void SimulatedCommDevice::setWriteLimit(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    writeLimit_ = bytes;
}

void SimulatedCommDevice::failInputWait()
{
    std::lock_guard lock(mutex_);
    inputWaitFails_ = true;
}

void SimulatedCommDevice::failOutputWait()
{
    std::lock_guard lock(mutex_);
    outputWaitFails_ = true;
}

void SimulatedCommDevice::failEnableLineErrors(int err)
{
    std::lock_guard lock(mutex_);
    enableError_ = err;
}

void SimulatedCommDevice::failTakeLineErrors(CommStatus status, int err)
{
    std::lock_guard lock(mutex_);
    takeFailure_ = status;
    takeError_ = err;
}

void SimulatedCommDevice::holdReadsUntilPurge()
{
    std::lock_guard lock(mutex_);
    holdReads_ = true;
}

QByteArray SimulatedCommDevice::written() const
{
    std::lock_guard lock(mutex_);
    return written_;
}

std::size_t SimulatedCommDevice::writtenSize() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(written_.size());
}

std::size_t SimulatedCommDevice::deviceQueued() const
{
    std::lock_guard lock(mutex_);
    return buffer_.size();
}

std::size_t SimulatedCommDevice::outputQueued()
{
    std::lock_guard lock(mutex_);
    return reportQueue_ ? buffer_.size() : 0;
}

bool SimulatedCommDevice::outputPending(std::size_t &bytes)
{
    std::lock_guard lock(mutex_);
    if (removed_)
        return false;
    bytes = reportQueue_ ? buffer_.size() : 0;
    return true;
}

int SimulatedCommDevice::inputPurges() const
{
    std::lock_guard lock(mutex_);
    return inputPurges_;
}

int SimulatedCommDevice::outputPurges() const
{
    std::lock_guard lock(mutex_);
    return outputPurges_;
}

CommState SimulatedCommDevice::lineState() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void SimulatedCommDevice::setLineState(const CommState &state)
{
    std::lock_guard lock(mutex_);
    state_ = state;
}

std::vector<CommState> SimulatedCommDevice::offeredStates() const
{
    std::lock_guard lock(mutex_);
    return offered_;
}

bool SimulatedCommDevice::readEntered() const
{
    std::lock_guard lock(mutex_);
    return readEntered_;
}

bool SimulatedCommDevice::getCommState(CommState &state)
{
    std::lock_guard lock(mutex_);
    if (removed_)
        return false;
    state = state_;
    return true;
}

bool SimulatedCommDevice::setCommState(const CommState &state)
{
    std::lock_guard lock(mutex_);
    // Recorded before any check, so offeredStates() also lists refused blocks.
    offered_.push_back(state);
    if (removed_ || state.parity > SPACEPARITY || state.stopBits > TWOSTOPBITS)
        return false;
    // A data size outside 5 to 8 is not refused. Offering 9 data bits at a new speed to a line at
    // 8 returns true, changes the speed and keeps 8, which the caller learns only by reading the
    // state back.
    const std::uint8_t keptSize = state_.byteSize;
    state_ = state;
    if (state.byteSize < 5 || state.byteSize > 8)
        state_.byteSize = keptSize;
    return true;
}

CommResult SimulatedCommDevice::enableLineErrors()
{
    std::lock_guard lock(mutex_);
    // Removal reports Failed here, not Gone as in read() and write(), and its EIO comes before the
    // scripted error.
    if (removed_ || enableError_)
        return CommResult{CommStatus::Failed, 0, removed_ ? EIO : enableError_};
    return {};
}

WaitItem SimulatedCommDevice::inputWait() const
{
    std::lock_guard lock(mutex_);
    return inputWaitFails_ ? WaitItem{kNotADescriptor, POLLIN} : WaitItem::of(inputReady_);
}

WaitItem SimulatedCommDevice::outputWait() const
{
    std::lock_guard lock(mutex_);
    return outputWaitFails_ ? WaitItem{kNotADescriptor, POLLIN} : WaitItem::of(outputReady_);
}

// Queued bytes come out before a read failure, and a failure before end of file; only removal
// comes ahead of the bytes. A pending line error does not stop a read.
CommResult SimulatedCommDevice::read(void *buffer, std::size_t size)
{
    std::unique_lock lock(mutex_);
    readEntered_ = true;
    if (removed_)
        return CommResult{CommStatus::Gone, 0, EIO};
    if (!input_.empty()) {
        auto *out = static_cast<std::uint8_t *>(buffer);
        std::size_t n = 0;
        while (n < size && !input_.empty()) {
            out[n++] = input_.front();
            input_.pop_front();
        }
        if (holdReads_) {
            // These bytes are read already; the purge that ends the wait
            // cannot take them back.
            holdReads_ = false;
            // wait_for gives up the mutex, which lets purgeInput() in. Comparing the count with
            // its earlier value ignores early wake-ups and purges from before this read.
            const int before = inputPurges_;
            purged_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return inputPurges_ != before; });
        }
        updateEventsLocked();
        return CommResult{CommStatus::Ok, n, 0};
    }
    if (readFailure_ != CommStatus::Ok)
        return CommResult{readFailure_, 0, readError_};
    if (endOfFile_)
        return CommResult{CommStatus::Ok, 0, 0};
    return CommResult{CommStatus::WouldBlock, 0, 0};
}

bool SimulatedCommDevice::lineErrorPending() const
{
    std::lock_guard lock(mutex_);
    return errorSignalled_;
}

CommResult SimulatedCommDevice::takeLineErrors(std::uint32_t &errors)
{
    std::lock_guard lock(mutex_);
    if (removed_)
        return CommResult{CommStatus::Gone, 0, EIO};
    // A failed take leaves the word and the signal as they are, so the error stays pending.
    if (takeFailure_ != CommStatus::Ok)
        return CommResult{takeFailure_, 0, takeError_};
    errors = errorWord_;
    errorWord_ = 0;
    errorSignalled_ = false;
    updateEventsLocked();
    return CommResult{};
}

CommResult SimulatedCommDevice::write(const void *bytes, std::size_t size)
{
    std::lock_guard lock(mutex_);
    if (removed_)
        return CommResult{CommStatus::Gone, 0, EIO};
    if (writeFailure_ != CommStatus::Ok)
        return CommResult{writeFailure_, 0, writeError_};
    if (bufferCapacity_) {
        // The inner min keeps the unsigned subtraction from wrapping when the capacity was lowered
        // below the fill: with a capacity of 16 and 20 bytes waiting it gives 16 - 16 = 0, and the
        // write reports WouldBlock.
        std::size_t n = std::min(size, bufferCapacity_ - std::min(bufferCapacity_, buffer_.size()));
        if (writeLimit_ && n > writeLimit_)
            n = writeLimit_;
        if (n == 0)
            return CommResult{CommStatus::WouldBlock, 0, 0};
        const auto now = Clock::now();
        const auto *in = static_cast<const std::uint8_t *>(bytes);
        for (std::size_t i = 0; i < n; ++i)
            buffer_.push_back(Queued{in[i], now});
        updateEventsLocked();
        lineWake_.notify_all();
        return CommResult{CommStatus::Ok, n, 0};
    }
    if (outputHeld_)
        return CommResult{CommStatus::WouldBlock, 0, 0};
    std::size_t n = size;
    if (writeLimit_ && n > writeLimit_)
        n = writeLimit_;
    written_.append(static_cast<const char *>(bytes), static_cast<qsizetype>(n));
    return CommResult{CommStatus::Ok, n, 0};
}

void SimulatedCommDevice::purgeInput()
{
    std::lock_guard lock(mutex_);
    ++inputPurges_;
    // Only queued bytes go; a line error, end of file or read failure stays and keeps the input
    // event set.
    input_.clear();
    updateEventsLocked();
    purged_.notify_all();
}

void SimulatedCommDevice::purgeOutput()
{
    std::lock_guard lock(mutex_);
    ++outputPurges_;
    // Bytes already in written_ stay. The line's thread needs no wake-up, as it finds the buffer
    // empty when its current wait ends.
    buffer_.clear();
    updateEventsLocked();
}

void SimulatedCommDevice::setModemStatus(std::uint32_t lines, std::uint64_t transitions)
{
    std::lock_guard lock(mutex_);
    modemKnown_ = true;
    modem_.lines = lines;
    modem_.transitions = transitions;
}

bool SimulatedCommDevice::modemStatus(ModemStatus &status) const
{
    std::lock_guard lock(mutex_);
    if (!modemKnown_)
        return false;
    status = modem_;
    return true;
}
