#pragma once
// The control's input buffer: a fixed-size ring. What does not fit is lost,
// as on a real control whose sender ignores XOFF.
#include <algorithm>
#include <cstddef>
#include <vector>

class MachineBuffer
{
public:
    explicit MachineBuffer(size_t capacity) : data_(capacity) {}

    size_t capacity() const { return data_.size(); }
    size_t fill() const { return fill_; }
    bool empty() const { return fill_ == 0; }

    // False when full: the byte is lost.
    bool push(char byte)
    {
        if (fill_ == data_.size())
            return false;
        data_[(head_ + fill_) % data_.size()] = byte;
        ++fill_;
        return true;
    }

    // Takes up to `max` bytes from the front into `out`; returns how many.
    size_t pop(char *out, size_t max)
    {
        size_t n = 0;
        while (n < max && fill_ > 0) {
            const size_t run = std::min(std::min(max - n, fill_), data_.size() - head_);
            for (size_t i = 0; i < run; ++i)
                out[n + i] = data_[head_ + i];
            n += run;
            head_ = (head_ + run) % data_.size();
            fill_ -= run;
        }
        return n;
    }

private:
    std::vector<char> data_;
    size_t head_ = 0;
    size_t fill_ = 0;
};
