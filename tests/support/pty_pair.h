#pragma once
// A pseudo-terminal pair standing in for a serial line with a device on the
// far end. A port opens portName() (the pty's tty side, which has termios
// like a real serial device); the test plays the far device through the
// peer side: what the port writes arrives there, what the test writes there
// arrives at the port. Both sides are raw, so every byte passes unchanged.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <chrono>

namespace testsupport
{

class PtyPair
{
public:
    // Throws std::runtime_error when no pty can be had.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // The device path a port opens, e.g. "/dev/pts/7".
    QString portName() const { return portName_; }
    // The far side's descriptor (non-blocking), -1 once closed.
    int peerFd() const { return peer_; }

    // Writes all of `bytes` to the far side, waiting for room up to
    // `timeout`; false if it could not.
    bool writePeer(QByteArrayView bytes,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads from the far side until `count` bytes have come or `timeout`
    // passed; returns what came.
    QByteArray readPeer(qsizetype count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What the far side can read right now, without waiting.
    QByteArray readPeerAvailable();
    // Writes as much of `bytes` as the far side takes right now, without
    // waiting; returns how much that was (0 while the line is full), -1 on
    // an error.
    qsizetype writePeerAvailable(QByteArrayView bytes);
    // Bytes the line holds for the port that the port has not read.
    qsizetype portInputQueued() const;

    // Lets the far device pause the port's output with XOFF (0x13) and
    // resume it with XON (0x11), by switching on IXON on the port's line.
    // Call it after the port is open (opening puts the line in raw mode).
    bool enablePortIxon();

    // Closes the far side: to the port this is an unplugged adapter.
    void closePeer();

private:
    int peer_ = -1;
    int tty_ = -1; // kept open so the line exists while no port holds it
    QString portName_;
};

} // namespace testsupport
