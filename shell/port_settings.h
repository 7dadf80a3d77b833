#pragma once
// The port choices of the setup window as the rest of the program uses
// them: the port lists filled from the system's ports, the stored line
// (LineSettings) shown and stored, and the choices copied onto a port as
// it opens. The window's controls hold the choices while it is open; this
// class makes a LineSettings of them when one is needed.
#include <QString>

#include <functional>

class SetupWindow;
class SerialPort;
struct LineSettings;
struct MachineProfile;

class PortSettings
{
public:
    explicit PortSettings(SetupWindow &setup) : Setup(setup) {}

    // Fills both port groups from SerialPortList and selects 0 and 1.
    void ListSerialPorts();
    // The choices from and to the settings file (LineSettings).
    void LoadPortSettings();
    void SavePortSettings();
    // The line the controls show now, the port positions included.
    LineSettings Chosen() const;

    // The positions chosen in the first and the second port group (-1 for
    // none).
    int FirstIndex() const;
    int SecondIndex() const;
    // The port list's entry at `PortIndex`; empty when there is none.
    QString PortName(int PortIndex) const;

    // Copies the current choices onto `Port`: the port name at `PortIndex`
    // of the port list (raising "List index out of bounds (<PortIndex>)"
    // when there is none), then baud rate, parity, data bits, stop bits and
    // handshaking. The caller stops the port before and starts it after.
    void CopyPortSettings(SerialPort &Port, int PortIndex) const;
    // Stops `Port`, copies the first port's choices onto it and opens it;
    // the port's errors pass to the caller, with the port's name put before
    // the system's reason in their detail.
    void OpenWithFirstPort(SerialPort &Port) const;
    // Stops `Port` and opens it on `machine`'s port (its [SERIAL PORTS]
    // name, device or address; none: the First Com Port) with the
    // machine's line. `forSending` makes the opening wait for the
    // machine's XON when its profile says so. A port name that names
    // nothing raises AppError naming the machine.
    void OpenForMachine(SerialPort &Port, const MachineProfile &machine, bool forSending) const;

    // Runs `open`; an PortStartError it raises goes on with `portName` put
    // before its detail, so a box tells which device and why.
    static void NamingPort(const QString &portName, const std::function<void()> &open);

private:
    SetupWindow &Setup;
};
