/*
 * Turns bytes that arrive in pieces into CR-ended lines and finds where the program stops. feed()
 * sorts each byte into a line end, text or nothing, and hands it to endLine() or text(). Those two
 * share the line-start flag, the line count and the held `%`, which therefore survive between
 * calls.
 */
#include "machine/receive_decoder.h"

#include "machine/eia_code.h"

namespace
{

constexpr char kEtx = 0x03;

} // namespace

ReceiveDecoder::ReceiveDecoder(const MachineProfile &profile)
    : end_(profile.receive.end), eia_(profile.code == CharacterCode::Eia)
{
    // An end mark must be watched for byte by byte, so an empty end of block alone is not enough.
    // In that case lineEnd_ stays LF and a CR is dropped.
    generic_ = !eia_ && profile.receive.endOfBlock.isEmpty() && end_ == ProgramEnd::QuietTime;
    if (!profile.receive.endOfBlock.isEmpty())
        lineEnd_ = profile.receive.endOfBlock.front();
}

void ReceiveDecoder::endLine(QByteArray &out)
{
    // The line was a lone `%`, which is text; clearing atLineStart_ keeps it from being taken for
    // leader below.
    if (percentHeld_) {
        percentHeld_ = false;
        out.append('%');
        atLineStart_ = false;
    }
    // Line ends before the program's first text are leader.
    if (lines_ == 0 && atLineStart_)
        return;
    out.append('\r');
    ++lines_;
    atLineStart_ = true;
}

void ReceiveDecoder::text(char c, QByteArray &out)
{
    if (percentHeld_) {
        percentHeld_ = false;
        if (c == '%') {
            out.append("%%\r", 3);
            ++lines_;
            ended_ = true;
            return;
        }
        out.append('%');
        atLineStart_ = false;
    }
    if (c == '%' && atLineStart_) {
        // With no line yet, a `%` opens the program and is kept as text.
        if (end_ == ProgramEnd::Percent && lines_ > 0) {
            out.append("%\r", 2);
            ++lines_;
            ended_ = true;
            return;
        }
        if (end_ == ProgramEnd::DoublePercent) {
            percentHeld_ = true;
            return;
        }
    }
    out.append(c);
    atLineStart_ = false;
}

qsizetype ReceiveDecoder::feed(const char *data, qsizetype size, QByteArray &out)
{
    if (ended_)
        return 0;
    if (generic_) {
        anyLineEnd_.feed(data, size, out);
        return size;
    }
    for (qsizetype i = 0; i < size; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (eia_) {
            if (c == EiaCode::kEndOfBlock) {
                endLine(out);
                continue;
            }
            char iso = 0;
            if (c == EiaCode::kBlank || c == EiaCode::kDelete)
                continue;
            if (!EiaCode::fromEia(c, iso)) {
                ++badCodes_;
                continue;
            }
            text(iso, out);
        } else if (c == static_cast<unsigned char>(lineEnd_)) {
            endLine(out);
        } else if (c == kEtx && end_ == ProgramEnd::Etx) {
            // ETX in mid-line closes that line; at a line start it adds no blank one.
            if (!atLineStart_ || percentHeld_)
                endLine(out);
            ended_ = true;
        } else if (c >= 0x20 || c == '\t') {
            text(static_cast<char>(c), out);
        }
        // Every other byte below 0x20 is a punch code, leader or the rest
        // of the end of block: dropped.
        if (ended_)
            return i + 1;
    }
    return size;
}
