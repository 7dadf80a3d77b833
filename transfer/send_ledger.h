#pragma once
// Where a send has got to on the wire. The port counts the bytes that have
// left it; the ledger knows each line's length with its line end, so it
// turns that count back into the characters delivered, the line whose
// bytes are leaving and the last line the machine has whole, the one a
// restart follows.
//
// Only lines handed over and not yet delivered whole are kept (their
// offsets and the beginning of their text), so its memory is bounded by
// what is on its way, whatever the program's size; each line is added and
// dropped once.
#include <QByteArray>
#include <QString>

#include <deque>

// How far the machine got: what left the port, in the units of the status
// panel (characters, line ends not counted).
struct SendPosition {
    // The last line delivered whole (1 = the first); 0: none yet.
    qint64 line = 0;
    // That line's block number as written ("N2614"); empty when it has none.
    QByteArray blockNumber;
    qint64 chars = 0;
    qint64 totalChars = 0;
};

// "Stopped after line 118 (N2614), 43,001 of 51,235 characters".
QString stoppedText(const SendPosition &where);
// The block number a line of a part program begins with ("N2614", also
// after blanks or a block delete "/"); empty when it has none.
QByteArray blockNumberOf(const QByteArray &line);

class SendLedger
{
public:
    // The most of a line's text kept and shown; more never fits a screen.
    static constexpr qsizetype kTextKept = 1024;

    // A new send: nothing handed over, nothing delivered.
    void reset();
    // The next line handed over: its text (without the line end) and its
    // bytes on the wire, of which `leadBytes` come before its text (a
    // machine's leader and start mark, which are no line of their own).
    void add(const QByteArray &line, qint64 wireBytes, qint64 leadBytes = 0);
    // `bytes` of the send have left the port (a count that never falls).
    void delivered(qint64 bytes);

    qint64 handedBytes() const { return handed_; }
    qint64 deliveredBytes() const { return delivered_; }
    // Characters that have left: the whole lines', and of the line under
    // way as many as its bytes that left.
    qint64 deliveredChars() const;
    // The line whose bytes are leaving; when none is under way, the last
    // line delivered whole (empty before the first). At most kTextKept.
    QByteArray lineShown() const;
    // The line (1 = the first) whose bytes are leaving, or the next one to
    // leave; the last line delivered whole when nothing more is on its way.
    qint64 lineUnderWay() const;
    SendPosition position(qint64 totalChars) const;
    // Text kept for the lines on their way (its memory, less overhead).
    qsizetype keptTextBytes() const { return text_.size() - qsizetype(done_.textEnd - textBase_); }

private:
    struct Entry {
        qint64 wireEnd;  // offset after its line end
        qint64 charsEnd; // characters up to and with it
        qint64 textEnd;  // where its kept text ends in text_ (absolute)
        qint64 line;     // 1-based
        qint64 lead;     // wire bytes before its text
    };
    QByteArray textOf(qint64 begin, qint64 end) const;

    std::deque<Entry> queued_;
    // The kept text of the queued lines, one after the other; text_[0] is at
    // absolute offset textBase_. Consumed text is cut off in large pieces.
    QByteArray text_;
    qint64 textBase_ = 0;
    qint64 textEnd_ = 0; // absolute end of what was added
    // The last line delivered whole.
    Entry done_{0, 0, 0, 0, 0};
    QByteArray doneText_;
    qint64 handed_ = 0;
    qint64 delivered_ = 0;
    qint64 lines_ = 0;
};
