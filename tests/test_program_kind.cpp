// Which files get the G-code colours: a part program by its name, a text
// or data file by its name, anything else by its first line.
#include "text/program_kind.h"

#include <gtest/gtest.h>

namespace
{

TEST(ProgramKind, TheNameDecidesAndTheTextWhereItCannot)
{
    const struct {
        const char *name;
        QByteArray text;
        bool program;
    } cases[] = {
        {"part.nc", "hello world\n", true}, // the name says program
        {"/jobs/O1234", "", true},          // an O-number name
        {"o0001.txt", "notes\n", true},     // an O-number wins over .txt
        {"LATHE.FNL", "x", true},           // case does not matter
        {"machine.log", "G0 X1\n", false},  // the name says no
        {"table.csv", "%\n", false},
        {"UNKNOWN3", "", true},                  // empty: a program to be typed
        {"RS232 Receive", "%\rO1000\r", true},   // judged by its text
        {"download", "\r\n  N10 G0 X1\r", true}, // blank lines first
        {"download", "(SETUP SHEET)\r", true},
        {"download", "/M1\r", true},
        {"download", "G 01 X1\r", true}, // a blank inside a word
        {"download", "Hello machinist\r", false},
        {"download", "GO HOME\r", false}, // a letter without a number
        {"readme", "# kescomm\n", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPartProgram(QString::fromLatin1(c.name), QByteArrayView(c.text)), c.program)
            << c.name << " " << c.text.toStdString();
}

} // namespace
