#pragma once
// The file name a program punched at a machine is stored under.
//
// In order: its O-number (O0042 -> O0042.nc, with the machine's first
// extension), a Siemens first line `%_N_<NAME>_MPF` (<NAME>.MPF; _SPF gives
// .SPF), a Heidenhain `BEGIN PGM <name>` (<name>.H), its first comment
// (with the first extension), else `<machine>-<YYYYMMDD-HHMMSS>` (local
// time, with the first extension). Only the program's head is looked at
// (kHeadLines lines, kHeadBytes bytes), so a flood costs nothing more.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace received_name_limits
{
constexpr int kHeadLines = 20;
constexpr qsizetype kHeadBytes = 8 * 1024;
// A name's length before its extension.
constexpr qsizetype kMaxBase = 64;
} // namespace received_name_limits

// `extensions` as the settings give them; without any, ".nc".
QString receivedProgramName(const QByteArray &program, const QString &machine,
                            const QStringList &extensions, const QDateTime &now);

// `text` as a file name: each character a file name here or on a shop's
// Windows share cannot hold (control characters, / \ : * ? " < > |) becomes
// '-', and so does the second dot of "..", blanks and dots at either end
// go, and it is cut to `maxLength`. Empty when no letter or digit is left.
QString fileNameSafe(const QString &text, qsizetype maxLength = received_name_limits::kMaxBase);
