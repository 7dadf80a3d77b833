#include "shell/relay_monitors.h"

#include "devices/network_address.h"
#include "devices/serial_port_list.h"
#include "monitor/monitor_window.h"
#include "os/ini_file.h"
#include "serial/serial_port.h"
#include "settings/startup_paths.h"
#include "shell/port_settings.h"
#include "transfer/port_loss.h"
#include "transfer/port_relay.h"
#include "transfer/relay_capture.h"
#include "ui/command_guard.h"
#include "ui/dialogs.h"
#include "widgets/title_strip.h"

#include <QAction>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMdiArea>

#include <utility>

RelayMonitors::RelayMonitors(QMdiArea &area, const PortSettings &ports, QAction &captureEntry)
    : Area(area), Ports(ports), CaptureEntry(captureEntry)
{
}

RelayMonitors::~RelayMonitors() = default;

void RelayMonitors::CreateMonitors()
{
    // The creation order names them Ruduvov1 and Ruduvov1_1, and so their
    // placement sections.
    FirstMonitor = new MonitorWindow(&Area);
    SecondMonitor = new MonitorWindow(&Area);
}

MonitorWindow *RelayMonitors::Monitor(int Side) const
{
    return Side == PortRelay::First ? FirstMonitor : SecondMonitor;
}

void RelayMonitors::DestroyMonitors()
{
    // Cleared before each goes, so a block still on its way finds no
    // monitor rather than a destroyed one.
    MonitorWindow *first = FirstMonitor;
    FirstMonitor = nullptr;
    delete first;
    MonitorWindow *second = SecondMonitor;
    SecondMonitor = nullptr;
    delete second;
}

namespace
{

// How a caption names a port: a device by its path, a device server's port
// by the key name the user gave it in "SERIAL PORTS" (its address is long,
// and the name says which machine it is), or the address when it has none.
QString shownPortName(const QString &path)
{
    if (!isNetworkAddress(path))
        return path;
    const IniFile ini(GetIniFileName());
    const QString section = QString::fromLatin1(SerialPortList::SectionName);
    for (const QString &key : ini.readSection(section)) {
        if (ini.readString(section, key, QString()).trimmed() == path)
            return key;
    }
    return path;
}

} // namespace

void RelayMonitors::UpdateMonitorTitles()
{
    for (const int side : {int(PortRelay::First), int(PortRelay::Second)}) {
        MonitorWindow *monitor = Monitor(side);
        if (!monitor)
            continue;
        // A running monitor watches the port it opened, whatever the setup
        // window chose since (a new choice takes effect at the next Start).
        const SerialPort *port = side == PortRelay::First ? FirstPort : SecondPort;
        const QString path = port && port->IsOpen()
                                 ? port->NewComport()
                                 : Ports.PortName(side == PortRelay::First ? Ports.FirstIndex()
                                                                           : Ports.SecondIndex());
        QString title =
            QStringLiteral("Monitor ") + QString::number(side == PortRelay::First ? 1 : 2);
        title += path.isEmpty() ? QStringLiteral(" - no port chosen")
                                : QStringLiteral(" - ") + shownPortName(path);
        monitor->TitleBar->setText(title);
    }
}

void RelayMonitors::ConnectRelay(SerialPort *First, SerialPort *Second)
{
    FirstPort = First;
    SecondPort = Second;
    Relay = std::make_unique<PortRelay>(FirstPort, SecondPort);
    // A monitor is cleared before it goes (DestroyMonitors), so a block
    // still on its way then finds none.
    const std::pair<PortRelay::Side, MonitorWindow * RelayMonitors::*> sides[] = {
        {PortRelay::First, &RelayMonitors::FirstMonitor},
        {PortRelay::Second, &RelayMonitors::SecondMonitor}};
    for (const auto &entry : sides) {
        // A plain copy, not a structured binding: clang before 16 cannot
        // capture one, and the fuzz build uses the distribution's clang.
        MonitorWindow *RelayMonitors::*const monitor = entry.second;
        Relay->setWatcher(entry.first,
                          {[this, monitor](const QByteArray &block) {
                               if (MonitorWindow *shown = this->*monitor)
                                   shown->AddReceivedData(block);
                           },
                           [this, monitor, side = entry.first] {
                               if (MonitorWindow *shown = this->*monitor)
                                   shown->ShowStopped();
                               UpdateMonitorTitles();
                               RelayPortLost(side);
                           },
                           [this, monitor](const std::uint8_t *bytes, std::size_t count) {
                               if (MonitorWindow *shown = this->*monitor)
                                   shown->AddReceivedBytes(bytes, count);
                           }});
    }
    Relay->setErrorReport([] { CommandGuard::reportCurrentException(); });
}

void RelayMonitors::Start(int Side)
{
    // The port name is the entry of the one port list at the group's
    // position; both groups list the same devices.
    const int index = Side == PortRelay::First ? Ports.FirstIndex() : Ports.SecondIndex();
    // No choice at all raises the list's own error from CopyPortSettings.
    // Retitled whether or not the port opens: a failed Start leaves it
    // closed and the caption naming the choice.
    struct Retitle {
        RelayMonitors &relay;
        ~Retitle() { relay.UpdateMonitorTitles(); }
    } retitle{*this};
    PortSettings::NamingPort(Ports.PortName(index), [&] {
        Relay->start(PortRelay::Side(Side),
                     [&](SerialPort &port) { Ports.CopyPortSettings(port, index); });
    });
}

void RelayMonitors::RelayPortLost(int Side)
{
    // The other direction goes on; the box says which line went and why,
    // for whoever comes back to a relay left running.
    const SerialPort *port = Side == PortRelay::First ? FirstPort : SecondPort;
    dialogs().message(QStringLiteral("The port closed during the relay !"), portLossDetail(*port));
}

void RelayMonitors::CaptureRelayClick()
{
    if (RelayCaptureRun) {
        EndCapture();
        return;
    }
    // Checked only once a capture runs.
    CaptureEntry.setChecked(false);
    FileDialogOptions options;
    options.title = QStringLiteral("Capture relay");
    options.initialDir = CaptureFolder.isEmpty() ? GetAppDir() : CaptureFolder;
    const std::optional<QString> folder = dialogs().folderName(options);
    if (!folder)
        return;
    const QString chosen = QDir(*folder).absolutePath();
    // A capture is evidence; one is not replaced without a word.
    if (QFile::exists(QDir(chosen).filePath(QStringLiteral("timeline.txt"))) &&
        dialogs().confirmOkCancel(QDir::toNativeSeparators(chosen) +
                                  QStringLiteral(" holds a relay capture already. Replace it?")) !=
            DialogAnswer::Ok) {
        return;
    }
    auto capture = std::make_unique<RelayCapture>(chosen);
    capture->OnFailed = [this](const QString &message) {
        // Ended by itself (the disk full or too slow): the files are
        // closed; the relay goes on.
        QMetaObject::invokeMethod(
            &Area,
            [this, message] {
                EndCapture();
                dialogs().error(message, QString());
            },
            Qt::QueuedConnection);
    };
    CaptureFolder = chosen;
    if (FirstPort)
        FirstPort->SetReadTap(capture->tap(RelayCapture::First));
    if (SecondPort)
        SecondPort->SetReadTap(capture->tap(RelayCapture::Second));
    RelayCaptureRun = std::move(capture);
    CaptureEntry.setChecked(true);
}

void RelayMonitors::Stop(int Side)
{
    Relay->stop(PortRelay::Side(Side));
    UpdateMonitorTitles();
}

void RelayMonitors::DisconnectRelay()
{
    Relay.reset();
    FirstPort = nullptr;
    SecondPort = nullptr;
    // After the ports, so that it records their closing.
    EndCapture();
}

void RelayMonitors::EndCapture()
{
    if (FirstPort)
        FirstPort->SetReadTap(nullptr);
    if (SecondPort)
        SecondPort->SetReadTap(nullptr);
    RelayCaptureRun.reset();
    CaptureEntry.setChecked(false);
}
