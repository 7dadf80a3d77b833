/*
 * Starts the program on a settings file that names up to two pty lines, then finds its monitors
 * and ports by object name. The ptys are made first because their paths go into the file, which is
 * written before start().
 */
#include "relay_fixture.h"

#include "monitor/ruduvov1.h"
#include "serial/rezovov32.h"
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

TRuduvov1 *RelayFixture::firstMonitor() const
{
    // Null when the main form has no child of this type and name; the other finders do the same.
    return mainForm()->findChild<TRuduvov1 *>(QStringLiteral("Ruduvov1"));
}

TRuduvov1 *RelayFixture::secondMonitor() const
{
    return mainForm()->findChild<TRuduvov1 *>(QStringLiteral("Ruduvov1_1"));
}

TREZOvov32 *RelayFixture::firstPort() const
{
    return mainForm()->findChild<TREZOvov32 *>(QStringLiteral("FirstPort"));
}

TREZOvov32 *RelayFixture::secondPort() const
{
    return mainForm()->findChild<TREZOvov32 *>(QStringLiteral("SecondPort"));
}

bool RelayFixture::startMonitor(TRuduvov1 *monitor)
{
    monitor->FlatSpeedButton1->click();
    // A monitor that is not the first is taken for the second, so pass one of those two.
    return (monitor == firstMonitor() ? firstPort() : secondPort())->IsOpen();
}

} // namespace testsupport
