/*
 * Keeps blocks of up to 23 bytes inside the object and longer ones on the heap; a move takes over
 * the heap pointer or copies the inline bytes.
 */
#include "os/comm_block.h"

#include <cstring>
#include <new>

CommBlock::CommBlock(const void *bytes, std::size_t count)
    : size_(static_cast<std::uint32_t>(count))
{
    std::uint8_t *target = inline_;
    // 23 bytes and the closing 0 fill inline_ exactly; 24 bytes would need 25 and go to the heap.
    if (count > kInlineSize) {
        heap_ = new std::uint8_t[count + 1];
        target = heap_;
    }
    if (count)
        std::memcpy(target, bytes, count);
    target[count] = 0;
}

CommBlock::CommBlock(CommBlock &&other) noexcept
{
    moveFrom(other);
}

CommBlock &CommBlock::operator=(CommBlock &&other) noexcept
{
    if (this != &other) {
        delete[] heap_;
        heap_ = nullptr;
        moveFrom(other);
    }
    return *this;
}

void CommBlock::moveFrom(CommBlock &other) noexcept
{
    size_ = other.size_;
    if (other.heap_) {
        heap_ = other.heap_;
        other.heap_ = nullptr;
    } else {
        std::memcpy(inline_, other.inline_, size_ + 1);
    }
    other.size_ = 0;
    other.inline_[0] = 0;
}
