#pragma once
// Line-end rules between part program files and the editor's text.
//
// In the editor a program is bytes with lines separated by a single CR. A
// file may end its lines with CR LF, CR or LF; it is read into that form and
// written back with CR LF. Every other byte, NUL included, passes unchanged.
// Both directions work on chunks, so a program of any size streams through
// a small buffer.
#include <QByteArray>

// Turns file bytes into editor text. Feed the file in chunks of any size (a
// CR LF split between two chunks is still one line end), then call finish().
class FileTextReader
{
public:
    // Appends the editor form of `size` bytes at `data` to `out`.
    void feed(const char *data, qsizetype size, QByteArray &out);
    // Ends the text: a last line without a line end gets one, so a loaded
    // text always ends with CR (an empty file stays empty).
    void finish(QByteArray &out);

private:
    bool afterCr_ = false; // the previous byte was a CR, so a LF now is its pair
    bool atLineStart_ = true;
};

// Appends the file form of editor text to `out`: every CR becomes CR LF.
void appendFileText(const char *data, qsizetype size, QByteArray &out);

// The whole conversions, for small texts.
QByteArray fileTextToEditorText(const QByteArray &file);
QByteArray editorTextToFileText(const QByteArray &text);
