#pragma once
// Line-end rules between part program files and the editor's text.
//
// In the editor a program is bytes with lines separated by a single CR. A
// file may end its lines with CR LF, CR or LF; it is read into that form and
// written back in the file's own form (FileLineEnds). Every other byte, NUL
// included, passes unchanged. Both directions work on chunks, so a program
// of any size streams through a small buffer.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

enum class LineEnd : std::uint8_t { CrLf, Lf, Cr };

// How a file ends its lines, found while it is read, so a save gives the
// control, the diff tool and the shop's archive the bytes they had.
struct FileLineEnds {
    // The file's own line end (the one it uses most); a new file gets CR LF.
    LineEnd style = LineEnd::CrLf;
    // Whether the last line had a line end (an empty file counts as having
    // one). The editor's text always ends with one; without, a save leaves
    // that last one out.
    bool finalLineEnd = true;
    // Every line end in file order, kept only when they are not all the
    // same (a binary file, a program pieced together from two machines):
    // an unchanged text is then written back byte for byte.
    std::vector<LineEnd> each;
};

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
    // What finish() found; valid after it.
    const FileLineEnds &lineEnds() const { return ends_; }
    // Whether a NUL byte was read: no text program holds one.
    bool sawNul() const { return sawNul_; }

private:
    void noteLineEnd(LineEnd kind);

    bool afterCr_ = false; // the previous byte was a CR, so a LF now is its pair
    bool atLineStart_ = true;
    bool sawNul_ = false;
    LineEnd first_ = LineEnd::CrLf;
    FileLineEnds ends_;
    std::uint64_t counts_[3] = {0, 0, 0};
    std::uint64_t seen_ = 0; // line ends so far
};

// Turns editor text back into a file in the form `ends` describes. Feed the
// text in chunks of any size, in order, telling the total length first.
// With `exact` (the text is the one that was read) the line ends recorded
// one by one are written back as they were; otherwise every line end takes
// the file's style.
class FileTextWriter
{
public:
    FileTextWriter(const FileLineEnds &ends, qsizetype totalLength, bool exact);
    void feed(const char *data, qsizetype size, QByteArray &out);

private:
    const FileLineEnds &ends_;
    qsizetype remaining_;
    bool exact_;
    std::size_t index_ = 0;
};

// Appends the file form of editor text to `out`: every CR becomes CR LF.
void appendFileText(const char *data, qsizetype size, QByteArray &out);

// The whole conversions, for small texts.
QByteArray fileTextToEditorText(const QByteArray &file);
QByteArray editorTextToFileText(const QByteArray &text);
QByteArray editorTextToFileText(const QByteArray &text, const FileLineEnds &ends, bool exact);

// The program number of a part program: the digits after an "O" that
// begins one of its first lines ("O0001 (BRACKET)" gives "O0001"), empty
// when none of them does.
QString programNumber(const char *text, qsizetype size);
