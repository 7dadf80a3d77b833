// The received-text rules on their own: the byte table every receive path
// shares, and the property that makes a split line end safe: where the
// port's blocks begin and end never changes the text.
#include "support/qt_printers.h"
#include "support/received_text_cases.h"
#include "text/received_text.h"

#include <gtest/gtest.h>

using testsupport::ReceivedTextCase;
using testsupport::receivedTextCases;

namespace testsupport
{
void PrintTo(const ReceivedTextCase &c, std::ostream *os)
{
    *os << c.what;
}
} // namespace testsupport

namespace
{

class ReceivedText : public ::testing::TestWithParam<ReceivedTextCase>
{
};

TEST_P(ReceivedText, EachBlockAddsItsText)
{
    ReceivedTextReader reader;
    for (const auto &piece : GetParam().pieces) {
        QByteArray out;
        reader.feed(piece.bytes.constData(), piece.bytes.size(), out);
        EXPECT_EQ(out, piece.adds) << "after " << testing::PrintToString(piece.bytes);
    }
}

TEST_P(ReceivedText, AnySplitGivesTheSameText)
{
    const QByteArray in = GetParam().received();
    const QByteArray expected = GetParam().text();
    for (qsizetype at = 0; at <= in.size(); ++at) {
        ReceivedTextReader reader;
        QByteArray out;
        reader.feed(in.constData(), at, out);
        reader.feed(in.constData() + at, in.size() - at, out);
        EXPECT_EQ(out, expected) << "split at " << at;
    }
    ReceivedTextReader reader;
    QByteArray out;
    for (char c : in)
        reader.feed(&c, 1, out);
    EXPECT_EQ(out, expected) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Table, ReceivedText, ::testing::ValuesIn(receivedTextCases()));

TEST(ReceivedTextBytes, EveryByteValue)
{
    // CR and LF end a line, tab and 14..255 are text, 0..12 else vanish.
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const QByteArray in = QByteArray("A") + byte + "B\r";
        const QByteArray expected = b == '\r' || b == '\n' ? QByteArray("A\rB\r")
                                    : b > 13 || b == '\t'  ? in
                                                           : QByteArray("AB\r");
        ReceivedTextReader reader;
        QByteArray out;
        reader.feed(in.constData(), in.size(), out);
        EXPECT_EQ(out, expected) << "byte " << b;
    }
}

} // namespace
