/*
 * Converts between file bytes and the editor's CR-separated text, and finds a program's number in
 * that text. The reader turns line ends into CR while counting their kinds, and its finish()
 * settles the prevailing style and whether the last line was closed. The writer takes that record
 * and puts the line ends back, chunk by chunk, counting down the total length to recognise the
 * last one. The whole-text functions run the same steps in a single call.
 */
#include "text/program_text.h"

#include <cstring>

void FileTextReader::feed(const char *data, qsizetype size, QByteArray &out)
{
    if (size <= 0)
        return;
    const qsizetype start = out.size();
    out.resize(start + size); // the editor form is never longer than the file form
    char *dst = out.data() + start;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        // A CR has already been written when it was met; only its kind was left open. The byte
        // after it decides, even if that byte arrives in the next chunk: a LF is swallowed,
        // anything else makes it a lone CR.
        if (afterCr_) {
            afterCr_ = false;
            if (c == '\n') {
                noteLineEnd(LineEnd::CrLf); // second half of CR LF
                continue;
            }
            noteLineEnd(LineEnd::Cr);
        }
        if (c == '\n') {
            *dst++ = '\r';
            noteLineEnd(LineEnd::Lf);
            atLineStart_ = true;
        } else {
            *dst++ = c;
            afterCr_ = c == '\r';
            atLineStart_ = afterCr_;
            sawNul_ = sawNul_ || c == '\0';
        }
    }
    // Cuts off the room left over from swallowed LFs, so the next chunk is appended right after
    // the text.
    out.resize(dst - out.constData());
}

void FileTextReader::noteLineEnd(LineEnd kind)
{
    // While all line ends are alike, first_ and the count are enough. After LF, LF a CR fills the
    // list with two LFs and then adds itself, giving LF, LF, CR; from there on each one is
    // appended.
    if (seen_ == 0)
        first_ = kind;
    else if (ends_.each.empty() && kind != first_)
        ends_.each.assign(std::size_t(seen_), first_); // the first that differs
    if (!ends_.each.empty())
        ends_.each.push_back(kind);
    ++counts_[int(kind)];
    ++seen_;
}

void FileTextReader::finish(QByteArray &out)
{
    // A CR as the very last byte has no successor to decide its kind, so it is counted here,
    // before the counts are compared.
    if (afterCr_)
        noteLineEnd(LineEnd::Cr);
    ends_.finalLineEnd = atLineStart_;
    if (!atLineStart_)
        out.append('\r');
    // The most used; a tie goes to CR LF, then LF, the commoner forms.
    ends_.style = LineEnd::CrLf;
    for (LineEnd kind : {LineEnd::Lf, LineEnd::Cr}) {
        // Strictly greater, so an equal count leaves the earlier choice standing: 3 CR LF, 3 LF
        // and 1 CR give CR LF.
        if (counts_[int(kind)] > counts_[int(ends_.style)])
            ends_.style = kind;
    }
    afterCr_ = false;
    atLineStart_ = true;
}

// Keeps a reference to `ends`, which must outlive the writer. An empty list means the line ends
// were uniform, and then the style alone reproduces them.
FileTextWriter::FileTextWriter(const FileLineEnds &ends, qsizetype totalLength, bool exact)
    : ends_(ends), remaining_(totalLength), exact_(exact && !ends.each.empty())
{
}

void FileTextWriter::feed(const char *data, qsizetype size, QByteArray &out)
{
    const char *end = data + size;
    while (data < end) {
        const char *cr = static_cast<const char *>(std::memchr(data, '\r', end - data));
        if (!cr) {
            out.append(data, end - data);
            remaining_ -= end - data;
            return;
        }
        out.append(data, cr - data);
        remaining_ -= cr - data + 1;
        data = cr + 1;
        // The line end the editor adds to a last line that had none.
        if (remaining_ == 0 && !ends_.finalLineEnd)
            return;
        // Past the end of the recorded list, the style takes over.
        const LineEnd kind =
            exact_ && index_ < ends_.each.size() ? ends_.each[index_] : ends_.style;
        ++index_;
        switch (kind) {
        case LineEnd::CrLf:
            out.append("\r\n", 2);
            break;
        case LineEnd::Lf:
            out.append('\n');
            break;
        case LineEnd::Cr:
            out.append('\r');
            break;
        }
    }
}

void appendFileText(const char *data, qsizetype size, QByteArray &out)
{
    const char *end = data + size;
    while (data < end) {
        const char *cr = static_cast<const char *>(std::memchr(data, '\r', end - data));
        if (!cr) {
            out.append(data, end - data);
            return;
        }
        out.append(data, cr - data);
        out.append("\r\n", 2);
        data = cr + 1;
    }
}

QByteArray fileTextToEditorText(const QByteArray &file)
{
    QByteArray out;
    FileTextReader reader;
    reader.feed(file.constData(), file.size(), out);
    reader.finish(out);
    return out;
}

QByteArray editorTextToFileText(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16);
    appendFileText(text.constData(), text.size(), out);
    return out;
}

QByteArray editorTextToFileText(const QByteArray &text, const FileLineEnds &ends, bool exact)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16);
    FileTextWriter writer(ends, text.size(), exact);
    writer.feed(text.constData(), text.size(), out);
    return out;
}

QString programNumber(const char *text, qsizetype size)
{
    // A program number comes first, after the leader and perhaps a "%"
    // line; a few lines are enough to look at.
    constexpr int kLinesLooked = 10;
    qsizetype pos = 0;
    for (int line = 0; line < kLinesLooked && pos < size; ++line) {
        qsizetype i = pos;
        while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '%'))
            ++i;
        if (i < size && text[i] == 'O') {
            qsizetype digits = i + 1;
            // Stops after eight digits. With nine, the next byte is still a digit, the check below
            // fails, and the line gives no number rather than a shortened one.
            while (digits < size && digits - i <= 8 && text[digits] >= '0' && text[digits] <= '9')
                ++digits;
            const bool endsThere = digits == size || !(text[digits] >= '0' && text[digits] <= '9');
            if (digits > i + 1 && endsThere)
                return QString::fromLatin1(text + i, digits - i);
        }
        const char *cr = static_cast<const char *>(std::memchr(text + pos, '\r', size - pos));
        if (!cr)
            break;
        pos = cr - text + 1;
    }
    return QString();
}
