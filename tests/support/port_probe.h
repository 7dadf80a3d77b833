#pragma once
// Records what a port reports to its owner: every received block (checking
// the 0 byte after each) and every hang-up request.
#include <QByteArray>
#include <vector>

class QObject;
class SerialPort;
class NotificationWindow;

namespace testsupport
{

struct PortProbe {
    explicit PortProbe(SerialPort &port);

    // Blocks in arrival order, each as its data bytes.
    std::vector<QByteArray> blocks;
    // All received bytes, concatenated.
    QByteArray bytes;
    // False once a block came without its 0 byte after the data.
    bool allTerminated = true;
    int hangups = 0;
    QObject *lastSender = nullptr;

    bool allBlocksOneByte() const;
};

// Waits (running the event loop) until everything the port's threads have
// posted so far has been handed to its handlers.
bool waitForDeliveries(SerialPort &port);

} // namespace testsupport
