/*
 * Plays a serial device in memory: one side injects bytes, line errors, failures and removal, and
 * the other meets them through the ordinary open, wait, read and write calls. One mutex guards all
 * the state. Two events mirror it for waiting threads, so a change that affects readiness must be
 * followed by updateEventsLocked before the lock is released. Removal is final and is checked
 * ahead of other conditions; written bytes are kept for later inspection.
 */
#include "platform/simulated_comm_device.h"

#include <cerrno>
#include <climits>
#include <poll.h>

namespace {
// No process has this many descriptors open, so poll reports it as not open.
constexpr int kNotADescriptor = INT_MAX;
} // namespace

SimulatedCommDevice::SimulatedCommDevice()
{
    state_.baudRate = 9600;
    state_.byteSize = 8;
    // No lock is needed here, as no other thread can know the object yet.
    updateEventsLocked();
}

CommDeviceRegistration::Factory
SimulatedCommDevice::factoryFor(std::shared_ptr<SimulatedCommDevice> device)
{
    // The factory shares ownership, and each opening gets the same device, so injected input,
    // failures and removal carry over from one opening to the next.
    return [device]() {
        CommOpenResult r;
        r.device = device;
        return r;
    };
}

// Call with mutex_ held. True while a read or a takeLineErrors has something to report, failures
// included, so a waiting reader wakes to learn of them.
bool SimulatedCommDevice::inputReportableLocked() const
{
    return removed_ || errorSignalled_ || !input_.empty() || endOfFile_ ||
           readFailure_ != CommStatus::Ok;
}

void SimulatedCommDevice::updateEventsLocked()
{
    if (inputReportableLocked())
        inputReady_.set();
    else
        inputReady_.reset();
    // A failed or removed device counts as ready even while output is held; otherwise a waiting
    // writer would sleep on and never see the error.
    if (removed_ || !outputHeld_ || writeFailure_ != CommStatus::Ok)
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
    // Errors add up until taken: 0x2 followed by 0x8 is reported once as 0xA. The separate flag
    // makes even a zero word count as pending.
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

// Bytes already queued are still read before the failure shows. Passing CommStatus::Ok ends the
// failure.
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
}

void SimulatedCommDevice::failWrites(CommStatus status, int err)
{
    std::lock_guard lock(mutex_);
    writeFailure_ = status;
    writeError_ = err;
    updateEventsLocked();
}

// The limit applies to each write call, and 0 means none. Readiness does not depend on it, so the
// events need no update.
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

// Works once: the next read that finds bytes uses the hold up.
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
    if (removed_) {
        errno = EIO;
        return false;
    }
    state = state_;
    return true;
}

bool SimulatedCommDevice::setCommState(const CommState &state)
{
    std::lock_guard lock(mutex_);
    // Recorded before the checks, so offeredStates also lists states that were refused.
    offered_.push_back(state);
    if (removed_ || state.parity > SPACEPARITY || state.stopBits > TWOSTOPBITS) {
        errno = removed_ ? EIO : EINVAL;
        return false;
    }
    // A byte size outside 5 to 8 is not refused. Offering 19200 baud with size 9 to a device at
    // size 8 returns true and sets the baud rate, but the size stays 8; only getCommState or
    // lineState shows that.
    const std::uint8_t keptSize = state_.byteSize;
    state_ = state;
    if (state.byteSize < 5 || state.byteSize > 8)
        state_.byteSize = keptSize;
    return true;
}

bool SimulatedCommDevice::enableLineErrors()
{
    std::lock_guard lock(mutex_);
    if (removed_ || enableError_) {
        errno = removed_ ? EIO : enableError_;
        return false;
    }
    return true;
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

CommResult SimulatedCommDevice::read(void *buffer, std::size_t size)
{
    std::unique_lock lock(mutex_);
    // Set even when the read then fails, and never cleared.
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
            // The wait releases mutex_, which lets purgeInput in. Comparing counts means only a
            // purge after this point ends it, and the ten seconds keep a purge that never comes
            // from hanging the reader.
            const int before = inputPurges_;
            purged_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return inputPurges_ != before; });
        }
        // Bytes that did not fit the buffer keep the input event set.
        updateEventsLocked();
        return CommResult{CommStatus::Ok, n, 0};
    }
    if (readFailure_ != CommStatus::Ok)
        return CommResult{readFailure_, 0, readError_};
    // Ok with a count of 0 tells the reader the input has ended, while WouldBlock below means more
    // may come.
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
    // A failed take leaves the error word pending and `errors` untouched, so the input event stays
    // set.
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
    if (outputHeld_)
        return CommResult{CommStatus::WouldBlock, 0, 0};
    // With a limit of 4, a write of 10 bytes stores 4 and returns 4; the caller has to offer the
    // other 6 again.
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
    // Only queued bytes go; a pending line error, end of file or read failure survives and keeps
    // the input event set.
    input_.clear();
    updateEventsLocked();
    purged_.notify_all();
}

void SimulatedCommDevice::purgeOutput()
{
    std::lock_guard lock(mutex_);
    // Accepted bytes go straight to written_, so there is no queued output to discard and the
    // purge is only counted.
    ++outputPurges_;
}
