// What a punched program asks of the DNC server: requests, compares,
// restart points, and programs that ask for nothing.
#include "dnc/program_request.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace
{

using Kind = ProgramRequest::Kind;
using By = RestartPoint::By;

// One row of the table. A restart left out means that the parser must report no restart point.
struct RequestCase {
    const char *what;
    QByteArray program;
    Kind kind;
    QStringList names;
    RestartPoint restart = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the description instead of the raw
// bytes of the struct.
void PrintTo(const RequestCase &c, std::ostream *os)
{
    *os << c.what;
}

std::string caseName(const ::testing::TestParamInfo<RequestCase> &param)
{
    std::string name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (const char *p = param.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

class Requests : public ::testing::TestWithParam<RequestCase>
{
};

TEST_P(Requests, Parsed)
{
    const RequestCase &c = GetParam();
    const ProgramRequest r = parseProgramRequest(c.program);
    EXPECT_EQ(r.kind, c.kind) << r.error.toStdString();
    EXPECT_EQ(r.names, c.names);
    EXPECT_EQ(r.restart, c.restart);
    // An error text goes with a refusal and with nothing else, so a program that asks for nothing
    // must not carry one either.
    EXPECT_EQ(r.error.isEmpty(), c.kind != Kind::Refused);
}

// The Fanuc ISO request as punched with DC2/DC4 around it.
const QByteArray fanucRequest = QByteArray::fromHex("12250A4F393939390A4E303031302028505247"
                                                    "3D31323334290A2514");
// The same with NCR off: every LF is LF CR CR.
QByteArray ncrOff()
{
    QByteArray b = fanucRequest;
    b.replace("\n", "\n\r\r");
    return b;
}
// Ten lines of program before the request: it is on line 11, not looked at.
QByteArray requestOnLine(int line)
{
    QByteArray b;
    for (int i = 1; i < line; ++i)
        b += "N" + QByteArray::number(i * 10) + " G01 X1.\n";
    return b + "(PRG=1234)\n";
}

// The rows run from accepted forms, through programs that ask for nothing, to refusals. A refusal
// keeps what was read before the fault: two restart points leave the first, block 5, and a send
// mixed with a compare leaves the name "1". Restart options without a program name are not a
// refusal but no request at all.
INSTANTIATE_TEST_SUITE_P(
    Table, Requests,
    ::testing::Values(
        RequestCase{"fanuc byte vector", fanucRequest, Kind::Send, {"1234"}},
        RequestCase{"fanuc with NCR off", ncrOff(), Kind::Send, {"1234"}},
        RequestCase{
            "two names in order", "%\nO9999\n(/REQ 11 /REQ 12)\n%\n", Kind::Send, {"11", "12"}},
        RequestCase{"keywords in lower case", "(prg=Bracket.nc)\n", Kind::Send, {"Bracket.nc"}},
        RequestCase{"blank after '='", "( PRG= 1234 )", Kind::Send, {"1234"}},
        RequestCase{"restart from a block",
                    "(/REQ 1234 /BL 10020)",
                    Kind::Send,
                    {"1234"},
                    {By::Block, 10020}},
        RequestCase{
            "restart from a line", "(/REQ 1234 /LI 1020)", Kind::Send, {"1234"}, {By::Line, 1020}},
        RequestCase{
            "restart from a tool", "(/REQ 1234 /TO 02)", Kind::Send, {"1234"}, {By::Tool, 2}},
        RequestCase{"value joined to its key",
                    "(/REQ 1234 /BL10020)",
                    Kind::Send,
                    {"1234"},
                    {By::Block, 10020}},
        RequestCase{"restart in a comment of its own",
                    "(PRG=77)(/TO 5)\n",
                    Kind::Send,
                    {"77"},
                    {By::Tool, 5}},
        RequestCase{"compare", "%\nO9999\n(CMP=O0042)\n%\n", Kind::Compare, {"O0042"}},
        RequestCase{"request on line 10 counts", requestOnLine(10), Kind::Send, {"1234"}},
        RequestCase{"request on line 11 does not", requestOnLine(11), Kind::None, {}},
        RequestCase{
            "an ordinary program", "%\nO0042 (BRACKET)\nN10 G90 G54\nM30\n%\n", Kind::None, {}},
        RequestCase{"restart options alone", "(/BL 100)\n", Kind::None, {}},
        RequestCase{"a comment that only mentions PRG", "(SEE PRG=12)\n", Kind::None, {}},
        RequestCase{"PRG= without a name", "(PRG=)\n", Kind::Refused, {}},
        RequestCase{"/REQ without a name", "(/REQ)", Kind::Refused, {}},
        RequestCase{"/REQ followed by a key", "(/REQ /BL 5)", Kind::Refused, {}, {By::Block, 5}},
        RequestCase{"restart without a number", "(/REQ 1 /BL X)", Kind::Refused, {"1"}, {}},
        RequestCase{"line 0", "(/REQ 1 /LI 0)", Kind::Refused, {"1"}, {}},
        RequestCase{
            "two restart points", "(/REQ 1 /BL 5 /LI 3)", Kind::Refused, {"1"}, {By::Block, 5}},
        RequestCase{"restart with two programs",
                    "(/REQ 1 /REQ 2 /BL 5)",
                    Kind::Refused,
                    {"1", "2"},
                    {By::Block, 5}},
        RequestCase{"send and compare at once", "(PRG=1)(CMP=2)", Kind::Refused, {"1"}, {}},
        RequestCase{
            "a name of 300 characters", "(PRG=" + QByteArray(300, 'A') + ")", Kind::Refused, {}}),
    caseName);

TEST(RequestPattern, CaptureGroupIsTheName)
{
    // The pattern is anchored, yet the request stands on the second line, so it has to be tried
    // line by line. The name is the group, without "#REQ" and the two blanks.
    const RequestPattern pattern(QStringLiteral("^#REQ\\s+(\\S+)"));
    ASSERT_TRUE(pattern.isValid()) << pattern.error().toStdString();
    const ProgramRequest r = parseProgramRequest("%\n#REQ  O1234\n%\n", pattern);
    EXPECT_EQ(r.kind, Kind::Send);
    EXPECT_EQ(r.names, QStringList{"O1234"});
    // The built-in forms still count beside it.
    EXPECT_EQ(parseProgramRequest("(PRG=5)", pattern).names, QStringList{"5"});
}

TEST(RequestPattern, UnusablePatternsSayWhy)
{
    // The first pattern does not compile. The other two do, but a usable pattern needs exactly one
    // group, or it would be unclear which text is the name.
    const struct {
        const char *pattern;
        const char *says;
    } cases[] = {
        {"(unclosed", "not a regular expression"},
        {"^REQ \\S+$", "0 capture groups"},
        {"(a)(b)", "2 capture groups"},
    };
    for (const auto &c : cases) {
        const RequestPattern pattern{QString::fromLatin1(c.pattern)};
        EXPECT_FALSE(pattern.isValid()) << c.pattern;
        EXPECT_TRUE(pattern.error().contains(QLatin1String(c.says)))
            << pattern.error().toStdString();
        // An unusable pattern is never used: the line is a plain program.
        EXPECT_EQ(parseProgramRequest("REQ 5\n", pattern).kind, Kind::None) << c.pattern;
    }
}

// A flood without line ends, binary noise and a request behind a huge
// first line: the look stays bounded and finds nothing past its bound.
TEST(RequestParser, GarbageAndFloods)
{
    QByteArray noise(1 << 20, '\0');
    // The multiplier is odd, so every run of 256 bytes holds each byte value once, NUL and line
    // feed included. The noise is the same on every run.
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919) & 0xff);
    // Noise may be refused or ignored; it just must not send a program.
    EXPECT_NE(parseProgramRequest(noise).kind, Kind::Send);

    const QByteArray flood = QByteArray(10 << 20, 'X') + "\n(PRG=1234)\n";
    EXPECT_EQ(parseProgramRequest(flood).kind, Kind::None);

    // The nested repeats can split a run of a's in exponentially many ways before giving up for
    // want of a b. The parser has to come back with no request instead of hanging.
    const RequestPattern greedy(QStringLiteral("^(?:a+)+(b)"));
    ASSERT_TRUE(greedy.isValid());
    EXPECT_EQ(parseProgramRequest(QByteArray(100000, 'a') + "\n", greedy).kind, Kind::None);
}

} // namespace
