#include "line/line_settings.h"
#include "os/ini_file.h"
#include "serial/serial_port.h"
#include "support/temp_dir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using testsupport::readFile;
using testsupport::ScopedTempDir;
using testsupport::writeFile;

namespace
{

LineSettings line(std::optional<int> first, std::optional<int> second, int baud, int parity,
                  int dataBits, int stopBits, bool rtsCts, bool xonXoff)
{
    LineSettings l;
    l.firstPort = first;
    l.secondPort = second;
    l.baudOrdinal = baud;
    l.parityOrdinal = parity;
    l.dataBitsOrdinal = dataBits;
    l.stopBitsOrdinal = stopBits;
    l.rtsCts = rtsCts;
    l.xonXoff = xonXoff;
    return l;
}

// What a file holds with nothing but the defaults written into it.
const QByteArray DefaultsWritten = "[COMSETTINGS]\nBAUDRATE=6\nPARITY=0\nDATABITS=4\nSTOPBITS=0\n"
                                   "HANDSHAKING=0\nSOFTHANDSHAKING=0\n";

struct RoundTrip {
    const char *name;
    std::optional<QByteArray> stored; // nothing: no file
    LineSettings loaded;
    bool noted; // whether loading has something to tell the user
    // The file after saving what was loaded into it; nothing: as stored.
    std::optional<QByteArray> saved;
};

const RoundTrip roundTrips[] = {
    // Every key, among other sections.
    {"EveryKey",
     "[SERIAL PORTS]\nMill=/dev/ttyS0\n\n[COMSETTINGS]\nPORT=1\nPORTSECOND=0\nBAUDRATE=8\n"
     "PARITY=2\nDATABITS=3\nSTOPBITS=1\nHANDSHAKING=1\nSOFTHANDSHAKING=0\n\n[WINDOWS]\nTop=4\n",
     line(1, 0, 8, 2, 3, 1, true, false),
     false,
     {}},
    {"CrLfAndAnOrderOfItsOwn",
     "[COMSETTINGS]\r\nSOFTHANDSHAKING=1\r\nSTOPBITS=2\r\nDATABITS=1\r\nPARITY=4\r\n"
     "BAUDRATE=12\r\nPORTSECOND=3\r\nPORT=2\r\nHANDSHAKING=0\r\n",
     line(2, 3, 12, 4, 1, 2, false, true),
     false,
     {}},
    // Ordinals outside their tables are kept.
    {"OutsideTheTables",
     "[COMSETTINGS]\nPORT=-1\nPORTSECOND=7\nBAUDRATE=99\nPARITY=-2\nDATABITS=9\nSTOPBITS=-9\n"
     "HANDSHAKING=0\nSOFTHANDSHAKING=0\n",
     line(-1, 7, 99, -2, 9, -9, false, false),
     false,
     {}},
    // 9600 8N1, no port chosen.
    {"NoFile", std::nullopt, LineSettings{}, false, DefaultsWritten},
    {"NoSection", "", LineSettings{}, false, DefaultsWritten},
    // The rest take the defaults; the ports stay unchosen.
    {"SomeKeysMissing", "[COMSETTINGS]\nBAUDRATE=8\nHANDSHAKING=1\n",
     line(std::nullopt, std::nullopt, 8, 0, 4, 0, true, false), false,
     "[COMSETTINGS]\nBAUDRATE=8\nHANDSHAKING=1\nPARITY=0\nDATABITS=4\nSTOPBITS=0\n"
     "SOFTHANDSHAKING=0\n"},
    // A tty has no 4-bit characters: 8 is used, said, and stored from then on.
    {"FourDataBits",
     "[COMSETTINGS]\nPORT=0\nPORTSECOND=1\nBAUDRATE=6\nPARITY=0\nDATABITS=0\nSTOPBITS=0\n"
     "HANDSHAKING=0\nSOFTHANDSHAKING=0\n",
     line(0, 1, 6, 0, 4, 0, false, false), true,
     "[COMSETTINGS]\nPORT=0\nPORTSECOND=1\nBAUDRATE=6\nPARITY=0\nDATABITS=4\nSTOPBITS=0\n"
     "HANDSHAKING=0\nSOFTHANDSHAKING=0\n"},
    // Not numbers read as the defaults, hex as a number, any non-zero
    // handshaking as on; a port that is no number stays as it was, since no
    // position was read from it.
    {"NotPlainNumbers",
     "[COMSETTINGS]\nPORT=abc\nPORTSECOND=\nBAUDRATE=$A\nPARITY=0x2\nDATABITS=seven\n"
     "STOPBITS= 1 \nHANDSHAKING=7\nSOFTHANDSHAKING=yes\n",
     line(std::nullopt, std::nullopt, 10, 2, 4, 1, true, false), false,
     "[COMSETTINGS]\nPORT=abc\nPORTSECOND=\nBAUDRATE=10\nPARITY=2\nDATABITS=4\n"
     "STOPBITS=1\nHANDSHAKING=1\nSOFTHANDSHAKING=0\n"},
};

void PrintTo(const RoundTrip &c, std::ostream *out)
{
    *out << c.name;
}

class LineSettingsRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P(LineSettingsRoundTrip, LoadsAndSavesTheStoredBytes)
{
    const RoundTrip &c = GetParam();
    ScopedTempDir dir;
    const QString fileName = dir.filePath(QStringLiteral("kescomm.ini"));
    if (c.stored)
        writeFile(fileName, *c.stored);
    IniFile ini(fileName);

    QString note = QStringLiteral("left over");
    const LineSettings loaded = LineSettings::load(ini, &note);
    EXPECT_EQ(loaded, c.loaded);
    EXPECT_EQ(!note.isEmpty(), c.noted) << note.toStdString();
    if (c.noted) {
        EXPECT_TRUE(note.contains(fileName)) << note.toStdString();
    }

    loaded.save(ini);
    EXPECT_EQ(readFile(fileName), c.saved ? *c.saved : *c.stored);
    // What was saved reads back as the same line.
    EXPECT_EQ(LineSettings::load(ini), loaded);
}

INSTANTIATE_TEST_SUITE_P(Files, LineSettingsRoundTrip, ::testing::ValuesIn(roundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip> &p) { return p.param.name; });

TEST(LineSettings, SavesChosenPortsAndEveryFieldInTheStoredOrder)
{
    ScopedTempDir dir;
    IniFile ini(dir.filePath(QStringLiteral("kescomm.ini")));
    line(-1, 2, 12, 4, 1, 2, true, true).save(ini);
    EXPECT_EQ(readFile(ini.fileName()),
              QByteArray("[COMSETTINGS]\nPORT=-1\nPORTSECOND=2\nBAUDRATE=12\nPARITY=4\n"
                         "DATABITS=1\nSTOPBITS=2\nHANDSHAKING=1\nSOFTHANDSHAKING=1\n"));
}

TEST(LineSettings, PortTakesEveryLineField)
{
    // Each field away from its default, so a field the port drops shows.
    const LineSettings l = line(std::nullopt, std::nullopt, 12, 3, 2, 2, true, true);
    SerialPort port;
    port.setNewComport(QStringLiteral("/dev/ttyS9"));
    port.setLine(l);
    EXPECT_EQ(port.baudRateOrdinal(), 12);
    EXPECT_EQ(port.parityOrdinal(), 3);
    EXPECT_EQ(port.dataBitsOrdinal(), 2);
    EXPECT_EQ(port.stopBitsOrdinal(), 2);
    EXPECT_TRUE(port.HandShaking());
    EXPECT_TRUE(port.SoftHandShaking());
    EXPECT_EQ(port.NewComport(), QStringLiteral("/dev/ttyS9"));
}

} // namespace
