#pragma once
// The machines of a settings file: one section each, "[MACHINE <name>]",
// beside the sections the file has always had, which stay as they are.
//
//   [MACHINE Lathe 2]
//   PORT=lathe
//   PRESET=fanuc
//   FOLDER=/srv/nc/lathe2
//   EXTENSIONS=.nc,.tap
//   BAUD RATE=4800
//   ...
//
// A key left out takes its preset's value (PRESET left out: generic), so a
// machine may be as short as its port and preset. Keys of a machine's
// section that kescomm does not know are left where they are when it is
// saved. Byte sequences (marks, ends of block, trailer) are spelled as
// WireText has them ("CR LF", "%", "ETX").
#include "machine/machine_profile.h"

#include <QString>

#include <optional>
#include <vector>

class IniFile;

class MachineStore
{
public:
    // "MACHINE " and the name.
    static QString sectionOf(const QString &name);

    // The machines in file order. A machine with a field that cannot be
    // (an unknown preset, a rate no line has) is left out and `problems`
    // gets a line naming the machine and the field.
    static std::vector<MachineProfile> load(const IniFile &ini, QStringList *problems = nullptr);
    // The machine called `name` (without regard to case); none, with
    // `error` saying why, when there is none or one of its fields cannot be.
    static std::optional<MachineProfile> find(const IniFile &ini, const QString &name,
                                              QString &error);
    // Writes every field of `machine` into its section; other keys of the
    // section stay. The caller batches (IniWriteBatch) when it writes more.
    static void save(IniFile &ini, const MachineProfile &machine);
    static void remove(IniFile &ini, const QString &name);

    // Why `name` cannot name a machine (empty when it can): it must be
    // printable text without blanks at either end, the file's format
    // trims them.
    static QString nameProblem(const QString &name);
};
