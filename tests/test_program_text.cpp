// Line-end rules between part program files and the editor's text.
#include "editor/program_text.h"
#include "support/qt_printers.h"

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
