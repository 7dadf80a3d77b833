#pragma once
// Received-text rules: what a control sends, turned into editor text (lines
// separated by a single CR). The receiving editor window and kescomm-cli's
// receive both read the line through this one class, so a program received
// either way is the same text.
//
// Controls end their blocks in different ways, and each way is one line
// end here:
//   CR LF        most controls, and every PC
//   LF           ISO end of block (a Fanuc with its CR option on)
//   CR           older controls and terminals
//   LF CR, LF CR CR
//                ISO end of block followed by carriage returns (a Fanuc with
//                its CR option off sends LF CR CR)
// So a CR or LF ends a line, and the CR or LF bytes that complete one of
// these sequences are part of the same line end. Anything else that follows
// ends a line of its own: CR CR is a line and an empty line, as are LF LF
// and CR LF CR LF.
//
// A tab is text. The other bytes below CR (NUL leader and trailer, BEL, BS,
// VT, FF, ...) are dropped, and they do not break a line end in two: CR NUL
// LF is one line end. Bytes above CR are text, as they always were here:
// DC1 to DC4 and ESC included, since a program may carry them on purpose.
// XON and XOFF under software handshaking never get here: the receive
// takes them off the line first (ReceiveSink).
//
// Blocks come in pieces of any size, a line end split between two of them
// included: the reader keeps what it needs between calls.
#include <QByteArray>

class ReceivedTextReader
{
public:
    // Appends the editor form of `size` received bytes at `data` to `out`:
    // the kept text, with a CR for every line end.
    void feed(const char *data, qsizetype size, QByteArray &out);

    // Whether a byte is kept as text.
    static bool isText(unsigned char byte) { return byte > 13 || byte == '\t'; }

private:
    // How the last line end so far may still go on.
    enum class After : unsigned char {
        Text, // no line end pending: the next CR or LF ends a line
        Cr,   // CR: a LF completes it
        Lf,   // LF: a CR completes it, and may be followed by one more
        LfCr, // LF CR: one more CR completes it
    };
    After after_ = After::Text;
};
