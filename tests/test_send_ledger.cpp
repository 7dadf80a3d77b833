// Bytes that left the port turned back into lines: the characters counted,
// the line shown, the line a restart follows and the words that say so.
#include "transfer/send_ledger.h"

#include <QList>
#include <gtest/gtest.h>

namespace
{

TEST(SendLedger, DeliveredBytesBecomeCharactersAndLines)
{
    // Wire: "%\r\n" (0-2), "N10 G00\r\n" (3-11), "G01 X1\r\n" (12-19),
    // "N30 M30\r\n" (20-28).
    const QList<QByteArray> lines = {"%", "N10 G00", "G01 X1", "N30 M30"};
    struct Case {
        qint64 delivered;
        qint64 chars;
        QByteArray shown;
        qint64 line;
        QByteArray block;
    };
    const Case cases[] = {
        {0, 0, "", 0, ""},
        {1, 1, "%", 0, ""},           // under way
        {2, 1, "%", 0, ""},           // its CR is out, not its LF
        {3, 1, "%", 1, ""},           // whole, with no block number
        {7, 5, "N10 G00", 1, ""},     // part of the next
        {12, 8, "N10 G00", 2, "N10"}, // a whole line and nothing of the next
        {20, 14, "G01 X1", 3, ""},    // the last whole line has no number
        {29, 21, "N30 M30", 4, "N30"},
        {1000, 21, "N30 M30", 4, "N30"}, // never more than was handed over
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.delivered);
        SendLedger ledger;
        for (const QByteArray &l : lines)
            ledger.add(l, l.size() + 2);
        // In steps, as a poll sees it, and at once: the same result.
        for (const bool stepwise : {false, true}) {
            SendLedger fresh = ledger;
            if (stepwise) {
                for (qint64 b = 0; b <= c.delivered; ++b)
                    fresh.delivered(b);
            } else {
                fresh.delivered(c.delivered);
            }
            EXPECT_EQ(fresh.deliveredChars(), c.chars);
            EXPECT_EQ(fresh.lineShown(), c.shown);
            const SendPosition where = fresh.position(21);
            EXPECT_EQ(where.line, c.line);
            EXPECT_EQ(where.blockNumber, c.block);
            EXPECT_EQ(where.chars, c.chars);
        }
    }
}

TEST(SendLedger, KeepsOnlyWhatIsOnItsWay)
{
    // Two million lines, handed over a backlog ahead of the line: the kept
    // text stays near the backlog's size however many lines went.
    SendLedger ledger;
    const QByteArray longLine(5000, 'X');
    qint64 wire = 0;
    qint64 chars = 0;
    for (int i = 0; i < 2000000; ++i) {
        const QByteArray line = i % 1000 == 0 ? longLine : "N" + QByteArray::number(i) + " G01";
        ledger.add(line, line.size() + 2);
        wire += line.size() + 2;
        chars += line.size();
        ledger.delivered(std::max<qint64>(0, wire - 64 * 1024));
        ASSERT_LE(ledger.keptTextBytes(), 4 * 64 * 1024 + 8192) << "line " << i;
    }
    ledger.delivered(wire);
    EXPECT_EQ(ledger.deliveredChars(), chars);
    EXPECT_EQ(ledger.lineShown(), "N1999999 G01");
    EXPECT_EQ(ledger.position(chars).line, 2000000);
    EXPECT_EQ(ledger.keptTextBytes(), 0);
}

TEST(SendLedger, BlockNumbers)
{
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"N2614 G01 X1", "N2614"},
        {"n0010G0", "N0010"},
        {"  N5", "N5"},
        {"/N100 M01", "N100"},
        {"/2 N7 X0", "N7"},
        {"\tN8", "N8"},
        {"G01 N20", ""},
        {"N", ""},
        {"NX", ""},
        {"O0001", ""},
        {"%", ""},
        {"", ""},
    };
    for (const auto &[line, block] : cases)
        EXPECT_EQ(blockNumberOf(line), block) << line.constData();
}

TEST(SendLedger, StoppedText)
{
    const struct {
        SendPosition where;
        const char *text;
    } cases[] = {
        {{118, "N2614", 43001, 51235},
         "Stopped after line 118 (N2614), 43,001 of 51,235 characters"},
        {{7, "", 999, 1000}, "Stopped after line 7, 999 of 1,000 characters"},
        {{0, "", 12, 3672}, "Stopped before line 1, 12 of 3,672 characters"},
        {{2000000, "N1", 100000000, 1234567890},
         "Stopped after line 2000000 (N1), 100,000,000 of 1,234,567,890 characters"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stoppedText(c.where), QString::fromLatin1(c.text));
}

} // namespace
