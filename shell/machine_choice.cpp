/*
 * Keeps the machine drop-down, the list of profiles and the stored name in step. Entry 0 of the
 * box is no machine, so box entry n stands for List[n - 1]; Fill and Machine both depend on that.
 */
#include "shell/machine_choice.h"

#include "machine/machine_store.h"
#include "os/ini_file.h"
#include "settings/startup_paths.h"

#include <QComboBox>

#include <cstdio>

namespace
{

const QString defaultSection = QStringLiteral("DEFAULT");
const QString machineKey = QStringLiteral("MACHINE");

} // namespace

void MachineChoice::Load()
{
    const IniFile ini(GetIniFileName());
    QStringList problems;
    List = MachineStore::load(ini, &problems);
    for (const QString &problem : problems)
        std::fprintf(stderr, "kescomm: %s\n", problem.toLocal8Bit().constData());
    Fill(ini.readString(defaultSection, machineKey, QString()));
}

void MachineChoice::Reload(const std::vector<MachineProfile> &machines, const QString &chosen)
{
    // Asked before List is replaced, because Machine looks the box's index up in List.
    const std::optional<MachineProfile> before = Machine();
    List = machines;
    Fill(!chosen.isEmpty() ? chosen : before ? before->name : QString());
    // Fill suppresses Chosen, so the result is stored here.
    Store();
}

void MachineChoice::Fill(const QString &chosen)
{
    Filling = true;
    Box.clear();
    Box.addItem(QLatin1String(NoMachine));
    // Stays 0, no machine, when no name matches; case is ignored.
    int index = 0;
    for (const MachineProfile &m : List) {
        Box.addItem(m.name);
        if (m.name.compare(chosen, Qt::CaseInsensitive) == 0)
            index = Box.count() - 1;
    }
    Box.setCurrentIndex(index);
    Filling = false;
}

void MachineChoice::Chosen(int)
{
    if (!Filling)
        Store();
}

void MachineChoice::Store() const
{
    const std::optional<MachineProfile> machine = Machine();
    IniFile ini(GetIniFileName());
    ini.writeString(defaultSection, machineKey, machine ? machine->name : QString());
}

std::optional<MachineProfile> MachineChoice::Machine() const
{
    // Box entry 3 is List[2]; entry 0 and an empty box give a negative index and so no machine.
    const int index = Box.currentIndex() - 1;
    if (index < 0 || index >= static_cast<int>(List.size()))
        return std::nullopt;
    return List[static_cast<std::size_t>(index)];
}
