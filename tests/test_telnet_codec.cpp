// The telnet client codec and the network address parser: what goes on the
// wire, what reaches the port of what a server sends, and which addresses
// name a network port.
#include "devices/network_address.h"
#include "devices/telnet_codec.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace
{

using T = TelnetCodec;

// Takes ints so that values above 127 can be listed without a cast at each use; a brace list of
// char would reject them as narrowing.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Takes what the codec has queued for the server and empties the queue, so the next call returns
// only what was added since.
QByteArray control(TelnetCodec &codec)
{
    QByteArray out(reinterpret_cast<const char *>(codec.control().data()),
                   static_cast<qsizetype>(codec.control().size()));
    codec.control().clear();
    return out;
}

// Feeds `chunks` one after another and renders what next() hands out:
// data as it is, an error report as "<Lxx>" with its bits in hex. The
// output buffer is small, so runs longer than it are split as well.
QByteArray receive(TelnetCodec &codec, std::initializer_list<QByteArray> chunks)
{
    QByteArray out;
    std::uint8_t buffer[5];
    for (const QByteArray &chunk : chunks) {
        codec.append(reinterpret_cast<const std::uint8_t *>(chunk.constData()),
                     static_cast<std::size_t>(chunk.size()));
        // A piece carries either data or error bits; one with neither ends the loop for this
        // chunk. A command cut off at the chunk's end stays in the codec and goes on with the next
        // chunk, which is what the split tests rely on.
        for (;;) {
            const auto piece = codec.next(buffer, sizeof buffer);
            if (piece.count)
                out.append(reinterpret_cast<const char *>(buffer),
                           static_cast<qsizetype>(piece.count));
            else if (piece.lineState)
                out += "<L" + QByteArray::number(piece.lineState, 16) + ">";
            else
                break;
        }
    }
    return out;
}

} // namespace

TEST(TelnetCodec, EveryByteValueSurvivesTheWireInAnySplit)
{
    QByteArray all;
    for (int round = 0; round < 3; ++round)
        for (int v = 0; v < 256; ++v)
            all.append(static_cast<char>(v));
    all += bytes({255, 255, 255}); // a run of 0xFF at the end, odd length

    std::vector<std::uint8_t> wire;
    T::encodeData(reinterpret_cast<const std::uint8_t *>(all.constData()),
                  static_cast<std::size_t>(all.size()), wire);
    // Only 0xFF grows.
    EXPECT_EQ(wire.size(), static_cast<std::size_t>(all.size()) + 6);

    const QByteArray onWire(reinterpret_cast<const char *>(wire.data()),
                            static_cast<qsizetype>(wire.size()));
    // The cuts sit around the doubled bytes. On the wire the first 0xFF takes positions 255 and
    // 256, so cut 256 separates its two halves, while 255 and 257 fall just before and just after
    // the pair. Cut 512 comes right before the second pair.
    for (qsizetype cut : {1, 2, 255, 256, 257, 511, 512, 700}) {
        TelnetCodec codec;
        ASSERT_EQ(receive(codec, {onWire.left(cut), onWire.mid(cut)}), all) << "cut " << cut;
        // A doubled 0xFF is data, so it must not be mistaken for a command that wants an answer.
        EXPECT_TRUE(codec.control().empty());
    }
}

TEST(TelnetCodec, CommandsNeverReachTheData)
{
    struct Case {
        const char *what;
        QByteArray in;
        QByteArray out;
    };
    // 255 starts a command; 255 250 opens a subnegotiation that runs to 255 240. Each row puts
    // data on both sides, so a command that swallows too much or too little shows up in the
    // output.
    const Case cases[] = {
        {"negotiation between data", "G0" + bytes({255, 251, 3}) + "1", "G01"},
        {"nop and go-ahead", "a" + bytes({255, 241, 255, 249}) + "b", "ab"},
        {"unknown command byte", "a" + bytes({255, 7}) + "b", "ab"},
        {"modem state report", "X" + bytes({255, 250, 44, 107, 0x30, 255, 240}) + "Y", "XY"},
        {"report with a doubled 0xFF inside",
         "X" + bytes({255, 250, 44, 101, 0, 0, 255, 255, 255, 255, 255, 240}) + "Y", "XY"},
        {"subnegotiation of another option",
         "X" + bytes({255, 250, 24, 0, 'v', 't', 255, 240}) + "Y", "XY"},
        {"subnegotiation cut by a command", "X" + bytes({255, 250, 44, 107, 255, 241}) + "Y", "XY"},
        {"line state without errors", "X" + bytes({255, 250, 44, 106, 0x60, 255, 240}) + "Y", "XY"},
    };
    for (const Case &c : cases) {
        TelnetCodec codec;
        EXPECT_EQ(receive(codec, {c.in}), c.out) << c.what;
        // And split one byte at a time.
        TelnetCodec split;
        // One codec takes all the single bytes, so its state has to survive a break at every
        // position, also between 255 and the byte after it.
        QByteArray out;
        for (char ch : c.in)
            out += receive(split, {QByteArray(1, ch)});
        EXPECT_EQ(out, c.out) << c.what << " (byte by byte)";
    }
}

TEST(TelnetCodec, LineErrorsComeAtTheirPlaceInTheStream)
{
    TelnetCodec codec;
    // The first report is 0x64, of which only 0x04 is an error bit; 0x60 is masked out and the
    // result is L4. 0x1e and 0x10 pass whole. The last two reports follow each other without data
    // between them and must stay two pieces, not be merged into one.
    const QByteArray in = "AB" + bytes({255, 250, 44, 106, 0x04 | 0x60, 255, 240}) + "C" +
                          bytes({255, 250, 44, 106, 0x1e, 255, 240}) +
                          bytes({255, 250, 44, 106, 0x10, 255, 240}) + "D";
    EXPECT_EQ(receive(codec, {in}), "AB<L4>C<L1e><L10>D");
}

TEST(TelnetCodec, ReportsOfTheServerAreKept)
{
    TelnetCodec codec;
    // The value is sent high byte first: 0, 0, 0x4b, 0 is 0x4b00, or 19200. A report's number is
    // that of the matching command plus 100, as with 1 and 101 for the baud rate. The report 107
    // goes to modemState(), not into reported().
    receive(codec, {bytes({255, 250, 44, 101, 0, 0, 0x4b, 0, 255, 240}),
                    bytes({255, 250, 44, 102, 7, 255, 240, 255, 250, 44, 103, 3, 255, 240}),
                    bytes({255, 250, 44, 104, 2, 255, 240, 255, 250, 44, 105, 3, 255, 240}),
                    bytes({255, 250, 44, 107, 0x31, 255, 240})});
    const T::Reported &r = codec.reported();
    EXPECT_EQ(r.baudRate, 19200u);
    EXPECT_EQ(r.dataSize, 7);
    EXPECT_EQ(r.parity, T::PARITY_EVEN);
    EXPECT_EQ(r.stopSize, T::STOPSIZE_2);
    EXPECT_EQ(r.control, T::CONTROL_FLOW_HARDWARE);
    EXPECT_EQ(codec.modemState(), 0x31);

    // A report of the wrong length is no report.
    TelnetCodec bad;
    // The baud rate comes with three value bytes instead of four and the data size with none.
    // Neither may be stored, not even in part.
    receive(bad, {bytes({255, 250, 44, 101, 0, 0x4b, 0, 255, 240, 255, 250, 44, 102, 255, 240})});
    EXPECT_FALSE(bad.reported().baudRate);
    EXPECT_FALSE(bad.reported().dataSize);

    TelnetCodec flow;
    // These two commands have no value bytes. The same codec gets both, since the second has to
    // undo what the first one set.
    receive(flow, {bytes({255, 250, 44, 108, 255, 240})});
    EXPECT_TRUE(flow.suspended());
    receive(flow, {bytes({255, 250, 44, 109, 255, 240})});
    EXPECT_FALSE(flow.suspended());
}

TEST(TelnetCodec, NegotiationAnswersOnlyWhatChangesState)
{
    using S = T::OptionState;
    struct Step {
        QByteArray in;
        QByteArray answer;
    };
    // Bytes come in and answers go out step by step on one codec; the states are compared once,
    // after the last step. An answer of {} means that the codec must stay silent, which keeps two
    // ends from acknowledging each other without end.
    struct Case {
        const char *what;
        bool askComPortAndBinary;
        std::vector<Step> steps;
        S localComPort, remoteBinary, remoteEcho;
        bool comPortRefused;
    };
    // 251 offers an option and 253 asks for one; 252 and 254 are their refusals. In the first case
    // seven messages get six answers: the offer of option 1 is refused with 254, but the 254 for
    // option 1 changes nothing and gets no reply. In the third case the server never answers about
    // binary, so that request stays at WantYes.
    const Case cases[] = {
        {"ser2net's opening, unasked",
         false,
         {{bytes({255, 251, 3,   255, 253, 3,   255, 251, 1,   255, 254,
                  1,   255, 253, 0,   255, 251, 0,   255, 253, 44}),
           bytes({255, 253, 3, 255, 251, 3, 255, 254, 1, 255, 251, 0, 255, 253, 0, 255, 251, 44})}},
         S::Yes,
         S::Yes,
         S::No,
         false},
        {"our requests acknowledged, then repeated by the server",
         true,
         {{bytes({255, 253, 44, 255, 253, 0, 255, 251, 0}), {}},
          {bytes({255, 253, 44, 255, 251, 0}), {}}},
         S::Yes,
         S::Yes,
         S::No,
         false},
        {"com port refused", true, {{bytes({255, 254, 44}), {}}}, S::No, S::WantYes, S::No, true},
        {"option switched off after agreement",
         true,
         {{bytes({255, 253, 44, 255, 251, 0}), {}},
          {bytes({255, 254, 44, 255, 252, 0}), bytes({255, 252, 44, 255, 254, 0})},
          {bytes({255, 254, 44, 255, 252, 0}), {}}},
         S::No,
         S::No,
         S::No,
         false},
        {"unknown options refused once",
         false,
         {{bytes({255, 253, 24, 255, 251, 31}), bytes({255, 252, 24, 255, 254, 31})},
          {bytes({255, 254, 24, 255, 252, 31}), {}}},
         S::No,
         S::No,
         S::No,
         false},
    };
    for (const Case &c : cases) {
        TelnetCodec codec;
        if (c.askComPortAndBinary) {
            codec.requestLocal(T::COM_PORT_OPTION);
            codec.requestLocal(T::BINARY);
            codec.requestRemote(T::BINARY);
            // The requests are queued in the order of the calls: offer 44, offer 0, ask for 0.
            // Reading them here also empties the queue, so that the steps below see answers only.
            EXPECT_EQ(control(codec), bytes({255, 251, 44, 255, 251, 0, 255, 253, 0})) << c.what;
            // Asking again while the answer is awaited sends nothing.
            codec.requestLocal(T::COM_PORT_OPTION);
            EXPECT_TRUE(control(codec).isEmpty()) << c.what;
        }
        for (const Step &step : c.steps) {
            // Has to run before control(), because feeding the codec is what produces the answers.
            // Negotiation alone must yield no data.
            EXPECT_EQ(receive(codec, {step.in}), QByteArray()) << c.what;
            EXPECT_EQ(control(codec), step.answer) << c.what;
        }
        EXPECT_EQ(codec.local(T::COM_PORT_OPTION), c.localComPort) << c.what;
        EXPECT_EQ(codec.remote(T::BINARY), c.remoteBinary) << c.what;
        EXPECT_EQ(codec.remote(T::ECHO), c.remoteEcho) << c.what;
        // Tells a request that was turned down from an option that is merely off: the state is No
        // as well after a switch-off or when nothing was asked, but then this is false.
        EXPECT_EQ(codec.refusedLocal(T::COM_PORT_OPTION), c.comPortRefused) << c.what;
    }
}

TEST(TelnetCodec, ComPortCommandsInWireForm)
{
    TelnetCodec codec;
    codec.sendBaudRate(9600);
    codec.sendBaudRate(0x00FFFF01); // 0xFF inside a value is doubled too
    codec.sendComPort(T::SET_PARITY, T::PARITY_EVEN);
    // 9600 is 0x2580, sent as the four bytes 0, 0, 0x25, 0x80. In the second command each 0xFF of
    // the value appears twice, so four value bytes become six. All three commands wait in the
    // queue in call order.
    EXPECT_EQ(control(codec),
              bytes({255, 250, 44,  1,   0, 0,   0x25, 0x80, 255, 240, 255, 250, 44,  1,  0,
                     255, 255, 255, 255, 1, 255, 240,  255,  250, 44,  3,   3,   255, 240}));
}

TEST(TelnetCodec, GarbageKeepsMemoryBounded)
{
    // A subnegotiation that never ends, then one that is far too long.
    TelnetCodec codec;
    QByteArray endless = bytes({255, 250, 44, 101});
    endless += QByteArray(1 << 20, 'x');
    EXPECT_EQ(receive(codec, {endless}), QByteArray());
    // The end mark comes in a later call, so the codec must still know that it is inside the
    // subnegotiation; the data after the mark then passes as usual.
    EXPECT_EQ(receive(codec, {bytes({255, 240}) + "ok"}), "ok");
    // The overlong report has the number of a baud rate report, yet it must not be taken for one.
    EXPECT_FALSE(codec.reported().baudRate);
    EXPECT_FALSE(codec.hasInput());
}

TEST(NetworkAddress, ParsesNamesAndAddresses)
{
    using S = NetworkAddress::Scheme;
    struct Case {
        const char *text;
        std::optional<NetworkAddress> expected;
    };
    // Blanks around the text and the case of the scheme do not matter. An IPv6 address needs
    // brackets, which are not part of the parsed host; without them the colon before the port
    // could not be told from the others. The port is digits only, from 1 to 65535.
    const Case cases[] = {
        {"rfc2217://lathe-box.shop.local:2001",
         NetworkAddress{S::Rfc2217, "lathe-box.shop.local", 2001}},
        {"tcp://192.168.1.20:4001", NetworkAddress{S::Tcp, "192.168.1.20", 4001}},
        {"  RFC2217://[fe80::1]:65535 ", NetworkAddress{S::Rfc2217, "fe80::1", 65535}},
        {"tcp://[::1]:7", NetworkAddress{S::Tcp, "::1", 7}},
        {"tcp://moxa_1:950", NetworkAddress{S::Tcp, "moxa_1", 950}},
        {"tcp://host:0", std::nullopt},
        {"tcp://host:65536", std::nullopt},
        {"tcp://host:", std::nullopt},
        {"tcp://host", std::nullopt},
        {"tcp://:2000", std::nullopt},
        {"tcp://host:20x0", std::nullopt},
        {"tcp://host:+200", std::nullopt},
        {"tcp://fe80::1:2000", std::nullopt},
        {"tcp://[fe80::1:2000", std::nullopt},
        {"tcp://[not-v6]:2000", std::nullopt},
        {"tcp://[::1]2000", std::nullopt},
        {"tcp://bad host:2000", std::nullopt},
        {"tcp://-lead:2000", std::nullopt},
        {"tcp://a..b:2000", std::nullopt},
        {"tcp://host:2000/path", std::nullopt},
        {"telnet://host:2000", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
    };
    for (const Case &c : cases) {
        // Fresh for each case, so a message left by an earlier one cannot pass for this one's. An
        // error text must be present exactly when parsing fails.
        QString error;
        const auto parsed = parseNetworkAddress(QString::fromLatin1(c.text), &error);
        EXPECT_EQ(parsed, c.expected) << c.text;
        EXPECT_EQ(error.isEmpty(), c.expected.has_value()) << c.text << ": " << error.toStdString();
    }
    // Only the scheme counts here, in any case: this text has no port and would not parse, but it
    // still is a network address and not a device path.
    EXPECT_TRUE(isNetworkAddress(QStringLiteral("tcp://garbage")));
    EXPECT_TRUE(isNetworkAddress(QStringLiteral("Rfc2217://x")));
    EXPECT_FALSE(isNetworkAddress(QStringLiteral("/dev/pts/3")));
    EXPECT_FALSE(isNetworkAddress(QStringLiteral("telnet://x:1")));
}
