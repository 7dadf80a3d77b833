/*
 * Offers up to two ptys to the program as its serial ports and looks up its monitors and ports by
 * object name. The pairs must exist before the settings are written, since their device names go
 * into them, and the settings must be written before start(). The look-ups go through the main
 * form, so they come after startWithPorts().
 */
#include "relay_fixture.h"

#include "monitor/monitor_window.h"
#include "serial/serial_port.h"
#include "widgets/flat_button.h"

namespace testsupport
{

void RelayFixture::startWithPorts(int ports)
{
    QByteArray ini = "[SERIAL PORTS]\n";
    if (ports >= 1) {
        a = std::make_unique<PtyPair>();
        ini += "First=" + a->portName().toLocal8Bit() + "\n";
    }
    if (ports >= 2) {
        b = std::make_unique<PtyPair>();
        ini += "Second=" + b->portName().toLocal8Bit() + "\n";
    }
    writeSettings(ini);
    start();
}

MonitorWindow *RelayFixture::firstMonitor() const
{
    return mainForm()->findChild<MonitorWindow *>(QStringLiteral("Ruduvov1"));
}

MonitorWindow *RelayFixture::secondMonitor() const
{
    return mainForm()->findChild<MonitorWindow *>(QStringLiteral("Ruduvov1_1"));
}

SerialPort *RelayFixture::firstPort() const
{
    return mainForm()->findChild<SerialPort *>(QStringLiteral("FirstPort"));
}

SerialPort *RelayFixture::secondPort() const
{
    return mainForm()->findChild<SerialPort *>(QStringLiteral("SecondPort"));
}

bool RelayFixture::startMonitor(MonitorWindow *monitor)
{
    monitor->StartButton->click();
    // Any monitor other than the first is checked against the second port.
    return (monitor == firstMonitor() ? firstPort() : secondPort())->IsOpen();
}

} // namespace testsupport
