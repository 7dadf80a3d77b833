#include "shell/port_settings.h"

#include "devices/serial_port_list.h"
#include "line/line_settings.h"
#include "machine/machine_profile.h"
#include "os/app_error.h"
#include "os/ini_file.h"
#include "serial/serial_port.h"
#include "settings/startup_paths.h"
#include "shell/setup_window.h"
#include "widgets/drop_down_list.h"
#include "widgets/radio_group.h"

#include <QCheckBox>
#include <QRadioButton>

#include <cstdio>

namespace
{

// The data bits group does not offer 4 (DataBitsChoice::Bits4), so its positions
// are the port's ordinals less one; "nothing chosen" stays -1 both ways.
int dataBitsPosition(int ordinal)
{
    return ordinal < 0 ? ordinal : ordinal - 1;
}

int dataBitsOrdinal(int position)
{
    return position < 0 ? position : position + 1;
}

} // namespace

void PortSettings::ListSerialPorts()
{
    QStringList paths;
    QStringList toolTips;
    const std::vector<SerialPortEntry> ports = SerialPortList(GetIniFileName()).ports();
    for (const SerialPortEntry &entry : ports) {
        paths << entry.path;
        toolTips << entry.description;
    }
    Setup.ComPorts->setItems(paths, toolTips);
    Setup.OtherComPorts->setItems(paths, toolTips);
    // The entries stay the paths and addresses a port opens; a network
    // port shows its key name beside the address.
    for (int i = 0; i < static_cast<int>(ports.size()); ++i) {
        Setup.ComPorts->button(i)->setText(ports[static_cast<std::size_t>(i)].label());
        Setup.OtherComPorts->button(i)->setText(ports[static_cast<std::size_t>(i)].label());
    }
    Setup.ComPorts->setItemIndex(0);
    Setup.OtherComPorts->setItemIndex(1);
}

void PortSettings::LoadPortSettings()
{
    // The line as kescomm-cli reads it too, so both give a port the same.
    QString note;
    const LineSettings line = LineSettings::load(IniFile(GetIniFileName()), &note);
    // A stored position beyond the list falls back to the defaults; a
    // negative one passes the test and leaves the group without a choice.
    const int port = line.firstPort.value_or(0);
    Setup.ComPorts->setItemIndex(port < Setup.ComPorts->count() ? port : 0);
    const int second = line.secondPort.value_or(1);
    Setup.OtherComPorts->setItemIndex(second < Setup.OtherComPorts->count() ? second : 1);
    Setup.BaudRate->setItemIndex(line.baudOrdinal);
    Setup.Parity->setItemIndex(line.parityOrdinal);
    Setup.DataBits->setItemIndex(dataBitsPosition(line.dataBitsOrdinal));
    Setup.StopBits->setItemIndex(line.stopBitsOrdinal);
    Setup.HandShaking->setChecked(line.rtsCts);
    Setup.SoftHandShaking->setChecked(line.xonXoff);
    if (!note.isEmpty())
        std::fprintf(stderr, "kescomm: %s\n", note.toLocal8Bit().constData());
}

void PortSettings::SavePortSettings()
{
    // All the line's settings reach the file together: a program killed
    // half-way must not leave a new port with the old speed.
    IniWriteBatch together(GetIniFileName());
    IniFile ini(GetIniFileName());
    Chosen().save(ini);
    together.commit();
}

LineSettings PortSettings::Chosen() const
{
    LineSettings line;
    line.firstPort = Setup.ComPorts->itemIndex();
    line.secondPort = Setup.OtherComPorts->itemIndex();
    line.baudOrdinal = Setup.BaudRate->itemIndex();
    line.parityOrdinal = Setup.Parity->itemIndex();
    line.dataBitsOrdinal = dataBitsOrdinal(Setup.DataBits->itemIndex());
    line.stopBitsOrdinal = Setup.StopBits->itemIndex();
    line.rtsCts = Setup.HandShaking->isChecked();
    line.xonXoff = Setup.SoftHandShaking->isChecked();
    return line;
}

int PortSettings::FirstIndex() const
{
    return Setup.ComPorts->itemIndex();
}

int PortSettings::SecondIndex() const
{
    return Setup.OtherComPorts->itemIndex();
}

QString PortSettings::PortName(int PortIndex) const
{
    // Both groups list the same devices; the first one's entries name them.
    return PortIndex >= 0 && PortIndex < Setup.ComPorts->count() ? Setup.ComPorts->item(PortIndex)
                                                                 : QString();
}

void PortSettings::CopyPortSettings(SerialPort &Port, int PortIndex) const
{
    // The port name comes from the first list whichever group chose the
    // position; both lists hold the same entries. Nothing chosen raises the
    // list error before anything on the port changes.
    Port.setNewComport(Setup.ComPorts->item(PortIndex));
    Port.setLine(Chosen());
}

void PortSettings::OpenWithFirstPort(SerialPort &Port) const
{
    Port.StopComm();
    CopyPortSettings(Port, FirstIndex());
    Port.setWaitForXon(false);
    NamingPort(Port.NewComport(), [&Port] { Port.StartComm(); });
}

void PortSettings::OpenForMachine(SerialPort &Port, const MachineProfile &machine,
                                  bool forSending) const
{
    Port.StopComm();
    QString device;
    if (machine.port.isEmpty()) {
        // The first list's entry, raising the list error when none is
        // chosen, as a send without a machine does.
        device = Setup.ComPorts->item(FirstIndex());
    } else {
        QString error;
        device = SerialPortList::deviceOf(GetIniFileName(), machine.port, error);
        if (device.isEmpty())
            throw AppError(QStringLiteral("Machine %1 has no port to open").arg(machine.name),
                           error);
    }
    Port.setNewComport(device);
    Port.setLine(machine.line);
    Port.setWaitForXon(forSending && machine.send.waitForXon);
    NamingPort(Port.NewComport(), [&Port] { Port.StartComm(); });
}

void PortSettings::NamingPort(const QString &portName, const std::function<void()> &open)
{
    try {
        open();
    } catch (const PortStartError &e) {
        // The fixed text stays the message; a shop with two adapters needs
        // to know which one, and the system's reason says why.
        QString detail = e.detail();
        if (!portName.isEmpty() && !detail.contains(portName))
            detail = detail.isEmpty() ? portName : portName + QStringLiteral(": ") + detail;
        throw PortStartError(e.message(), detail);
    }
}
