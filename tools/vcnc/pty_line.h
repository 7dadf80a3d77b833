#pragma once
// The machine's end of the serial line: the master side of a pseudo-terminal
// whose slave side is the "serial port" the user's program opens.
#include <string>

class PtyLine
{
public:
    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    // Opens the pair, puts the line into raw mode and makes the master
    // non-blocking, in packet mode: each read of the master then starts with
    // a status byte, which tells when the other side's kernel stops and
    // restarts its output (IXON on its end, or tcflow). Throws
    // std::runtime_error saying why it failed.
    void open();
    // Makes `path` a symbolic link to the device. An existing symbolic link
    // there (a stale one from an earlier run) is replaced; anything else is
    // left alone and reported.
    void createLink(const std::string &path);
    // Removes the link again if it still points at our device.
    void removeLink();

    // Has the kernel hand what we just wrote to the other side's line
    // discipline now rather than from a worker thread later.
    void deliver();

    int master() const { return master_; }
    // Our own handle on the other side's end, for reading its line settings.
    int slave() const { return slave_; }
    const std::string &devicePath() const { return devicePath_; }

private:
    int master_ = -1;
    // Held open for the life of the machine: with no slave open the master
    // reports a hang-up on every poll, and the program on the other side
    // opens and closes the port for every transfer.
    int slave_ = -1;
    std::string devicePath_;
    std::string link_;
};
