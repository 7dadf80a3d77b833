#pragma once
// A set of replacements made to a text in one go (Replace All, renumbering)
// kept small enough to undo a million of them: the control's own history
// keeps a heap block with the old and one with the new bytes of every
// change, about 200 bytes each, where this keeps a few bytes per change.
//
// Each edit is stored as three variable-length numbers (the unchanged
// bytes since the previous edit, the old length, the new length) and its
// old and new bytes are appended to one array each. While every old (or
// every new) piece is the same, as in a plain-text Replace All, that array
// holds it once.
//
// The edits are added in order of position in the old text and do not
// overlap; the same list turns the old text into the new one (forward) and
// back (backward).
#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>

class TextEdits
{
public:
    // Replaces [position, position + oldBytes.size()) of the old text by
    // newBytes. `position` is in the old text and not before the end of the
    // edit added last.
    void add(qsizetype position, QByteArrayView oldBytes, QByteArrayView newBytes);

    // The edits found between two texts that have the same lines: for each
    // pair of lines that differ, the part between their common beginning
    // and end. Texts with a different number of lines give one edit for
    // the part between the texts' common beginning and end.
    static TextEdits between(QByteArrayView before, QByteArrayView after);

    qsizetype count() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    // Bytes this list holds, for measurements.
    qsizetype memoryBytes() const;
    // Gives back the room kept for more edits, once the list is complete.
    void squeeze();
    // One replacement to make, in the order given: `position` is in the
    // text as it is with every earlier replacement made.
    struct Step {
        qsizetype position;
        qsizetype removed;
        QByteArrayView inserted;
    };
    enum Direction { Forward, Backward };
    // Calls step(const Step &) for each edit, from the first to the last.
    template <typename F> void forEach(Direction direction, F &&step) const;
    // `text` with the edits made (for tests and pure text work).
    QByteArray applied(QByteArrayView text, Direction direction) const;

private:
    // Pieces of one side: all appended, or one kept while all are equal.
    struct Pieces {
        QByteArray bytes;
        qsizetype pieceCount = 0;
        bool allEqual = true;
        void append(QByteArrayView piece);
        // The piece of `length` bytes at `offset` (pieces are taken in
        // order); moves `offset` past it.
        QByteArrayView next(qsizetype &offset, qsizetype length) const
        {
            if (allEqual)
                return QByteArrayView(bytes);
            const QByteArrayView piece(bytes.constData() + offset, length);
            offset += length;
            return piece;
        }
    };
    void putNumber(quint64 value);
    static quint64 takeNumber(const char *&at)
    {
        quint64 value = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(*at++);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
    }

    QByteArray steps_; // per edit: gap, old length, new length
    Pieces old_;
    Pieces new_;
    qsizetype count_ = 0;
    qsizetype oldEnd_ = 0; // end of the last edit in the old text
};

template <typename F> void TextEdits::forEach(Direction direction, F &&step) const
{
    const char *at = steps_.constData();
    const Pieces &to = direction == Forward ? new_ : old_;
    qsizetype toOffset = 0;
    // Everything before the current edit is already in the target text.
    qsizetype end = 0;
    for (qsizetype i = 0; i < count_; ++i) {
        const qsizetype gap = qsizetype(takeNumber(at));
        const qsizetype oldLength = qsizetype(takeNumber(at));
        const qsizetype newLength = qsizetype(takeNumber(at));
        const qsizetype removed = direction == Forward ? oldLength : newLength;
        const qsizetype inserted = direction == Forward ? newLength : oldLength;
        const QByteArrayView bytes = to.next(toOffset, inserted);
        const qsizetype position = end + gap;
        step(Step{position, removed, bytes});
        end = position + inserted;
    }
}
