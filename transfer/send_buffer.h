#pragma once
// The wire form of a send on its way to the port: each line followed by
// CR LF, collected and handed over in blocks. The port takes at most 65535
// bytes per call (its count is 16 bits), so a longer line goes out whole in
// several blocks, in order; short lines share blocks, which keeps the cost
// per line small for programs of millions of lines.
#include <QByteArray>
#include <cstdint>
#include <functional>

class SendBuffer
{
public:
    // Hands one block to the port; false when the port refused it.
    using Writer = std::function<bool(const char *bytes, std::uint16_t count)>;

    static constexpr qsizetype kMaxBlock = 65535;

    // Whole blocks go out as soon as `flushAt` bytes are collected.
    explicit SendBuffer(Writer writer, qsizetype flushAt = 8 * 1024);

    // Collects `line` with CR LF.
    void add(const QByteArray &line);
    // Collects `bytes` as they stand: a line as a machine's framing put it
    // on the wire.
    void addWire(const QByteArray &bytes);
    // Hands over everything collected. False once the port has refused a
    // block; what was collected then is dropped.
    bool flush();
    // Bytes collected and not handed over yet.
    qsizetype collected() const { return staged_.size(); }
    bool failed() const { return failed_; }

private:
    void hand(const char *bytes, qsizetype count);

    Writer writer_;
    qsizetype flushAt_;
    QByteArray staged_;
    bool failed_ = false;
};
