#pragma once
// The client side of telnet with the COM-PORT-OPTION (RFC 854, RFC 2217),
// as a serial device server speaks it: no sockets here, only bytes in and
// bytes out, so every rule can be tried without a network.
//
// Received bytes are appended and taken out again with next(): data bytes
// (a doubled 0xFF is one data byte) up to the next line-state report that
// carries an error, which is handed out at its place in the stream, as the
// kernel's parity marking is for a tty. Everything else the server sends
// (option negotiation, its reports of the line's settings and modem lines,
// flow-control requests) updates the state below, and answers that the
// protocol wants are queued to control().
//
// Option negotiation follows RFC 1143's rules without the queue: a request
// is answered only when it changes the option's state, so two sides that
// disagree never loop. The client offers BINARY and COM-PORT-OPTION itself
// and accepts BINARY and SUPPRESS-GO-AHEAD from the server; ECHO is refused,
// since a server echoing our data would corrupt what we receive.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class TelnetCodec
{
public:
    // Telnet commands.
    static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                                  SE = 240;
    // Options.
    static constexpr std::uint8_t BINARY = 0, ECHO = 1, SGA = 3, COM_PORT_OPTION = 44;
    // COM-PORT-OPTION commands, client to server; the server's reports are
    // these plus kServerOffset.
    enum ComPortCommand : std::uint8_t {
        SIGNATURE = 0,
        SET_BAUDRATE = 1,
        SET_DATASIZE = 2,
        SET_PARITY = 3,
        SET_STOPSIZE = 4,
        SET_CONTROL = 5,
        NOTIFY_LINESTATE = 6,
        NOTIFY_MODEMSTATE = 7,
        FLOWCONTROL_SUSPEND = 8,
        FLOWCONTROL_RESUME = 9,
        SET_LINESTATE_MASK = 10,
        SET_MODEMSTATE_MASK = 11,
        PURGE_DATA = 12,
    };
    static constexpr std::uint8_t kServerOffset = 100;

    // SET-PARITY values.
    static constexpr std::uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3, PARITY_MARK = 4,
                                  PARITY_SPACE = 5;
    // SET-STOPSIZE values.
    static constexpr std::uint8_t STOPSIZE_1 = 1, STOPSIZE_2 = 2, STOPSIZE_1_5 = 3;
    // SET-CONTROL values used here.
    static constexpr std::uint8_t CONTROL_FLOW_NONE = 1, CONTROL_FLOW_XONXOFF = 2,
                                  CONTROL_FLOW_HARDWARE = 3, CONTROL_BREAK_ON = 5,
                                  CONTROL_BREAK_OFF = 6, CONTROL_DTR_ON = 8, CONTROL_RTS_ON = 11;
    // NOTIFY-LINESTATE bits.
    static constexpr std::uint8_t LINE_OVERRUN = 0x02, LINE_PARITY = 0x04, LINE_FRAMING = 0x08,
                                  LINE_BREAK = 0x10;
    static constexpr std::uint8_t kLineErrorBits =
        LINE_OVERRUN | LINE_PARITY | LINE_FRAMING | LINE_BREAK;
    // NOTIFY-MODEMSTATE bits.
    static constexpr std::uint8_t MODEM_CTS = 0x10, MODEM_DSR = 0x20, MODEM_RI = 0x40,
                                  MODEM_CD = 0x80;
    // PURGE-DATA values.
    static constexpr std::uint8_t PURGE_RECEIVE = 1, PURGE_TRANSMIT = 2, PURGE_BOTH = 3;

    // One side of one option, RFC 1143's states without the queue.
    enum class OptionState : std::uint8_t { No, Yes, WantYes, WantNo };

    // The settings the server reported back, each once it has.
    struct Reported {
        std::optional<std::uint32_t> baudRate;
        std::optional<std::uint8_t> dataSize;
        std::optional<std::uint8_t> parity;
        std::optional<std::uint8_t> stopSize;
        std::optional<std::uint8_t> control;
    };

    struct Piece {
        std::size_t count = 0;      // data bytes copied out
        std::uint8_t lineState = 0; // with count 0: a report with error bits
    };

    // Appends `size` data bytes to `out` in wire form (0xFF doubled).
    static void encodeData(const std::uint8_t *bytes, std::size_t size,
                           std::vector<std::uint8_t> &out);

    // --- requests (queued to control()) ---
    // Asks to enable an option on our side (WILL) or the server's (DO).
    void requestLocal(std::uint8_t option);
    void requestRemote(std::uint8_t option);
    void sendComPort(ComPortCommand command, const std::uint8_t *value, std::size_t size);
    void sendComPort(ComPortCommand command, std::uint8_t value)
    {
        sendComPort(command, &value, 1);
    }
    void sendBaudRate(std::uint32_t baud);

    // Bytes to put on the wire before any more data: answers and requests.
    std::vector<std::uint8_t> &control() { return control_; }

    // --- reception ---
    void append(const std::uint8_t *bytes, std::size_t size);
    // Copies data bytes to `out` (at most `size`) up to the next error
    // report; an error report that comes first is consumed and returned
    // with count 0. {0, 0}: nothing more until more bytes are appended.
    Piece next(std::uint8_t *out, std::size_t size);
    // Something is waiting to be taken by next().
    bool hasInput() const { return pos_ < raw_.size() || heldLineState_ != 0; }
    // Forgets what was received and not taken (a purge); the protocol's
    // state stays.
    void discardInput()
    {
        raw_.erase(raw_.begin() + static_cast<std::ptrdiff_t>(pos_), raw_.end());
        heldLineState_ = 0;
    }

    // --- state ---
    OptionState local(std::uint8_t option) const { return local_[option]; }
    OptionState remote(std::uint8_t option) const { return remote_[option]; }
    // The server declined an option we asked for.
    bool refusedLocal(std::uint8_t option) const { return refusedLocal_[option]; }
    bool refusedRemote(std::uint8_t option) const { return refusedRemote_[option]; }
    const Reported &reported() const { return reported_; }
    // Forgets the reports, so new ones can be told from old ones.
    void clearReported() { reported_ = {}; }
    // The last modem state the server reported, if any.
    std::optional<std::uint8_t> modemState() const { return modemState_; }
    // The server asked us to stop sending (FLOWCONTROL-SUSPEND) and has not
    // yet let us go on.
    bool suspended() const { return suspended_; }

private:
    enum class State : std::uint8_t { Data, Iac, Verb, SbOption, SbData, SbIac };

    // Handles one complete command; returns a line state with error bits
    // that is to be handed out in the stream, else 0.
    void negotiate(std::uint8_t verb, std::uint8_t option);
    std::uint8_t subnegotiation();
    void sendVerb(std::uint8_t verb, std::uint8_t option);
    static bool acceptLocal(std::uint8_t option);
    static bool acceptRemote(std::uint8_t option);

    std::vector<std::uint8_t> raw_;
    std::size_t pos_ = 0;
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::uint8_t sbOption_ = 0;
    // A subnegotiation's bytes; longer ones than any COM-PORT report are
    // cut (the rest is skipped up to IAC SE), so a garbage stream cannot
    // grow it.
    static constexpr std::size_t kMaxSubnegotiation = 64;
    std::vector<std::uint8_t> sb_;
    bool sbOverflow_ = false;
    std::uint8_t heldLineState_ = 0; // an error report waiting behind data

    std::vector<std::uint8_t> control_;
    std::array<OptionState, 256> local_{};
    std::array<OptionState, 256> remote_{};
    std::array<bool, 256> refusedLocal_{};
    std::array<bool, 256> refusedRemote_{};
    Reported reported_;
    std::optional<std::uint8_t> modemState_;
    bool suspended_ = false;
};
