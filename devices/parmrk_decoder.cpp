/*
 * Queues raw bytes in a vector and decodes them lazily from a read position that never passes its
 * end. Appending may compact the vector but keeps unread bytes in order, while decoding and
 * flushing only advance the position. A flag carries a pending bad character from one decoding
 * call to the next.
 */
#include "devices/parmrk_decoder.h"

#include <algorithm>
#include <cstring>

void ParmrkDecoder::append(const std::uint8_t *bytes, std::size_t size)
{
    if (pos_ == raw_.size()) {
        raw_.clear();
        pos_ = 0;
    } else if (pos_ > 4096) {
        // Erasing shifts the whole unread tail, so it waits until over 4096 consumed bytes have
        // piled up.
        raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
    raw_.insert(raw_.end(), bytes, bytes + size);
}

ParmrkDecoder::Piece ParmrkDecoder::next(std::uint8_t *out, std::size_t size)
{
    Piece piece;
    while (piece.count < size && pos_ < raw_.size()) {
        const std::uint8_t c = raw_[pos_];
        if (literalNext_ || c != 0xFF) {
            literalNext_ = false;
            out[piece.count++] = c;
            ++pos_;
            continue;
        }
        const std::size_t left = raw_.size() - pos_;
        if (left < 2)
            break; // the rest of the mark has not been read yet
        const std::uint8_t second = raw_[pos_ + 1];
        if (second == 0xFF) {
            out[piece.count++] = 0xFF;
            pos_ += 2;
            continue;
        }
        if (second != 0) {
            // Not a sequence the kernel makes; the byte is data.
            out[piece.count++] = c;
            ++pos_;
            continue;
        }
        // The third byte tells a break from a bad character, so pos_ stays on the 0xFF until it
        // arrives.
        if (left < 3)
            break;
        // Bytes before the mark go out first; the mark is the next piece.
        if (piece.count > 0)
            break;
        const std::uint8_t third = raw_[pos_ + 2];
        if (third == 0) {
            pos_ += 3;
            piece.mark = Mark::Break;
        } else {
            // The character itself stays queued: FF 00 FF 41 gives BadCharacter now, then FF 41 as
            // two data bytes.
            pos_ += 2;
            literalNext_ = true;
            piece.mark = Mark::BadCharacter;
        }
        return piece;
    }
    return piece;
}

std::size_t ParmrkDecoder::flush(std::uint8_t *out, std::size_t size)
{
    // A small buffer takes only part; the remainder stays queued for another call.
    const std::size_t n = std::min(size, raw_.size() - pos_);
    if (n)
        std::memcpy(out, raw_.data() + pos_, n);
    pos_ += n;
    literalNext_ = false;
    return n;
}
