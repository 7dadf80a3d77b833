#pragma once
// Decodes the kernel's marking of line errors in received data (termios
// PARMRK without ISTRIP): "\377 \377" is a data byte 0xFF, "\377 \0 \0" a
// break, "\377 \0 c" the character c received with a parity or framing
// error. A read may end inside a mark; the rest comes with the next one.
#include <cstddef>
#include <cstdint>
#include <vector>

class ParmrkDecoder
{
public:
    enum class Mark { None, Break, BadCharacter };
    struct Piece {
        std::size_t count = 0; // data bytes copied out
        Mark mark = Mark::None;
    };

    void append(const std::uint8_t *bytes, std::size_t size);

    // Copies data bytes to `out` (at most `size`), stopping before a mark.
    // When a mark comes first it is consumed and returned with count 0; a
    // bad character then follows as the next data byte. {0, None}: nothing
    // more can be decoded until more bytes are appended.
    Piece next(std::uint8_t *out, std::size_t size);

    // The line has ended: the bytes of an unfinished mark are handed out as
    // they came, rather than lost.
    std::size_t flush(std::uint8_t *out, std::size_t size);

    bool empty() const { return pos_ == raw_.size(); }

private:
    std::vector<std::uint8_t> raw_;
    std::size_t pos_ = 0;
    // The byte after a parity/framing mark is the character itself, even
    // when it is 0xFF.
    bool literalNext_ = false;
};
