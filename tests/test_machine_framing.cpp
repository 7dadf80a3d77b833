// Machine profiles: the wire bytes each preset puts out for a program, the
// stored program each makes of what a machine punches, the EIA code both
// ways, and machines kept in the settings file.
#include "machine/eia_code.h"
#include "machine/machine_store.h"
#include "machine/receive_decoder.h"
#include "machine/send_framer.h"
#include "os/ini_file.h"
#include "support/temp_dir.h"
#include "text/program_text.h"

#include <QFile>
#include <gtest/gtest.h>

#include <bitset>

using testsupport::readFile;
using testsupport::ScopedTempDir;
using testsupport::writeFile;

namespace
{

// Pins the machine layer to exact bytes: what SendFramer puts out for a program, what
// ReceiveDecoder keeps of a transmission, how EiaCode maps characters, and how MachineStore reads
// and writes profiles. The framing tests take a preset, in some cases change a few fields, and
// pass it to wireOf() or storedOf(). These go opposite ways: file bytes to text to wire, and wire
// to text to file bytes. A name that no preset has fails the test here and goes on with the
// generic profile, so an empty optional is not dereferenced.
MachineProfile preset(const char *name)
{
    const std::optional<MachineProfile> p = ControlPresets::find(QLatin1String(name));
    EXPECT_TRUE(p.has_value()) << name;
    return p.value_or(ControlPresets::generic());
}

// A file's bytes as Send puts them on the wire: read as an editor reads
// the file, then framed.
QByteArray wireOf(const MachineProfile &profile, const QByteArray &file, QString *problem = nullptr)
{
    FileTextReader reader;
    QByteArray text;
    reader.feed(file.constData(), file.size(), text);
    // Comes after the last feed() and may still add to the text, so framing has to wait for it.
    reader.finish(text);
    QString why;
    const QByteArray wire = SendFramer::frameText(profile, text, why);
    // A caller that passes `problem` expects a refusal and judges the reason itself. Without it, a
    // refusal fails the test.
    if (problem)
        *problem = why;
    else
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    return wire;
}

// What a receive with `profile` stores of `wire`, fed in pieces of `piece`
// bytes, as the file form (CR LF).
QByteArray storedOf(const MachineProfile &profile, const QByteArray &wire, qsizetype piece,
                    bool *ended = nullptr)
{
    // One decoder sees all the pieces, because a line end or an end mark may be split between two
    // feeds.
    ReceiveDecoder decoder(profile);
    QByteArray text;
    // The last piece is cut to what remains: 10 bytes in pieces of 3 go as 3, 3, 3 and 1. `piece`
    // must be above 0, or the loop would not advance.
    for (qsizetype i = 0; i < wire.size(); i += piece)
        decoder.feed(wire.constData() + i, std::min(piece, wire.size() - i), text);
    if (ended)
        *ended = decoder.ended();
    QByteArray file;
    appendFileText(text.constData(), text.size(), file);
    return file;
}

// One row of the send table: the preset's name, the program as it lies in a file, and the exact
// bytes expected on the line.
struct SendCase {
    const char *preset;
    QByteArray file;
    QByteArray wire;
};

// Runs whole programs through the presets and compares every byte, line ends after the last mark
// included. For fanuc, "O0001\nG0X0\nM30\n" gains "%\n" in front and a bare "%" behind, while haas
// ends its closing mark with CR LF. Generic adds no marks, only one more CR LF at the end.
TEST(MachineFraming, EachPresetPutsItsBytesOnTheWire)
{
    const QByteArray program = "O0001\nG0X0\nM30\n";
    const SendCase cases[] = {
        {"generic", program, "O0001\r\nG0X0\r\nM30\r\n\r\n"},
        {"fanuc", program, "%\nO0001\nG0X0\nM30\n%"},
        {"haas", program, "%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n"},
        {"heidenhain", program, QByteArray("O0001\r\nG0X0\r\nM30\r\n\x03")},
        // Any line ends in the file give the same wire.
        {"fanuc", "O0001\r\nG0X0\r\nM30\r\n", "%\nO0001\nG0X0\nM30\n%"},
        {"haas", "O0001\rG0X0\rM30", "%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n"},
        // A program that has its marks gets no second one.
        {"fanuc", "%\nO0001\nG0X0\nM30\n%\n", "%\nO0001\nG0X0\nM30\n%"},
        {"haas", "%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n\r\n\r\n",
         "%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n"},
        {"generic", "%\nO0001\n%\n", "%\r\nO0001\r\n%\r\n\r\n"},
        // Only the start is there: the end is added, and the other way.
        {"fanuc", "%\nO0001\nM30\n", "%\nO0001\nM30\n%"},
        {"fanuc", "O0001\nM30\n%\n", "%\nO0001\nM30\n%"},
        // Blank lines inside the program stay; the `%` of an Okuma file
        // between programs is no end.
        {"fanuc", "O0001\n\nM30\n", "%\nO0001\n\nM30\n%"},
        {"okuma", "$A.MIN%\nO1\n%\n$B.MIN%\nO2\n%\n",
         "$A.MIN%\r\nO1\r\n%\r\n$B.MIN%\r\nO2\r\n%\r\n%%\r\n"},
        {"okuma", "O1\n%%\n", "O1\r\n%%\r\n"},
        {"siemens", "%_N_SHAFT123_MPF\n;$PATH=/_N_WKS_DIR/_N_SPIGOT_WPD\nM30\n",
         "%_N_SHAFT123_MPF\n;$PATH=/_N_WKS_DIR/_N_SPIGOT_WPD\nM30\n"},
    };
    for (const SendCase &c : cases)
        EXPECT_EQ(wireOf(preset(c.preset), c.file), c.wire)
            << c.preset << " " << c.file.toStdString();
}

// Fixes the order around a program: leader NULs, the lines, trailer NULs, then the trailer bytes.
// Here that is 50 NULs, two lines with CR LF, 2 NULs and 0x03 0x04.
TEST(MachineFraming, LeaderAndTrailerSurroundTheProgram)
{
    MachineProfile p = preset("heidenhain");
    p.send.leaderNuls = 50;
    p.send.trailerNuls = 2;
    p.send.trailer = "\x03\x04";
    EXPECT_EQ(wireOf(p, "0 BEGIN PGM 1 MM\n26 END PGM 1 MM\n"),
              QByteArray(50, '\0') + "0 BEGIN PGM 1 MM\r\n26 END PGM 1 MM\r\n" +
                  QByteArray(2, '\0') + "\x03\x04");
}

// A refused program yields no wire bytes at all, so nothing can go out by halves, and the reason
// names what the user has to look for.
TEST(MachineFraming, ProgramsTheFramingCannotCarryAreRefusedNamingTheLine)
{
    struct Refused {
        MachineProfile profile;
        QByteArray file;
        // Words that must all appear in the reason; its full wording is left open.
        QStringList named;
    };
    MachineProfile eia = preset("fanuc");
    eia.name = QStringLiteral("Old Mill");
    eia.code = CharacterCode::Eia;
    MachineProfile siemens = preset("siemens");
    siemens.name = QStringLiteral("840D");
    MachineProfile badPattern = preset("siemens");
    // An unclosed group, so the pattern itself is invalid. The fault is reported against the FIRST
    // LINE setting, not against the program.
    badPattern.send.firstLine = QStringLiteral("(");
    const Refused cases[] = {
        {eia, "O0001\nG0X0 #1=2\nM30\n", {"Old Mill", "line 2", "#"}},
        {siemens, "O0001\nM30\n", {"840D", "line 1", "O0001", "_MPF"}},
        {siemens, "\n\nG0X0\n", {"line 3"}},
        {badPattern, "%_N_A_MPF\n", {"FIRST LINE"}},
        {preset("fanuc"), "\n\n", {"no lines"}},
    };
    for (const Refused &c : cases) {
        QString problem;
        EXPECT_TRUE(wireOf(c.profile, c.file, &problem).isEmpty());
        for (const QString &word : c.named)
            EXPECT_TRUE(problem.contains(word))
                << problem.toStdString() << " lacks " << word.toStdString();
    }
}

// The profile keeps fanuc's framing and changes only the code, so marks and line ends are
// translated along with the text. A lower-case "o" in the program is accepted too. Every byte
// expected has an odd number of set bits; 0x13, for example, has three.
TEST(MachineFraming, EiaSendsEveryCharacterInItsOddParityCode)
{
    MachineProfile p = preset("fanuc");
    p.code = CharacterCode::Eia;
    // % is EIA's rewind stop (0x0B), the end of block channel 8 alone.
    EXPECT_EQ(wireOf(p, "o1\nM30\n"), QByteArray("\x0B\x80\x46\x01\x80\x54\x13\x20\x80\x0B", 10));
}

TEST(EiaCode, EveryCharacterRoundTripsWithOddParity)
{
    const QByteArray characters(EiaCode::characters());
    ASSERT_GE(characters.size(), 47);
    // Codes met so far. Two characters with one code could not both be read back, so a repeat is
    // an error.
    QSet<int> codes;
    for (const char c : characters) {
        std::uint8_t code = 0;
        ASSERT_TRUE(EiaCode::toEia(c, code)) << c;
        EXPECT_EQ(std::bitset<8>(code).count() % 2, 1u) << c;
        // The end of block is a line end, not a character, so none may take its code.
        EXPECT_NE(code, EiaCode::kEndOfBlock);
        EXPECT_FALSE(codes.contains(code)) << "two characters share " << int(code);
        codes.insert(code);
        char back = 0;
        ASSERT_TRUE(EiaCode::fromEia(code, back));
        EXPECT_EQ(back, c);
        if (c >= 'A' && c <= 'Z') {
            std::uint8_t lower = 0;
            // In ASCII a lower-case letter lies 32 above its capital: 'A' is 65 and 'a' is 97.
            // Both cases share one code, so reading back always gives the capital.
            ASSERT_TRUE(EiaCode::toEia(static_cast<char>(c + 32), lower));
            EXPECT_EQ(lower, code);
        }
    }
    // An even count of holes is a misread, never a character.
    for (int code = 0; code < 256; ++code) {
        char iso = 0;
        // Zero has no bits set and counts as even, so blank tape is refused here as well.
        if (std::bitset<8>(code).count() % 2 == 0) {
            EXPECT_FALSE(EiaCode::fromEia(static_cast<std::uint8_t>(code), iso)) << code;
        }
    }
    std::uint8_t none = 0;
    // These have no EIA code. A line feed is among them because line ends are the framer's work,
    // not this table's.
    for (const char c : {'#', '=', ';', '$', '\n'})
        EXPECT_FALSE(EiaCode::toEia(c, none)) << c;
}

// One row of the receive table. `ends` tells whether the decoder should have seen the program's
// end by the last byte.
struct ReceiveCase {
    const char *preset;
    QByteArray wire;
    QByteArray stored;
    bool ends;
};

// Feeds each transmission byte by byte, in threes and whole, and expects the same text and the
// same end each time. In "O1\n\r\rG0\r\nM30\r" the LF CR CR, the CR LF and the lone CR each count
// as one line end, giving three lines. Fanuc's "%\x14" is stored as "%" with CR LF, although no
// line end came after it.
TEST(MachineFraming, WhatAMachinePunchesIsStoredAsTheProgram)
{
    const QByteArray fanucStored = "%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n";
    const ReceiveCase cases[] = {
        {"fanuc", "\x12%\nO0001\nG0X0\nM30\n%\x14", fanucStored, true},
        {"fanuc", "\x12%\n\r\rO0001\n\r\rG0X0\n\r\rM30\n\r\r%\x14", fanucStored, true},
        // Leader before the program, and whatever follows its end, go.
        {"fanuc", QByteArray("\0\0\n\x12%\nO1\n%\x14\nO2\n", 15), "%\r\nO1\r\n%\r\n", true},
        {"haas", "\x12%\r\nO0001\r\nM30\r\n%\r\n\x14", "%\r\nO0001\r\nM30\r\n%\r\n", true},
        {"heidenhain", QByteArray(50, '\0') + "0 BEGIN PGM 1 MM\r\n26 END PGM 1 MM\r\n\x03\x04",
         "0 BEGIN PGM 1 MM\r\n26 END PGM 1 MM\r\n", true},
        {"okuma", "$A%\r\nO1\r\n%\r\n$B%\r\nO2\r\n%\r\n%%",
         "$A%\r\nO1\r\n%\r\n$B%\r\nO2\r\n%\r\n%%\r\n", true},
        // Cut short: what came is kept, and the end has not come.
        {"fanuc", "%\nO0001\nG0", "%\r\nO0001\r\nG0", false},
        {"generic", "O1\n\r\rG0\r\nM30\r", "O1\r\nG0\r\nM30\r\n", false},
    };
    for (const ReceiveCase &c : cases) {
        // Pieces of one byte split every mark and line end; pieces of three split them at changing
        // places.
        for (const qsizetype piece : {qsizetype(1), qsizetype(3), c.wire.size()}) {
            bool ended = false;
            EXPECT_EQ(storedOf(preset(c.preset), c.wire, piece, &ended), c.stored)
                << c.preset << " in pieces of " << piece;
            EXPECT_EQ(ended, c.ends) << c.preset;
        }
    }
}

TEST(MachineFraming, EiaPunchedProgramIsStoredInIso)
{
    MachineProfile p = preset("fanuc");
    p.code = CharacterCode::Eia;
    // Blank leader, a misread (even parity) dropped.
    const QByteArray wire("\0\0\x0B\x80\x46\x01\x80\x54\x03\x13\x20\x80\x0B", 13);
    // 0x03 has two set bits and vanishes, so "M30" comes out unharmed. The wire is built with its
    // length, 13, since it starts with NULs at which a C string would end.
    EXPECT_EQ(storedOf(p, wire, 1), QByteArray("%\r\nO1\r\nM30\r\n%\r\n"));
}

// Loading and saving must not touch a file from before machines were added: the same keys, order
// and CR LF come back. Ordinal 12 must still mean 256000 baud, or a stored setting would silently
// change its rate.
TEST(MachineStore, FileWithoutMachinesStaysAsItWas)
{
    ScopedTempDir dir;
    const QString name = dir.filePath(QStringLiteral("kescomm.ini"));
    // 256000 baud, the design's last ordinal: the new rates come after it.
    const QByteArray before = "[COMSETTINGS]\r\nPORT=0\r\nBAUDRATE=12\r\nPARITY=2\r\nDATABITS=3\r\n"
                              "STOPBITS=2\r\nHANDSHAKING=0\r\nSOFTHANDSHAKING=1\r\n"
                              "[DEFAULT]\r\nFONT SIZE=8\r\n";
    writeFile(name, before);
    IniFile ini(name);
    EXPECT_TRUE(MachineStore::load(ini).empty());
    const LineSettings line = LineSettings::load(ini);
    EXPECT_EQ(LineRates::rateOf(line.baudOrdinal), 256000u);
    line.save(ini);
    EXPECT_EQ(readFile(name), before);
}

TEST(MachineStore, MachinesRoundTripAndKeepWhatTheyDoNotKnow)
{
    ScopedTempDir dir;
    const QString name = dir.filePath(QStringLiteral("kescomm.ini"));
    // The section name holds brackets, a semicolon, "#", "=" and a Latin-1 byte, characters that
    // could be taken for INI syntax. OPERATOR is a key the store does not know.
    const QByteArray written = "[COMSETTINGS]\nBAUDRATE=6\n"
                               "[MACHINE Lathe 2 [left]; #1=\xe9]\nPORT=lathe\nPRESET=fanuc\n"
                               "OPERATOR=Ann\n";
    writeFile(name, written);
    IniFile ini(name);
    QStringList problems;
    std::vector<MachineProfile> machines = MachineStore::load(ini, &problems);
    ASSERT_EQ(machines.size(), 1u) << problems.join('\n').toStdString();
    MachineProfile lathe = machines[0];
    EXPECT_EQ(lathe.name, QString::fromLatin1("Lathe 2 [left]; #1=\xe9"));
    // Keys left out take the preset's values.
    MachineProfile expected = preset("fanuc");
    // Only the name and port differ from the preset, so the comparison below covers each default
    // that the file leaves out.
    expected.name = lathe.name;
    expected.port = QStringLiteral("lathe");
    EXPECT_EQ(lathe, expected);

    // Every field, saved and read back, is what was saved.
    lathe.line.baudOrdinal = *LineRates::ordinalOf(115200);
    lathe.code = CharacterCode::Eia;
    lathe.send.leaderNuls = 20;
    lathe.send.endOfBlock = "\n\r\r";
    // The letters C and R followed by 0x04, not a carriage return. Saved carelessly, the text "CR"
    // would be read back as the control character.
    lathe.send.trailer = QByteArray("CR\x04", 3);
    lathe.send.firstLine = QStringLiteral("^%");
    lathe.receive.end = ProgramEnd::DoublePercent;
    lathe.receive.quietSeconds = 2.5;
    lathe.folder = QStringLiteral("/srv/nc/lathe 2");
    lathe.extensions = {QStringLiteral(".nc"), QStringLiteral(".tap")};
    MachineStore::save(ini, lathe);
    QString error;
    // Looks the machine up in another case, with 0xC9 for 0xE9, so names match without regard to
    // case beyond ASCII too.
    const std::optional<MachineProfile> back =
        MachineStore::find(ini, QString::fromLatin1("lathe 2 [LEFT]; #1=\xc9"), error);
    ASSERT_TRUE(back.has_value()) << error.toStdString();
    EXPECT_EQ(*back, lathe);
    const QByteArray file = readFile(name);
    EXPECT_TRUE(file.contains("OPERATOR=Ann\n"));
    EXPECT_TRUE(file.contains("EXTENSIONS=.nc,.tap\n"));
    EXPECT_TRUE(file.contains("BAUD RATE=115200\n"));
    // The section in front keeps its bytes and its place when a machine is saved.
    EXPECT_TRUE(file.startsWith("[COMSETTINGS]\nBAUDRATE=6\n"));
    // Saved again unchanged, the file is the same byte for byte.
    MachineStore::save(ini, *back);
    EXPECT_EQ(readFile(name), file);
}

// Each bad value sits in the first of two machines. That machine is left out as a whole, with one
// problem naming it and the key, and the good one after it still loads. 12345 is a valid number
// but no known rate, so it is refused like the rest.
TEST(MachineStore, ImpossibleFieldsAreNamed)
{
    ScopedTempDir dir;
    const QString name = dir.filePath(QStringLiteral("kescomm.ini"));
    struct Bad {
        const char *line;
        const char *named;
    };
    for (const Bad &bad :
         {Bad{"PRESET=sinumerik", "unknown preset 'sinumerik'"},
          Bad{"BAUD RATE=12345", "BAUD RATE=12345"}, Bad{"DATA BITS=9", "DATA BITS"},
          Bad{"PARITY=sometimes", "PARITY"}, Bad{"LEADER=-1", "LEADER"},
          Bad{"END MARK=0xZZ", "END MARK"}, Bad{"END OF BLOCK=", "END OF BLOCK"},
          Bad{"PROGRAM END=BYE", "PROGRAM END"}}) {
        writeFile(name,
                  QByteArray("[MACHINE Mill]\n") + bad.line + "\n[MACHINE Good]\nPRESET=haas\n");
        IniFile ini(name);
        QStringList problems;
        const std::vector<MachineProfile> machines = MachineStore::load(ini, &problems);
        ASSERT_EQ(machines.size(), 1u) << bad.line;
        EXPECT_EQ(machines[0].name, QStringLiteral("Good"));
        ASSERT_EQ(problems.size(), 1) << bad.line;
        EXPECT_TRUE(problems[0].contains(QLatin1String("machine Mill")) &&
                    problems[0].contains(QLatin1String(bad.named)))
            << problems[0].toStdString();
    }
}

// Whatever spelled() writes, parse() must turn back into the same bytes. The hard ones are "CR"
// and "0x41", which are plain text that looks like a spelling, and the empty array.
TEST(WireText, SpellsAndReadsBackAnyBytes)
{
    for (const QByteArray &bytes : {QByteArray("\r\n"), QByteArray("%"), QByteArray("\n\r\r"),
                                    QByteArray("% \x03"), QByteArray("CR"), QByteArray("0x41"),
                                    QByteArray("\xff\x7f", 2), QByteArray("\0", 1), QByteArray()}) {
        // Starts with other content, so parse() has to replace it, even when the result is empty.
        QByteArray back = "unchanged";
        ASSERT_TRUE(WireText::parse(WireText::spelled(bytes), back)) << bytes.toHex().toStdString();
        EXPECT_EQ(back, bytes) << WireText::spelled(bytes).toStdString();
    }
    QByteArray parsed;
    // Names may be in either case, with spaces between them.
    ASSERT_TRUE(WireText::parse(QStringLiteral("lf cr CR"), parsed));
    EXPECT_EQ(parsed, QByteArray("\n\r\r"));
}

} // namespace
