// ctest-labels: threads
// The tty device: the kernel's line-error marking, and line settings as a
// pty keeps them.
#include "devices/parmrk_decoder.h"
#include "devices/posix_comm_device.h"
#include "line/line_settings.h"
#include "support/pty_pair.h"

#include <QByteArray>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

using testsupport::PtyPair;

namespace
{

// Runs the decoder over `chunks` (appended one by one, draining between)
// and renders what came out: data bytes as they are, a break as "<B>", a
// bad character's mark as "<E>", the flushed rest after "|".
QByteArray decode(std::initializer_list<QByteArray> chunks)
{
    ParmrkDecoder d;
    QByteArray out;
    std::uint8_t buffer[3];
    for (const QByteArray &chunk : chunks) {
        d.append(reinterpret_cast<const std::uint8_t *>(chunk.constData()),
                 static_cast<std::size_t>(chunk.size()));
        for (;;) {
            const auto piece = d.next(buffer, sizeof buffer);
            if (piece.count)
                out.append(reinterpret_cast<const char *>(buffer), piece.count);
            else if (piece.mark == ParmrkDecoder::Mark::Break)
                out += "<B>";
            else if (piece.mark == ParmrkDecoder::Mark::BadCharacter)
                out += "<E>";
            else
                break;
        }
    }
    const std::size_t n = d.flush(buffer, sizeof buffer);
    if (n)
        out += "|" + QByteArray(reinterpret_cast<const char *>(buffer), n);
    return out;
}

} // namespace

TEST(ParmrkDecoder, DecodesMarksAtTheirPlaceInTheStream)
{
    struct Case {
        std::initializer_list<QByteArray> in;
        QByteArray out;
    };
    const Case cases[] = {
        {{"G01 X1"}, "G01 X1"},
        {{QByteArray("a\xff\xff"
                     "b",
                     4)},
         "a\xff"
         "b"},
        {{QByteArray("ab\xff\0\0cd", 7)}, "ab<B>cd"},
        {{QByteArray("a\xff\0x", 4)}, "a<E>x"},
        // The bad character itself may be 0xFF; it is not a new mark.
        {{QByteArray("\xff\0\xff"
                     "z",
                     4)},
         "<E>\xff"
         "z"},
        // A mark split over reads waits for its rest.
        {{"a\xff", QByteArray("\0", 1), "q"}, "a<E>q"},
        {{"\xff", "\xff"}, "\xff"},
        {{QByteArray("\xff\0", 2), QByteArray("\0", 1)}, "<B>"},
        // A line that ends inside a mark hands the bytes out as they came.
        {{"x\xff"}, "x|\xff"},
        // 0xFF followed by anything the kernel does not make is data.
        {{"\xff"
          "A"},
         "\xff"
         "A"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.in), c.out) << c.out.toHex().toStdString();
}

TEST(PosixCommDevice, EveryRateIncludingTheNonStandardOnesIsSetAndReadBack)
{
    PtyPair pty;
    CommOpenResult opened = PosixCommDevice::open(pty.portName());
    ASSERT_TRUE(opened.device);
    // With 7 data bits too, which a pty refuses (it keeps 8): the rate is
    // set all the same.
    for (std::uint8_t size : {8, 7}) {
        // Every rate a line may have: the design's list and 57600 to 460800.
        for (int ordinal = 0; ordinal < LineRates::count(); ++ordinal) {
            const std::uint32_t baud = LineRates::rateOf(ordinal);
            CommState s;
            ASSERT_TRUE(opened.device->getCommState(s));
            s.baudRate = baud;
            s.byteSize = size;
            EXPECT_TRUE(opened.device->setCommState(s)) << baud << " " << int(size);
            CommState back;
            ASSERT_TRUE(opened.device->getCommState(back));
            EXPECT_EQ(back.baudRate, baud) << int(size);
        }
    }
}

TEST(PosixCommDevice, LineFieldsAreWrittenAndARefusedBlockChangesNothing)
{
    PtyPair pty;
    CommOpenResult opened = PosixCommDevice::open(pty.portName());
    ASSERT_TRUE(opened.device);
    CommState s;
    ASSERT_TRUE(opened.device->getCommState(s));
    s.baudRate = 19200;
    s.stopBits = TWOSTOPBITS;
    s.outxCtsFlow = true;
    s.rtsControl = RTS_CONTROL_HANDSHAKE;
    ASSERT_TRUE(opened.device->setCommState(s));
    CommState back;
    ASSERT_TRUE(opened.device->getCommState(back));
    EXPECT_EQ(back.stopBits, TWOSTOPBITS);
    EXPECT_TRUE(back.outxCtsFlow);
    EXPECT_EQ(back.rtsControl, RTS_CONTROL_HANDSHAKE);

    CommState bad = back;
    bad.baudRate = 300;
    bad.parity = 255;
    EXPECT_FALSE(opened.device->setCommState(bad));
    CommState after;
    ASSERT_TRUE(opened.device->getCommState(after));
    EXPECT_EQ(after, back);
}

TEST(PosixCommDevice, OpeningPutsTheLineInRawModeWithLineErrorMarking)
{
    PtyPair pty;
    // A line left in the kernel's cooked defaults by whoever used it before.
    {
        termios t{};
        const int fd = ::open(pty.portName().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        t.c_iflag |= ICRNL | IXON | ISTRIP;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ECHO | ISIG;
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
        ::close(fd);
    }
    CommOpenResult opened = PosixCommDevice::open(pty.portName());
    ASSERT_TRUE(opened.device);
    auto *device = static_cast<PosixCommDevice *>(opened.device.get());
    termios t{};
    ASSERT_EQ(::tcgetattr(device->fd(), &t), 0);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | IGNPAR | BRKINT | IGNBRK), 0u);
    EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), tcflag_t(INPCK | PARMRK));
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    // A real 0xFF arrives once, not as the kernel's doubled form.
    ASSERT_TRUE(pty.writePeer(QByteArray("\xff\x00\x13\r\n", 5)));
    QByteArray got;
    std::uint8_t buffer[16];
    for (int tries = 0; got.size() < 5 && tries < 1000; ++tries) {
        waitAny({opened.device->inputWait()}, std::chrono::seconds(5));
        const CommResult r = opened.device->read(buffer, sizeof buffer);
        if (r.status == CommStatus::Ok)
            got.append(reinterpret_cast<const char *>(buffer), r.count);
    }
    EXPECT_EQ(got, QByteArray("\xff\x00\x13\r\n", 5));
    EXPECT_FALSE(opened.device->lineErrorPending());
}

// A tty that goes is hung up: whichever call meets it first, and with
// whatever status, the user reads the same words.
TEST(PosixCommDevice, ALossIsWordedTheSameWhicheverCallMetIt)
{
    PtyPair pty;
    CommOpenResult opened = PosixCommDevice::open(pty.portName());
    ASSERT_TRUE(opened.device);
    const QString unplugged = QStringLiteral("the device was unplugged or hung up");
    const struct {
        CommResult result;
        QString said;
    } cases[] = {
        {{CommStatus::Ok, 0, 0}, unplugged},
        {{CommStatus::Gone, 0, EIO}, unplugged + QStringLiteral(" (Input/output error)")},
        {{CommStatus::Failed, 0, EIO}, unplugged + QStringLiteral(" (Input/output error)")},
        {{CommStatus::Failed, 0, EPROTO}, QStringLiteral("Protocol error")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(opened.device->describeLoss(c.result).toStdString(), c.said.toStdString());
}
