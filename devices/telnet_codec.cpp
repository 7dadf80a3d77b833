/*
 * Splits a received telnet stream into serial data and protocol state, and builds the bytes that
 * go back. append() buffers input in raw_, and next() runs it through a state machine that copies
 * data out, hands a finished verb to negotiate() and a finished subnegotiation to
 * subnegotiation(). The parser's state sits in members, so a command cut in two by separate
 * append() calls resumes where it stopped. Requests and negotiation answers share control_, in the
 * order they were made.
 */
#include "devices/telnet_codec.h"

#include <algorithm>
#include <cstring>

void TelnetCodec::encodeData(const std::uint8_t *bytes, std::size_t size,
                             std::vector<std::uint8_t> &out)
{
    // Room for a few doubled bytes: 640 bytes reserve 651, and more than 11 0xFF among them just
    // make the vector grow.
    out.reserve(out.size() + size + size / 64 + 1);
    const std::uint8_t *end = bytes + size;
    while (bytes < end) {
        const auto *iac = static_cast<const std::uint8_t *>(
            std::memchr(bytes, IAC, static_cast<std::size_t>(end - bytes)));
        // The run includes the 0xFF itself, so one more push doubles it: 41 FF 42 goes out as 41
        // FF, FF, then 42.
        const std::uint8_t *stop = iac ? iac + 1 : end;
        out.insert(out.end(), bytes, stop);
        if (iac)
            out.push_back(IAC);
        bytes = stop;
    }
}

bool TelnetCodec::acceptLocal(std::uint8_t option)
{
    return option == BINARY || option == COM_PORT_OPTION || option == SGA;
}

bool TelnetCodec::acceptRemote(std::uint8_t option)
{
    // The server's COM-PORT-OPTION is its offer to take commands from us,
    // which RFC 2217 leaves to the client side; accepting it costs nothing.
    return option == BINARY || option == SGA || option == COM_PORT_OPTION;
}

void TelnetCodec::sendVerb(std::uint8_t verb, std::uint8_t option)
{
    control_.insert(control_.end(), {IAC, verb, option});
}

void TelnetCodec::requestLocal(std::uint8_t option)
{
    if (local_[option] == OptionState::Yes || local_[option] == OptionState::WantYes)
        return;
    // Set before the answer arrives, so that negotiate() takes the server's DO as the reply to
    // this WILL and sends nothing back.
    local_[option] = OptionState::WantYes;
    // An earlier refusal is forgotten, so refusedLocal() speaks of this request alone.
    refusedLocal_[option] = false;
    sendVerb(WILL, option);
}

void TelnetCodec::requestRemote(std::uint8_t option)
{
    if (remote_[option] == OptionState::Yes || remote_[option] == OptionState::WantYes)
        return;
    remote_[option] = OptionState::WantYes;
    refusedRemote_[option] = false;
    sendVerb(DO, option);
}

void TelnetCodec::sendComPort(ComPortCommand command, const std::uint8_t *value, std::size_t size)
{
    control_.insert(control_.end(), {IAC, SB, COM_PORT_OPTION, command});
    // Only the value needs doubling, since every command number is far below 0xFF. SET_DATASIZE
    // with 8 becomes FF FA 2C 02 08 FF F0.
    encodeData(value, size, control_);
    control_.insert(control_.end(), {IAC, SE});
}

void TelnetCodec::sendBaudRate(std::uint32_t baud)
{
    // Most significant byte first, whatever the host's order: 115200 is 00 01 C2 00.
    const std::uint8_t value[4] = {
        static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
        static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
    sendComPort(SET_BAUDRATE, value, sizeof value);
}

// WILL and WONT speak of the server's side and move remote_; DO and DONT speak of ours and move
// local_. An answer goes out only for a new offer, demand or switch-off, not for a reply to our
// own request.
void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option)
{
    switch (verb) {
    case WILL:
        switch (remote_[option]) {
        case OptionState::No:
            if (acceptRemote(option)) {
                remote_[option] = OptionState::Yes;
                sendVerb(DO, option);
            } else {
                // The state stays No, so a repeated offer is declined again.
                sendVerb(DONT, option);
            }
            break;
        case OptionState::WantYes:
            remote_[option] = OptionState::Yes;
            break;
        case OptionState::WantNo: // our DONT answered by WILL: it stays off
            remote_[option] = OptionState::No;
            break;
        case OptionState::Yes:
            break;
        }
        break;
    case WONT:
        switch (remote_[option]) {
        case OptionState::Yes:
            remote_[option] = OptionState::No;
            sendVerb(DONT, option);
            break;
        case OptionState::WantYes:
            // Only a pending request counts as refused; an option that was on and is switched off
            // leaves the flag alone.
            refusedRemote_[option] = true;
            remote_[option] = OptionState::No;
            break;
        case OptionState::WantNo:
        case OptionState::No:
            remote_[option] = OptionState::No;
            break;
        }
        break;
    case DO:
        switch (local_[option]) {
        case OptionState::No:
            if (acceptLocal(option)) {
                local_[option] = OptionState::Yes;
                sendVerb(WILL, option);
            } else {
                sendVerb(WONT, option);
            }
            break;
        case OptionState::WantYes:
            local_[option] = OptionState::Yes;
            break;
        case OptionState::WantNo:
            local_[option] = OptionState::No;
            break;
        // Already on: answering a repeated DO could start an endless exchange.
        case OptionState::Yes:
            break;
        }
        break;
    case DONT:
        switch (local_[option]) {
        case OptionState::Yes:
            local_[option] = OptionState::No;
            sendVerb(WONT, option);
            break;
        case OptionState::WantYes:
            refusedLocal_[option] = true;
            local_[option] = OptionState::No;
            break;
        case OptionState::WantNo:
        case OptionState::No:
            local_[option] = OptionState::No;
            break;
        }
        break;
    default:
        break;
    }
}

std::uint8_t TelnetCodec::subnegotiation()
{
    // A report that overflowed is dropped whole, as its value would be incomplete.
    if (sbOption_ != COM_PORT_OPTION || sb_.empty() || sbOverflow_)
        return 0;
    const std::uint8_t command = sb_[0];
    const std::size_t size = sb_.size() - 1;
    const std::uint8_t *value = sb_.data() + 1;
    if (command < kServerOffset)
        return 0; // a command only a server takes
    switch (command - kServerOffset) {
    case SET_BAUDRATE:
        // A value of the wrong length leaves the earlier report in place.
        if (size == 4) {
            // Each byte is widened before the shift, since a plain int would overflow for a top
            // byte of 0x80 or more. 00 00 25 80 gives 9600.
            reported_.baudRate = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                                 (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]};
        }
        break;
    case SET_DATASIZE:
        if (size == 1)
            reported_.dataSize = value[0];
        break;
    case SET_PARITY:
        if (size == 1)
            reported_.parity = value[0];
        break;
    case SET_STOPSIZE:
        if (size == 1)
            reported_.stopSize = value[0];
        break;
    case SET_CONTROL:
        if (size == 1)
            reported_.control = value[0];
        break;
    case NOTIFY_LINESTATE:
        // Bits outside the mask do not interrupt the data: 0x60 returns 0, 0x64 returns
        // LINE_PARITY.
        if (size == 1)
            return value[0] & kLineErrorBits;
        break;
    case NOTIFY_MODEMSTATE:
        if (size == 1)
            modemState_ = value[0];
        break;
    case FLOWCONTROL_SUSPEND:
        suspended_ = true;
        break;
    case FLOWCONTROL_RESUME:
        suspended_ = false;
        break;
    default:
        break;
    }
    return 0;
}

void TelnetCodec::append(const std::uint8_t *bytes, std::size_t size)
{
    if (pos_ == raw_.size()) {
        raw_.clear();
        pos_ = 0;
    } else if (pos_ > raw_.size() / 2) {
        // Moving the rest down only once over half is taken keeps the copying below what is
        // dropped: with 60 of 100 bytes taken, 40 move.
        raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
    raw_.insert(raw_.end(), bytes, bytes + size);
}

TelnetCodec::Piece TelnetCodec::next(std::uint8_t *out, std::size_t size)
{
    Piece piece;
    // This report was met behind data already handed out, so it must leave before any further byte
    // is parsed.
    if (heldLineState_) {
        piece.lineState = heldLineState_;
        heldLineState_ = 0;
        return piece;
    }
    // A full `out` stops the parser too, so commands behind it wait in raw_ and are answered by a
    // later call.
    while (pos_ < raw_.size() && piece.count < size) {
        const std::uint8_t b = raw_[pos_];
        switch (state_) {
        case State::Data: {
            // Plain data runs are copied in one piece.
            const std::size_t room = std::min(size - piece.count, raw_.size() - pos_);
            const auto *start = raw_.data() + pos_;
            const auto *iac = static_cast<const std::uint8_t *>(std::memchr(start, IAC, room));
            const std::size_t run = iac ? static_cast<std::size_t>(iac - start) : room;
            std::memcpy(out + piece.count, start, run);
            piece.count += run;
            pos_ += run;
            // The IAC is consumed but not counted as data; its meaning depends on the next byte,
            // which may not have arrived yet.
            if (iac) {
                state_ = State::Iac;
                ++pos_;
            }
            continue;
        }
        case State::Iac:
            ++pos_;
            if (b == IAC) {
                // The loop condition guarantees room for this one byte.
                out[piece.count++] = IAC;
                state_ = State::Data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                verb_ = b;
                state_ = State::Verb;
            } else if (b == SB) {
                state_ = State::SbOption;
            } else {
                // NOP, GA, a stray SE and the like carry nothing for us;
                // an unknown byte after IAC is dropped with it.
                state_ = State::Data;
            }
            continue;
        case State::Verb:
            ++pos_;
            negotiate(verb_, b);
            state_ = State::Data;
            continue;
        case State::SbOption:
            ++pos_;
            sbOption_ = b;
            sb_.clear();
            sbOverflow_ = false;
            state_ = State::SbData;
            continue;
        case State::SbData:
            ++pos_;
            if (b == IAC) {
                state_ = State::SbIac;
            } else if (sb_.size() < kMaxSubnegotiation) {
                sb_.push_back(b);
            } else {
                // Bytes past the 64th are skipped, but parsing goes on so that the closing IAC SE
                // is still found.
                sbOverflow_ = true;
            }
            continue;
        case State::SbIac:
            ++pos_;
            if (b == IAC) {
                if (sb_.size() < kMaxSubnegotiation)
                    sb_.push_back(IAC);
                else
                    sbOverflow_ = true;
                state_ = State::SbData;
                continue;
            }
            if (b != SE) {
                // RFC 855 wants IAC SE; anything else after IAC inside a
                // subnegotiation ends it unread, and the byte is taken as
                // the command it would be outside.
                state_ = State::Iac;
                // Stepping back lets the Iac case read the same byte: in IAC SB 44 101 IAC WILL 0,
                // the WILL is still negotiated.
                --pos_;
                sb_.clear();
                continue;
            }
            state_ = State::Data;
            if (const std::uint8_t errors = subnegotiation()) {
                // A Piece carries data or a report, not both. After two data bytes, a parity error
                // makes this call return {2, 0} and the next {0, LINE_PARITY}.
                if (piece.count == 0) {
                    piece.lineState = errors;
                    return piece;
                }
                heldLineState_ = errors;
                return piece;
            }
            continue;
        }
    }
    return piece;
}
