#pragma once
// The relay as a user sets it up: two pty pairs listed in the settings file
// (the first two entries of both port groups), the program started, and
// the two monitor windows and relay ports at hand. The test plays the two
// far devices through the pairs' peer sides.
#include "support/main_window_fixture.h"
#include "support/pty_pair.h"

#include <memory>

class SerialPort;
class MonitorWindow;

namespace testsupport
{

class RelayFixture : public MainWindowFixture
{
protected:
    // Lists `ports` pty pairs (0, 1 or 2) in the settings file and starts
    // the program.
    void startWithPorts(int ports = 2);

    MonitorWindow *firstMonitor() const;
    MonitorWindow *secondMonitor() const;
    SerialPort *firstPort() const;
    SerialPort *secondPort() const;

    // Clicks Start on a monitor; true when its port opened.
    bool startMonitor(MonitorWindow *monitor);

    std::unique_ptr<PtyPair> a; // the first device: the first port's line
    std::unique_ptr<PtyPair> b; // the second device
};

} // namespace testsupport
