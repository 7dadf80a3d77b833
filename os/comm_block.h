#pragma once
// A block of bytes that travels with the message carrying it between
// threads. It always has one 0 byte after its data, so a receiver may treat
// it as a C string. Short blocks (the one-byte blocks of received data, most
// relayed bytes) live inside the object and cost no heap allocation.
#include <cstddef>
#include <cstdint>

class CommBlock
{
public:
    static constexpr std::size_t kInlineSize = 23;

    CommBlock() noexcept { inline_[0] = 0; }
    // Copies `count` bytes. Throws std::bad_alloc when a long block cannot
    // be allocated.
    CommBlock(const void *bytes, std::size_t count);
    CommBlock(CommBlock &&other) noexcept;
    CommBlock &operator=(CommBlock &&other) noexcept;
    CommBlock(const CommBlock &) = delete;
    CommBlock &operator=(const CommBlock &) = delete;
    ~CommBlock() { delete[] heap_; }

    const std::uint8_t *data() const noexcept { return heap_ ? heap_ : inline_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    void moveFrom(CommBlock &other) noexcept;

    std::uint8_t *heap_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint8_t inline_[kInlineSize + 1];
};
