/*
 * Line ends are converted byte by byte on the way in, with two flags carrying the state from one
 * feed() to the next, and by searching for each CR on the way out. The whole-text functions run
 * these same chunk routines once.
 */
#include "editor/program_text.h"

#include <cstring>

void FileTextReader::feed(const char *data, qsizetype size, QByteArray &out)
{
    if (size <= 0)
        return;
    const qsizetype start = out.size();
    out.resize(start + size); // the editor form is never longer than the file form
    // Taken after the resize, which may move the buffer; `out` may already hold earlier chunks.
    char *dst = out.data() + start;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            if (afterCr_) {
                // Only the first LF after a CR is dropped: CR LF LF gives two CRs.
                afterCr_ = false; // second half of CR LF
                continue;
            }
            *dst++ = '\r';
            atLineStart_ = true;
        } else {
            *dst++ = c;
            afterCr_ = c == '\r';
            atLineStart_ = afterCr_;
        }
    }
    out.resize(dst - out.constData());
}

void FileTextReader::finish(QByteArray &out)
{
    // "A" becomes "A" CR; text ending in CR or LF gets nothing more.
    if (!atLineStart_)
        out.append('\r');
    afterCr_ = false;
    atLineStart_ = true;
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
    // Room for one added LF per 16 bytes; shorter lines make the buffer grow.
    out.reserve(text.size() + text.size() / 16);
    appendFileText(text.constData(), text.size(), out);
    return out;
}
