#pragma once
// What a machine punches, as the program it is: the punch codes (DC1 to
// DC4), NUL leader and the blank lines before the program dropped, EIA
// turned into ISO, the machine's end of block read as one line end, until
// the machine's end of a program (a closing `%`, ETX, `%%`), after which
// nothing more belongs to it. The result is the editor's form, each line
// ended by a CR, as ReceivedTextReader gives it; a file keeps it with CR
// LF.
//
// The generic profile reads exactly as ReceivedTextReader does: any of CR,
// LF, CR LF, LF CR, LF CR CR is one line end, the other bytes below CR are
// dropped, and only the quiet time ends a program.
//
// Blocks come in pieces of any size; the decoder keeps what it needs
// between them.
#include "machine/machine_profile.h"
#include "text/received_text.h"

#include <QByteArray>

class ReceiveDecoder
{
public:
    explicit ReceiveDecoder(const MachineProfile &profile);

    // Appends the editor form of `size` bytes to `out`; returns how many
    // of them belong to the program (fewer once its end came in them).
    qsizetype feed(const char *data, qsizetype size, QByteArray &out);
    // The machine's end of a program has come (never for QuietTime).
    bool ended() const { return ended_; }
    // Whether the profile's own end is the quiet time, so a quiet line
    // ends the program whole rather than cutting it short.
    bool endsByQuietTime() const { return end_ == ProgramEnd::QuietTime; }
    // Codes an EIA line brought that EIA does not have (a parity error):
    // dropped, and counted here.
    qint64 badCodes() const { return badCodes_; }

private:
    void endLine(QByteArray &out);
    void text(char c, QByteArray &out);

    ProgramEnd end_;
    bool generic_;
    bool eia_;
    char lineEnd_ = '\n';
    ReceivedTextReader anyLineEnd_;
    bool ended_ = false;
    bool atLineStart_ = true;
    // Lines of the program so far (the opening `%` one included).
    qint64 lines_ = 0;
    // A `%` opening a line, held until the next byte says whether `%%`.
    bool percentHeld_ = false;
    qint64 badCodes_ = 0;
};
