/*
 * Stages lines in one buffer and passes it to the writer, in order, once it reaches the threshold
 * or the next line would not fit. The first refusal is final: later adds return at once. A tail
 * below the threshold leaves only when the caller flushes.
 */
#include "transfer/send_buffer.h"

#include <algorithm>

SendBuffer::SendBuffer(Writer writer, qsizetype flushAt)
    : writer_(std::move(writer)), flushAt_(std::clamp<qsizetype>(flushAt, 1, kMaxBlock))
{
    staged_.reserve(flushAt_ + 2);
}

void SendBuffer::add(const QByteArray &line)
{
    if (failed_)
        return;
    // Keeps the staged bytes within one block, so a flush needs a single writer call.
    if (staged_.size() + line.size() + 2 > kMaxBlock) {
        // A line that does not fit what is collected goes straight out
        // behind it, without a copy of its own.
        flush();
        if (line.size() + 2 > kMaxBlock) {
            hand(line.constData(), line.size());
            // A 70000-byte line has gone out as 65535 and 4465 bytes; its CR LF waits here and
            // leads the next block.
            staged_.append("\r\n", 2);
            return;
        }
    }
    staged_.append(line);
    staged_.append("\r\n", 2);
    if (staged_.size() >= flushAt_)
        flush();
}

void SendBuffer::addWire(const QByteArray &bytes)
{
    if (failed_)
        return;
    if (staged_.size() + bytes.size() > kMaxBlock) {
        flush();
        if (bytes.size() > kMaxBlock) {
            hand(bytes.constData(), bytes.size());
            return;
        }
    }
    staged_.append(bytes);
    if (staged_.size() >= flushAt_)
        flush();
}

bool SendBuffer::flush()
{
    if (!staged_.isEmpty()) {
        hand(staged_.constData(), staged_.size());
        staged_.resize(0); // keeps the capacity for the next lines
    }
    return !failed_;
}

void SendBuffer::hand(const char *bytes, qsizetype count)
{
    while (count > 0 && !failed_) {
        // The cap keeps the narrowing to 16 bits lossless.
        const qsizetype n = std::min(count, kMaxBlock);
        if (!writer_(bytes, static_cast<std::uint16_t>(n)))
            failed_ = true;
        bytes += n;
        count -= n;
    }
}
