// The monitor's line model without a window: byte blocks in, stamped lines,
// the count and the log out, recorded as the window would draw them.
#include "monitor/monitor_lines.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

constexpr qint64 kEpochMs = 1735135402000;

// Records what the window would draw: lines kept as bytes are rendered at
// once, an extension goes onto the last line drawn. Each glyph is as wide as
// the metrics' number plus one, so a width that outlived its metrics shows.
struct Recorder : MonitorLineOutput {
    struct Shown {
        QString text;
        qreal width;
        int metrics;
    };
    std::vector<Shown> shown;
    QStringList logged;
    int done = 0;
    int metricsNow = 1;
    // Called after every line: may change the metrics meanwhile.
    std::function<void(Recorder &)> afterLine;

    int metrics() override { return metricsNow; }
    qreal advance(QStringView text) override { return qreal(text.size()) * qreal(metricsNow + 1); }
    void showLine(const QString &line, qreal width, int metrics) override
    {
        shown.push_back({line, width, metrics});
    }
    void showBytes(const ByteRenderer &renderer, const QString &stamp, const std::uint8_t *bytes,
                   std::size_t count, qreal width, qsizetype length, int metrics) override
    {
        QString line = stamp;
        for (std::size_t i = 0; i < count; ++i)
            line += renderer.rendering(bytes[i]);
        EXPECT_EQ(line.size(), length) << line.toStdString();
        shown.push_back({line, width, metrics});
    }
    void extendShown(const QString &text) override
    {
        ASSERT_FALSE(shown.empty());
        shown.back().text += text;
        shown.back().width = -1;
    }
    void log(const QString &line) override { logged << line; }
    void lineDone() override
    {
        ++done;
        if (afterLine)
            afterLine(*this);
    }
};

ControlNameTable controlNames()
{
    static const char *const names[28] = {"NULL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK",
                                          "BEL",  "BS",  "HT",  "LF",  "VT",  "FF",  "CR",
                                          "SO",   "SI",  "DLE", "DC1", "DC2", "DC3", "DC4",
                                          "NAK",  "SYN", "ETB", "CAN", "EM",  "SUB", "ESC"};
    ControlNameTable table;
    for (int i = 0; i < 28; ++i)
        table[std::size_t(i)] = QString::fromLatin1(names[i]);
    return table;
}

QString stampAt(int second)
{
    return TimeStampText(QLocale::c()).stamp(kEpochMs + 1000 * qint64(second));
}

// A line as expected: the second of its stamp, then its renderings.
struct Line {
    int second;
    const char *text;
    QString full() const { return stampAt(second) + QString::fromLatin1(text); }
};

struct Block {
    int second;
    QByteArray bytes;
    bool paused = false;
};

struct Case {
    std::string name;
    bool logging;
    std::vector<Block> blocks;
    std::vector<Line> shown;
    std::vector<Line> logged;
    // The line still collecting; second -1: none.
    Line current;
    int count;
    bool logHeld = false;
};

QByteArray bytes(const char *text, std::size_t size)
{
    return QByteArray(text, qsizetype(size));
}
#define BYTES(literal) bytes(literal, sizeof(literal) - 1)

const Case kCases[] = {
    {"CrLfIsOneLineEnd",
     false,
     {{0, BYTES("G01\r\n")}},
     {{0, "G01[$0D-CR][$0A-LF]"}},
     {},
     {-1, ""},
     1},
    {"CrLfSplitBetweenBlocksStaysOneLineEnd",
     false,
     {{0, BYTES("G01\r")}, {1, BYTES("\nG02\r\n")}},
     {{0, "G01[$0D-CR][$0A-LF]"}, {1, "G02[$0D-CR][$0A-LF]"}},
     {},
     {-1, ""},
     2},
    {"ALineIsStampedAtItsFirstByte",
     false,
     {{0, BYTES("G0")}, {5, BYTES("1\r\nX")}, {9, BYTES("Y")}},
     {{0, "G01[$0D-CR][$0A-LF]"}},
     {},
     {5, "XY"},
     1},
    {"ControlAndHighBytesEndALineAndDelIsShownAsItself",
     false,
     {{0, BYTES("A\x01"
                "B\xff"
                "C\x7f\x1f")}},
     {{0, "A[$01-SOH]"}, {0, "B[$FF]"}},
     {},
     {0, "C\x7f\x1f"},
     2},
    {"LfCrIsTwoLineEndsAndANulIsAByte",
     false,
     {{0, bytes("A\n\r\0B", 5)}},
     {{0, "A[$0A-LF]"}, {0, "[$0D-CR]"}, {0, "[$00-NULL]"}},
     {},
     {0, "B"},
     3},
    {"ACrThenAnotherByteInTheNextBlockEndsTheLineAtTheCr",
     false,
     {{0, BYTES("A\r")}, {1, BYTES("B\n")}},
     {{0, "A[$0D-CR]"}, {1, "B[$0A-LF]"}},
     {},
     {-1, ""},
     2},
    {"AnLfAfterCrLfIsALineOfItsOwn",
     false,
     {{0, BYTES("\r\n\n")}},
     {{0, "[$0D-CR][$0A-LF]"}, {0, "[$0A-LF]"}},
     {},
     {-1, ""},
     2},
    {"TheLogHoldsALineEndingOnACrUntilTheNextByte",
     true,
     {{0, BYTES("A\r\nB\r")}},
     {{0, "A[$0D-CR][$0A-LF]"}, {0, "B[$0D-CR]"}},
     {{0, "A[$0D-CR][$0A-LF]"}},
     {-1, ""},
     2,
     true},
    {"TheHeldLogLineTakesTheLfOfTheNextBlock",
     true,
     {{0, BYTES("B\r")}, {1, BYTES("\nC")}},
     {{0, "B[$0D-CR][$0A-LF]"}},
     {{0, "B[$0D-CR][$0A-LF]"}},
     {1, "C"},
     1},
    {"TheHeldLogLineEndsAtItsCrWhenNoLfFollows",
     true,
     {{0, BYTES("B\r")}, {1, BYTES("C\x02")}},
     {{0, "B[$0D-CR]"}, {1, "C[$02-STX]"}},
     {{0, "B[$0D-CR]"}, {1, "C[$02-STX]"}},
     {-1, ""},
     2},
    {"PausedLinesAreCountedAndLoggedButNotShown",
     true,
     {{0, BYTES("A\r\nB\r\n"), true}, {1, BYTES("C\x03")}},
     {{1, "C[$03-ETX]"}},
     {{0, "A[$0D-CR][$0A-LF]"}, {0, "B[$0D-CR][$0A-LF]"}, {1, "C[$03-ETX]"}},
     {-1, ""},
     3},
    {"TheLfOfALineEndedWhilePausedIsNotShownOnTheLineBefore",
     false,
     {{0,
       BYTES("X\x04"
             "A\r"),
       false},
      {0,
       BYTES("Q\x05"
             "A\r"),
       true},
      {1, BYTES("\nB\r\n")}},
     {{0, "X[$04-EOT]"}, {0, "A[$0D-CR]"}, {1, "B[$0D-CR][$0A-LF]"}},
     {},
     {-1, ""},
     5},
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class AssembledLines : public testing::TestWithParam<Case>
{
};

TEST_P(AssembledLines, AreWhatTheMonitorShowsCountsAndLogs)
{
    const Case &c = GetParam();
    MonitorLineAssembler lines{QLocale::c()};
    lines.setControlNames(controlNames());
    Recorder out;
    qint64 now = 0;
    const std::function<qint64()> clock = [&now] { return now; };
    for (const Block &b : c.blocks) {
        now = kEpochMs + 1000 * qint64(b.second);
        MonitorLineAssembler::Block block;
        block.paused = b.paused;
        block.logging = c.logging;
        block.clock = &clock;
        lines.add(reinterpret_cast<const std::uint8_t *>(b.bytes.constData()),
                  std::size_t(b.bytes.size()), block, out);
    }
    QStringList shown, expectedShown, expectedLog;
    for (const Recorder::Shown &s : out.shown)
        shown << s.text;
    for (const Line &l : c.shown)
        expectedShown << l.full();
    for (const Line &l : c.logged)
        expectedLog << l.full();
    EXPECT_EQ(shown, expectedShown);
    EXPECT_EQ(out.logged, expectedLog);
    EXPECT_EQ(lines.currentLine(), c.current.second < 0 ? QString() : c.current.full());
    EXPECT_EQ(lines.receivedCount(), c.count);
    EXPECT_EQ(out.done, c.count);
    EXPECT_EQ(lines.logHeld(), c.logHeld);
    // Every width handed on is the width of the line it came with.
    for (const Recorder::Shown &s : out.shown) {
        if (s.width >= 0) {
            EXPECT_EQ(s.width, qreal(s.text.size()) * qreal(s.metrics + 1)) << s.text.toStdString();
        }
    }
}

std::string caseName(const testing::TestParamInfo<Case> &param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Bytes, AssembledLines, testing::ValuesIn(kCases), caseName);

// Traffic of every byte value, with CR LF, lone CRs and LFs, in blocks of
// any size: fed whole, in blocks or a byte at a time it gives the same lines.
QByteArray mixedTraffic()
{
    QByteArray data;
    for (int round = 0; round < 40; ++round) {
        data += "N" + QByteArray::number(round) + " G01 X1.5\r\n";
        data += char(round * 7 % 256);
        data += round % 3 == 0 ? "\r" : "\n";
        data += QByteArray(round % 5, char(0x41 + round % 26));
        data += char(0x80 + round);
    }
    return data;
}

struct Fed {
    QStringList shown;
    QStringList logged;
    QString current;
    int count;
};

// `between`, when set, runs before every block (the window resized
// between two blocks, say).
Fed feed(const QByteArray &data, std::size_t blockSize, bool logging,
         std::function<void(Recorder &)> afterLine = {},
         std::function<void(Recorder &)> between = {})
{
    MonitorLineAssembler lines{QLocale::c()};
    lines.setControlNames(controlNames());
    Recorder out;
    out.afterLine = std::move(afterLine);
    const std::function<qint64()> clock = [] { return kEpochMs; };
    MonitorLineAssembler::Block block;
    block.logging = logging;
    block.clock = &clock;
    const auto *p = reinterpret_cast<const std::uint8_t *>(data.constData());
    for (std::size_t at = 0; at < std::size_t(data.size()); at += blockSize) {
        if (between)
            between(out);
        lines.add(p + at, std::min(blockSize, std::size_t(data.size()) - at), block, out);
    }
    lines.releaseHeldLog(out);
    Fed fed{{}, out.logged, lines.currentLine(), lines.receivedCount()};
    for (const Recorder::Shown &s : out.shown) {
        fed.shown << s.text;
        if (s.width >= 0) {
            EXPECT_EQ(s.width, qreal(s.text.size()) * qreal(s.metrics + 1)) << s.text.toStdString();
        }
    }
    return fed;
}

TEST(MonitorLineAssembler, HowTheBytesWereSplitChangesNothing)
{
    const QByteArray data = mixedTraffic();
    for (const bool logging : {false, true}) {
        const Fed whole = feed(data, std::size_t(data.size()), logging);
        EXPECT_GT(whole.count, 80);
        if (logging) {
            EXPECT_EQ(whole.logged, whole.shown);
        }
        for (const std::size_t size : {std::size_t(1), std::size_t(2), std::size_t(7)}) {
            SCOPED_TRACE("blocks of " + std::to_string(size) + (logging ? ", logging" : ""));
            const Fed split = feed(data, size, logging);
            EXPECT_EQ(split.shown, whole.shown);
            EXPECT_EQ(split.logged, whole.logged);
            EXPECT_EQ(split.current, whole.current);
            EXPECT_EQ(split.count, whole.count);
        }
    }
}

TEST(MonitorLineAssembler, WidthsFollowTheOutputsMetricsAsTheyChange)
{
    // New metrics every third line, in the middle of blocks, and between
    // blocks, in the middle of lines: no width of earlier metrics is ever
    // handed on as one of the current.
    const QByteArray data = mixedTraffic();
    for (const bool logging : {false, true}) {
        for (const std::size_t size : {std::size_t(1), std::size_t(13), std::size_t(4096)}) {
            SCOPED_TRACE("blocks of " + std::to_string(size) + (logging ? ", logging" : ""));
            int blocks = 0;
            const Fed fed = feed(
                data, size, logging,
                [](Recorder &out) {
                    if (out.done % 3 == 0)
                        ++out.metricsNow;
                },
                [&blocks](Recorder &out) {
                    if (++blocks % 5 == 0)
                        ++out.metricsNow;
                });
            EXPECT_EQ(fed.shown, feed(data, size, logging).shown);
        }
    }
}

} // namespace
