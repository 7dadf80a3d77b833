#pragma once
// What controls send and what a receive must keep of it, for every path a
// received program takes (the rules on their own, an editor window, the
// command line). Each case comes in the pieces the port delivers, each
// with the editor text it adds: the kept text, a CR per line end; a
// partial line at the end is text without its CR. A line end split
// between two pieces is the point of several cases.
#include <QByteArray>
#include <optional>
#include <vector>

namespace testsupport
{

struct ReceivedPiece {
    QByteArray bytes; // as they came from the line
    QByteArray adds;  // editor text they add
    // What they add with software handshaking on, where that differs: the
    // line's DC1 and DC3 are then XON and XOFF, no text.
    std::optional<QByteArray> addsWithXonXoff = std::nullopt;

    const QByteArray &addsFor(bool xonXoff) const
    {
        return xonXoff && addsWithXonXoff ? *addsWithXonXoff : adds;
    }
};

struct ReceivedTextCase {
    const char *what;
    std::vector<ReceivedPiece> pieces;

    QByteArray received() const
    {
        QByteArray all;
        for (const auto &p : pieces)
            all += p.bytes;
        return all;
    }
    QByteArray text(bool xonXoff = false) const
    {
        QByteArray all;
        for (const auto &p : pieces)
            all += p.addsFor(xonXoff);
        return all;
    }
};

inline QByteArray bytes(const char *data, qsizetype size)
{
    return QByteArray(data, size);
}

inline const std::vector<ReceivedTextCase> &receivedTextCases()
{
    static const std::vector<ReceivedTextCase> cases = {
        {"LF alone ends a line, a tab is text",
         {{"%\nO0001\nG01 X1\tY2\n%\n", "%\rO0001\rG01 X1\tY2\r%\r"}}},
        {"CR LF is one line end", {{"N10 G00\r\nN20 X5\r\n", "N10 G00\rN20 X5\r"}}},
        {"CR alone ends a line", {{"N10\rN20\r", "N10\rN20\r"}}},
        {"LF CR CR is one line end (a Fanuc without its CR option)",
         {{"%\n\r\rO0001\n\r\rM30\n\r\r%\n\r\r", "%\rO0001\rM30\r%\r"}}},
        {"LF CR is one line end", {{"N1\n\rN2\n\r", "N1\rN2\r"}}},
        {"doubled line ends hold an empty line",
         {{"A\r\rB\n\nC\r\n\r\nD\n\r\r\n\r\rE\n\r\n\rF\n\r\r\rG\r",
           "A\r\rB\r\rC\r\rD\r\rE\r\rF\r\rG\r"}}},
        {"NUL leader and the other bytes below CR are dropped, those above are text",
         {{bytes("\0\0\0%\x01\x07\b\r\n\x0b\x0cO1\x7f\r\n\x12\x1b\x14\r\n\0\0", 23),
           "%\rO1\x7f\r\x12\x1b\x14\r"}}},
        {"XON and XOFF are text, or flow control with software handshaking",
         {{"\x11%\r\nO1\x13\x11 G0\r\n\x13", "\x11%\rO1\x13\x11 G0\r\x13", "%\rO1 G0\r"}}},
        {"a dropped byte does not split a line end",
         {{bytes("A\r\0\nB\n\x07\r\x08\rC\r", 12), "A\rB\rC\r"}}},
        {"nor does XON or XOFF with software handshaking",
         {{"A\r\x11\nB\n\x13\r\rC\r", "A\r\x11\rB\r\x13\r\rC\r", "A\rB\rC\r"}}},
        {"8-bit text is kept", {{"N1 (\xb0\xe4)\r\n", "N1 (\xb0\xe4)\r"}}},
        {"CR | LF split between blocks",
         {{"N1 G00\r", "N1 G00\r"}, {"\n", ""}, {"N2 X5\r", "N2 X5\r"}, {"\n", ""}}},
        {"LF | CR | CR split between blocks",
         {{"N1\n", "N1\r"},
          {"\r", ""},
          {"\r", ""},
          {"N2\n\r", "N2\r"},
          {"\r", ""},
          {"N3\n", "N3\r"}}},
        {"a line split between blocks, then a CR of its own",
         {{"G01 X", "G01 X"}, {"1.5\r", "1.5\r"}, {"\r", "\r"}, {"M30\r\n", "M30\r"}}},
        {"a partial last line", {{"N1\r\nG1 X", "N1\rG1 X"}}},
    };
    return cases;
}

} // namespace testsupport
