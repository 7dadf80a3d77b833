// Line-end rules between part program files and the editor's text.
#include "support/qt_printers.h"
#include "text/program_text.h"

#include <gtest/gtest.h>

namespace
{

// The what string also becomes the test's name suffix, so two rows must still differ once their
// punctuation is replaced.
struct LoadCase {
    const char *what;
    QByteArray file;
    QByteArray text;
};

void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.what;
}

class FileToText : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(FileToText, WholeFile)
{
    EXPECT_EQ(fileTextToEditorText(GetParam().file), GetParam().text);
}

// The same in one-byte chunks: a CR LF split across two reads is still one
// line end, and nothing depends on where a chunk ends.
TEST_P(FileToText, ByteByByte)
{
    const QByteArray &file = GetParam().file;
    FileTextReader reader;
    QByteArray out;
    for (char c : file)
        reader.feed(&c, 1, out);
    // Until this call the reader can't know that no bytes follow, so the CR missing after a last
    // line such as N20 can be added only here; empty input must still give nothing.
    reader.finish(out);
    EXPECT_EQ(out, GetParam().text);
}

// The length is given because conversion from a plain literal stops at the first NUL: 3 NULs, 7
// characters and CR LF make 12.
const QByteArray nulLeader("\0\0\0N10 G00\r\n", 12);
const QByteArray nulLeaderText("\0\0\0N10 G00\r", 11);
const QByteArray nulInside("A\0B\nC", 5);
const QByteArray nulInsideText("A\0B\rC\r", 6);

INSTANTIATE_TEST_SUITE_P(
    LineEnds, FileToText,
    ::testing::Values(LoadCase{"crlf", "N10\r\nN20\r\n", "N10\rN20\r"},
                      LoadCase{"lf only", "N10\nN20\n", "N10\rN20\r"},
                      LoadCase{"cr only", "N10\rN20\r", "N10\rN20\r"},
                      LoadCase{"mixed and empty lines", "A\r\n\nB\r\rC\n\r", "A\r\rB\r\rC\r\r"},
                      LoadCase{"lf cr is two line ends", "A\n\rB", "A\r\rB\r"},
                      LoadCase{"last line without end", "N10\r\nN20", "N10\rN20\r"},
                      LoadCase{"empty file stays empty", "", ""},
                      LoadCase{"only a line end", "\r\n", "\r"},
                      LoadCase{"nul leader is kept", nulLeader, nulLeaderText},
                      LoadCase{"nul inside is kept", nulInside, nulInsideText},
                      LoadCase{"high bytes unchanged", "\xff\x80\xe9\r\n", "\xff\x80\xe9\r"}),
    [](const ::testing::TestParamInfo<LoadCase> &p) {
        std::string name = p.param.what;
        // GoogleTest names take only letters, digits and underscores, so "lf only" becomes
        // lf_only.
        for (char &c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(TextToFile, EveryCrBecomesCrLfAndNothingElseChanges)
{
    EXPECT_EQ(editorTextToFileText("N10\rN20\r"), "N10\r\nN20\r\n");
    EXPECT_EQ(editorTextToFileText("\r\r"), "\r\n\r\n");
    // Saving adds no final line end, unlike loading.
    EXPECT_EQ(editorTextToFileText("no line end"), "no line end");
    EXPECT_EQ(editorTextToFileText(""), "");
    EXPECT_EQ(editorTextToFileText(QByteArray("\0\r\0", 3)), QByteArray("\0\r\n\0", 4));
}

// Every byte value survives a load and a save: only line ends change form.
TEST(TextToFile, AllByteValuesRoundTrip)
{
    QByteArray file;
    // A lone CR or LF would come back as CR LF, so both are left out here and added as a pair
    // below. That closing pair also keeps the load from appending a CR, which saving would turn
    // into two extra bytes.
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != '\n')
            file.append(char(b));
    file.append("\r\n");
    EXPECT_EQ(editorTextToFileText(fileTextToEditorText(file)), file);
}

} // namespace

namespace
{

struct EndsCase {
    const char *what;
    QByteArray file;
    LineEnd style;
    bool finalLineEnd;
    bool eachKept; // the line ends differ, so each one is remembered
};
void PrintTo(const EndsCase &c, std::ostream *os)
{
    *os << c.what;
}

class LineEndsFound : public ::testing::TestWithParam<EndsCase>
{
};

// What a read finds out about the file, and that writing the text back
// with it, unchanged, gives the file again (read byte by byte, so a CR LF
// split between chunks counts once).
TEST_P(LineEndsFound, OnReadAndBackAgain)
{
    const EndsCase &c = GetParam();
    FileTextReader reader;
    QByteArray text;
    for (char b : c.file)
        reader.feed(&b, 1, text);
    reader.finish(text);
    const FileLineEnds &ends = reader.lineEnds();
    EXPECT_EQ(ends.style, c.style);
    EXPECT_EQ(ends.finalLineEnd, c.finalLineEnd);
    EXPECT_EQ(!ends.each.empty(), c.eachKept);
    EXPECT_EQ(editorTextToFileText(text, ends, true), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LineEndsFound,
    ::testing::Values(EndsCase{"crlf", "A\r\nB\r\n", LineEnd::CrLf, true, false},
                      EndsCase{"lf", "A\nB\n", LineEnd::Lf, true, false},
                      EndsCase{"cr", "A\rB\r", LineEnd::Cr, true, false},
                      EndsCase{"cr_at_the_very_end", "A\r", LineEnd::Cr, true, false},
                      EndsCase{"no_final", "A\nB", LineEnd::Lf, false, false},
                      EndsCase{"none_at_all", "A", LineEnd::CrLf, false, false},
                      EndsCase{"empty", "", LineEnd::CrLf, true, false},
                      EndsCase{"mixed_mostly_cr", "A\rB\n\rC\r", LineEnd::Cr, true, true},
                      EndsCase{"a_tie_is_crlf", "\n\r\n\r", LineEnd::CrLf, true, true}),
    [](const ::testing::TestParamInfo<EndsCase> &p) { return std::string(p.param.what); });

TEST(ProgramNumber, FromOneOfTheFirstLines)
{
    const struct {
        QByteArray text;
        QString number;
    } cases[] = {
        {"%\rO0042 (BRACKET)\rN1\r", "O0042"},
        {"O1\r", "O1"},
        {"  %O7788\r", "O7788"},
        {"(NO NUMBER)\rN1 G00\r", ""},
        {"OFFSET\r", ""},
        {"N1\rN2\rN3\rN4\rN5\rN6\rN7\rN8\rN9\rN10\rO0001\r", ""}, // too far down
        {"O123456789\r", ""},                                     // not a number of a control
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(programNumber(c.text.constData(), c.text.size()), c.number) << c.text.data();
    }
}

} // namespace
