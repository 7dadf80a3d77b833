#pragma once
// The toolbar's machine drop-down: "(no machine)" first, which sends and
// receives as kescomm always did, then the machines of the settings file
// in file order. The choice is kept in the settings file ("DEFAULT",
// "MACHINE") the moment it is made, so the next start sends to the same
// machine; a stored name the file no longer has falls back to no machine.
#include "machine/machine_profile.h"

#include <QString>

#include <optional>
#include <vector>

class QComboBox;

class MachineChoice
{
public:
    static constexpr const char *NoMachine = "(no machine)";

    explicit MachineChoice(QComboBox &box) : Box(box) {}

    // Reads the machines and the stored choice into the drop-down. A
    // machine with a field that cannot be is left out, said on stderr.
    void Load();
    // Takes `machines` as the settings file now holds them (after the
    // machines window saved) and keeps the choice of `chosen`, or of the
    // machine chosen before when it is still there.
    void Reload(const std::vector<MachineProfile> &machines, const QString &chosen = QString());
    // The user chose the drop-down's entry `index`: stored.
    void Chosen(int index);

    // The chosen machine; none for "(no machine)".
    std::optional<MachineProfile> Machine() const;
    const std::vector<MachineProfile> &Machines() const { return List; }

private:
    void Fill(const QString &chosen);
    void Store() const;

    QComboBox &Box;
    std::vector<MachineProfile> List;
    // Set while the entries are being replaced, when the drop-down's
    // changes are no choice of the user's.
    bool Filling = false;
};
