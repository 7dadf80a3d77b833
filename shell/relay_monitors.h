#pragma once
// The relay between the two monitor windows: the monitors themselves and
// their titles, the PortRelay that forwards what one relay port receives to
// the other and hands it to the monitor of its direction, the box when a
// relay port is lost, and Setup > Capture relay.... The main window attaches
// the monitors' Start and Stop to its handlers, which come back here.
#include <QString>

#include <memory>

class PortRelay;
class PortSettings;
class QAction;
class QMdiArea;
class RelayCapture;
class SerialPort;
class MonitorWindow;

class RelayMonitors
{
public:
    // The monitors live in `area`; a port's name and line come from
    // `ports`; `captureEntry` is checked while a capture runs.
    RelayMonitors(QMdiArea &area, const PortSettings &ports, QAction &captureEntry);
    ~RelayMonitors();

    // The relay between `First` and `Second` (FirstPort and SecondPort,
    // just created); DisconnectRelay drops it once they are destroyed, and
    // ends a capture after them, so that it records their closing.
    void ConnectRelay(SerialPort *First, SerialPort *Second);
    void DisconnectRelay();

    // FormShow's part: creates FirstMonitor, then SecondMonitor.
    void CreateMonitors();
    // The side's monitor (Side is a PortRelay::Side); nullptr before
    // CreateMonitors and after DestroyMonitors.
    MonitorWindow *Monitor(int Side) const;
    // FormDestroy's part: destroys FirstMonitor, then SecondMonitor (a
    // logging monitor saves its log).
    void DestroyMonitors();
    // "Monitor 1 - " and "Monitor 2 - " followed by the port each watches:
    // the one its relay port has open, else the one chosen in ComPorts and
    // OtherComPorts; a device by its path, a device server's port by its
    // key name in "SERIAL PORTS". Start, Stop and a lost line retitle too.
    void UpdateMonitorTitles();

    // Side is a PortRelay::Side. Start stops its port, copies the setup
    // window's choices for that side onto it and starts it; Stop closes it.
    void Start(int Side);
    void Stop(int Side);
    // Setup > Capture relay...: asks for a folder and captures everything
    // both relay ports read into it (RelayCapture), until chosen again.
    void CaptureRelayClick();
    // Ends a running capture (files synced and closed) and unchecks the entry.
    void EndCapture();
    RelayCapture *Capture() const { return RelayCaptureRun.get(); }

private:
    // Tells the user that a relay port was lost (its monitor shows it stopped).
    void RelayPortLost(int Side);

    QMdiArea &Area;
    const PortSettings &Ports;
    QAction &CaptureEntry;
    MonitorWindow *FirstMonitor = nullptr;
    MonitorWindow *SecondMonitor = nullptr;
    SerialPort *FirstPort = nullptr;
    SerialPort *SecondPort = nullptr;
    std::unique_ptr<PortRelay> Relay;
    std::unique_ptr<RelayCapture> RelayCaptureRun;
    QString CaptureFolder; // the folder last captured to
};
