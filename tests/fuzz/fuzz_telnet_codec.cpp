// The telnet client codec on arbitrary input, in arbitrary pieces, taken
// out through buffers of arbitrary sizes. Two properties:
// - data put into wire form (0xFF doubled) and mixed with whole commands
//   and reports comes out exactly as it went in, error reports where they
//   were put;
// - any byte stream at all: no crash, never more data out than bytes in,
//   the codec's own buffers stay small, and everything appended is taken.
#include "devices/telnet_codec.h"
#include "fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace
{

using T = TelnetCodec;

// Drains the codec into `out`, data as it is and an error report as
// IAC 0 bits (a form the data cannot take, since data 0xFF is doubled in
// `out` too).
void drain(TelnetCodec &codec, FuzzedDataProvider &fdp, QByteArray &out)
{
    std::uint8_t buffer[512];
    for (;;) {
        const std::size_t size = fdp.ConsumeIntegralInRange<std::size_t>(1, sizeof buffer);
        const auto piece = codec.next(buffer, size);
        if (piece.count > size)
            ::fuzzsupport::fail("count beyond the buffer", QByteArray::number(size),
                                QByteArray::number(piece.count));
        for (std::size_t i = 0; i < piece.count; ++i) {
            out.append(static_cast<char>(buffer[i]));
            if (buffer[i] == 0xFF)
                out.append('\xff');
        }
        if (piece.count == 0 && piece.lineState == 0)
            return;
        if (piece.count == 0)
            out.append("\xff\x00", 2).append(static_cast<char>(piece.lineState));
    }
}

void feed(TelnetCodec &codec, FuzzedDataProvider &fdp, const QByteArray &wire, QByteArray &out)
{
    qsizetype pos = 0;
    while (pos < wire.size()) {
        const qsizetype n =
            fdp.ConsumeIntegralInRange<qsizetype>(1, std::max<qsizetype>(1, wire.size() - pos));
        codec.append(reinterpret_cast<const std::uint8_t *>(wire.constData() + pos),
                     static_cast<std::size_t>(n));
        pos += n;
        drain(codec, fdp, out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider fdp(data, size);
    TelnetCodec codec;
    if (fdp.ConsumeBool()) {
        QByteArray wire, expected;
        while (fdp.remaining_bytes() > 0 && wire.size() < 4096) {
            switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: {
                const std::string chunk = fdp.ConsumeRandomLengthString(64);
                std::vector<std::uint8_t> encoded;
                T::encodeData(reinterpret_cast<const std::uint8_t *>(chunk.data()), chunk.size(),
                              encoded);
                wire.append(reinterpret_cast<const char *>(encoded.data()),
                            static_cast<qsizetype>(encoded.size()));
                for (char c : chunk) {
                    expected.append(c);
                    if (static_cast<std::uint8_t>(c) == 0xFF)
                        expected.append('\xff');
                }
                break;
            }
            case 1: {
                const auto verb = fdp.ConsumeIntegralInRange<std::uint8_t>(T::WILL, T::DONT);
                wire.append('\xff')
                    .append(static_cast<char>(verb))
                    .append(static_cast<char>(fdp.ConsumeIntegral<std::uint8_t>()));
                break;
            }
            case 2: {
                // A report: line state (errors surface), modem state or a
                // setting, its value bytes doubled where they are 0xFF.
                const auto command = fdp.ConsumeIntegralInRange<std::uint8_t>(100, 112);
                const auto value = fdp.ConsumeIntegral<std::uint8_t>();
                std::vector<std::uint8_t> sb{T::IAC, T::SB, T::COM_PORT_OPTION, command};
                T::encodeData(&value, 1, sb);
                sb.insert(sb.end(), {T::IAC, T::SE});
                wire.append(reinterpret_cast<const char *>(sb.data()),
                            static_cast<qsizetype>(sb.size()));
                const std::uint8_t errors = value & T::kLineErrorBits;
                if (command == 106 && errors)
                    expected.append("\xff\x00", 2).append(static_cast<char>(errors));
                break;
            }
            default:
                wire.append("\xff\xf1", 2); // NOP
                break;
            }
        }
        QByteArray out;
        feed(codec, fdp, wire, out);
        FUZZ_CHECK_EQ(expected, out, "data and errors through the codec");
    } else {
        const std::string raw = fdp.ConsumeRemainingBytesAsString();
        const QByteArray wire(raw.data(), static_cast<qsizetype>(raw.size()));
        QByteArray out;
        FuzzedDataProvider splits(data, size); // splits reuse the input's bytes
        feed(codec, splits, wire, out);
        if (codec.hasInput())
            ::fuzzsupport::fail("input left untaken", QByteArray(), QByteArray());
        qsizetype dataBytes = 0;
        for (qsizetype i = 0; i < out.size(); ++i) {
            if (out[i] == '\xff' && i + 1 < out.size() && out[i + 1] == '\x00')
                i += 2;
            else {
                ++dataBytes;
                if (out[i] == '\xff')
                    ++i;
            }
        }
        if (dataBytes > wire.size())
            ::fuzzsupport::fail("more data out than bytes in", QByteArray::number(wire.size()),
                                QByteArray::number(dataBytes));
        if (codec.control().size() > 3 * wire.size())
            ::fuzzsupport::fail("answers out of proportion", QByteArray::number(wire.size()),
                                QByteArray::number(codec.control().size()));
    }
    return 0;
}
