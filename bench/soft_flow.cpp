// Overshoot of XON/XOFF: bytes that reach the far end after it sent DC3.
//
//   softflow_sim_overshoot_<baud>_{median,max}
//       the port with SoftHandShaking on, against the simulated device with a
//       4 KiB buffer that sends at the line's rate and does not report its
//       fill (as a pty or a USB adapter); the far end sends DC3 once 200
//       bytes have reached it, and DC1 when the line has gone quiet. 20 runs.
//   softflow_sim_usb_overshoot_38400_{median,max}
//       the same with every byte held 1 ms in the device (a USB frame).
//   unpaced_sim_overshoot_38400_{median,max}
//       reference: the same device written as fast as it takes bytes and
//       stopped the instant the DC3 is sent (a kernel IXON that reacts at
//       once but knows nothing of the device's own buffer).
//   softflow_pty_overshoot_<baud>_{median,max}
//       the port against kescomm-vcnc on a pty (512-byte buffer, XOFF at 384,
//       machining at half the line's rate); what the machine counts after
//       each of its XOFFs, over one 24 KiB program.
//   kernel_ixon_pty_overshoot_<baud>_{median,max}
//       the same pty and machine, the sender a plain tty descriptor with the
//       kernel's IXON, writing as fast as the line takes it (cat to a tty).
#include "devices/comm_device.h"
#include "devices/termios2_speed.h"
#include "doubles/simulated_comm_device.h"
#include "serial/serial_port.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Measures by four routes how far a sender runs on after DC3, and passes each list of counts to
// reportSpread. The two simulated routes count in a line observer while bytes leave the device;
// the two pty routes start a Machine child process and read the counts from its log once it has
// stored the program. Waiting goes through runUntil, which keeps Qt events moving, so main creates
// the application object first. A port run on the simulator that never settles gives -1, and a pty
// run whose machine does not come up gives an empty list, so neither can pass for an overshoot of
// zero.
extern char **environ;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace
{

constexpr char DC1 = 0x11;
constexpr char DC3 = 0x13;

void report(const std::string &name, double value, const char *unit)
{
    std::printf("BENCH %s %.0f %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

// Takes the values by copy because it sorts them. With an even count the median is the upper of
// the two middle values: for 20 runs, index 10, the 11th smallest.
void reportSpread(const std::string &name, std::vector<double> values, const char *unit)
{
    // An empty list has no middle or last element to read, so it must leave here, with a note on
    // stderr in place of a figure.
    if (values.empty()) {
        std::fprintf(stderr, "soft_flow bench: no figures for %s\n", name.c_str());
        return;
    }
    std::sort(values.begin(), values.end());
    report(name + "_median", values[values.size() / 2], unit);
    report(name + "_max", values.back(), unit);
}

// Runs the event loop until `done` or the deadline; whether `done` held.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        // Tested only after `done` has failed, so a condition that comes true during the last pass
        // still counts as met.
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents returns at once when nothing is pending; the short sleep keeps the wait
        // from taking a whole core beside the threads being measured.
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// Builds numbered blocks until `size` is reached, then adds the end lines, so the result is always
// longer than asked: program(600) stops at 603 bytes and returns 611. The moduli vary the
// coordinates but keep the text the same on every call.
QByteArray program(qsizetype size)
{
    QByteArray out = "%\r\nO4711 (BENCH)\r\n";
    for (int n = 10; out.size() < size; n += 10)
        out += "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 997) + ".125 Y-" +
               QByteArray::number(n % 311) + ".5 F1200.\r\n";
    return out + "M30\r\n%\r\n";
}

// True means that the port accepted every chunk, not that the bytes have gone out; callers must
// wait for arrival themselves.
bool queueAll(SerialPort &port, const QByteArray &bytes)
{
    for (qsizetype off = 0; off < bytes.size(); off += 4096) {
        // Holds back while 64 KiB or more is pending. The programs queued here are about 24 KiB at
        // most, so for them the condition is met at once.
        if (!runUntil([&] { return port.PendingWriteBytes() < 64 * 1024; }, 60s))
            return false;
        // The length parameter is 16 bits wide; chunks of 4096 keep the cast from cutting it. A
        // 611-byte program goes as a single chunk of 611.
        const auto n = static_cast<std::uint16_t>(std::min<qsizetype>(4096, bytes.size() - off));
        if (!port.WriteCommData(bytes.constData() + off, n))
            return false;
    }
    return true;
}

// --- simulated device ----------------------------------------------------

double simOvershoot(BaudRateChoice baud, std::chrono::microseconds latency)
{
    constexpr std::size_t kStopAt = 200;
    auto sim = std::make_shared<SimulatedCommDevice>();
    CommDeviceRegistration registration{"BENCHSIM", SimulatedCommDevice::factoryFor(sim)};
    sim->setDeviceBuffer(4096, latency);
    std::atomic<bool> stopped{false};
    // Positions count from 0, so 199 is the 200th byte. The observer is in place before StartComm,
    // so that byte cannot slip by unseen.
    sim->setLineObserver([&](std::uint8_t, std::size_t position) {
        if (position + 1 == kStopAt) {
            stopped = true;
            sim->injectBytes(QByteArray(1, DC3));
        }
    });
    SerialPort port;
    port.setNewComport("BENCHSIM");
    port.setBaudRate(baud);
    port.setDataBits(DataBitsChoice::Bits8);
    port.setSoftHandShaking(true);
    port.StartComm();
    // At 611 bytes the program fits whole into the 4096-byte device buffer, so a port that handed
    // it all over at once would score 611 - 200 = 411.
    const QByteArray bytes = program(600);
    double overshoot = -1;
    if (queueAll(port, bytes) &&
        runUntil([&] { return stopped && sim->deviceQueued() == 0; }, 30s)) {
        // Quiet for 50 ms of line time after the buffer emptied: settled.
        std::size_t settled = sim->writtenSize();
        // The condition is never true, so this is a plain 50 ms wait with events running, and its
        // result means nothing. If more bytes appear meanwhile, the sender was only between writes
        // and the run keeps -1.
        runUntil([&] { return false; }, 50ms);
        if (sim->writtenSize() == settled)
            overshoot = double(settled - kStopAt);
        // Sent even when the run did not settle, so that the rest of the program can flow and be
        // compared byte for byte.
        sim->injectBytes(QByteArray(1, DC1));
        if (!runUntil([&] { return sim->writtenSize() == std::size_t(bytes.size()); }, 30s) ||
            sim->written() != bytes)
            std::fprintf(stderr, "soft_flow bench: the program did not arrive whole\n");
    }
    port.StopComm();
    // The observer refers to locals of this function, so it is removed before they go out of
    // scope.
    sim->setLineObserver({});
    return overshoot;
}

double unpacedSimOvershoot(BaudRateChoice baud)
{
    constexpr std::size_t kStopAt = 200;
    SimulatedCommDevice sim;
    CommState state = sim.lineState();
    state.baudRate = BaudRateValue(baud);
    sim.setLineState(state);
    sim.setDeviceBuffer(4096);
    std::atomic<bool> stopped{false};
    sim.setLineObserver([&](std::uint8_t, std::size_t position) {
        if (position + 1 == kStopAt)
            stopped = true;
    });
    // Long enough not to run dry: 200 bytes out plus a full buffer of 4096 is 4296, below 6000.
    const QByteArray bytes = program(6000);
    qsizetype off = 0;
    while (!stopped && off < bytes.size()) {
        const CommResult r = sim.write(bytes.constData() + off, std::size_t(bytes.size() - off));
        if (r.status == CommStatus::Ok)
            off += qsizetype(r.count);
        else
            std::this_thread::sleep_for(100us);
    }
    // Nothing more is written after the stop, but what the device already holds still goes out.
    // That remainder is the overshoot, close to 4096 if the buffer was full.
    runUntil([&] { return sim.deviceQueued() == 0; }, 30s);
    sim.setLineObserver({});
    return double(sim.writtenSize() - kStopAt);
}

// --- kescomm-vcnc on a pty -------------------------------------------------

class Machine
{
public:
    Machine(unsigned baud, unsigned rate)
    {
        std::vector<std::string> args = {KESCOMM_VCNC_PATH,
                                         "--link",
                                         link().toStdString(),
                                         "--dir",
                                         dir_.filePath("programs").toStdString(),
                                         "--buffer",
                                         "512",
                                         "--baud",
                                         std::to_string(baud),
                                         "--rate",
                                         std::to_string(rate),
                                         "--gap",
                                         "1"};
        // These pointers lead into the strings of `args`, which must stay alive and unchanged
        // until the spawn; the list has to end in a null pointer.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = logPath().toStdString();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order added: stdout must already point at the log for stderr to
        // follow it there.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // On failure the pid is not dependable, so it is set to -1 and the destructor signals
        // nobody; ready() then times out. The child inherits this process's environment.
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Machine()
    {
        // The child is ended and reaped here, before the member dir_ is destroyed and removes the
        // folder with its log and link.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    QString link() const { return dir_.filePath("line"); }
    QString logPath() const { return dir_.filePath("events.log"); }
    // Reads the whole log anew on each call, and gives an empty string while the file cannot be
    // opened, which the waits below take as "not yet".
    QString events() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }
    bool ready() const
    {
        return runUntil([&] { return events().contains("ready:") && QFileInfo::exists(link()); },
                        10s);
    }
    bool stored() const
    {
        return runUntil([&] { return events().contains("stored "); }, 120s);
    }
    std::vector<double> afterXoff() const
    {
        std::vector<double> counts;
        // The outer parentheses belong to the raw string; the inner pair captures the number. Each
        // match gives one value, in log order, so one program can yield several.
        const QRegularExpression after(R"((\d+) bytes came after XOFF)");
        for (auto it = after.globalMatch(events()); it.hasNext();)
            counts.push_back(it.next().captured(1).toDouble());
        return counts;
    }

private:
    QTemporaryDir dir_;
    pid_t pid_ = -1;
};

std::vector<double> ptyOvershoot(BaudRateChoice baud)
{
    const unsigned bps = BaudRateValue(baud);
    // With ten bits to a byte, 38400 baud carries 3840 bytes/s, and 38400 / 20 = 1920 is half of
    // that.
    Machine machine(bps, bps / 20);
    if (!machine.ready())
        return {};
    SerialPort port;
    port.setNewComport(machine.link());
    port.setBaudRate(baud);
    port.setDataBits(DataBitsChoice::Bits8);
    port.setSoftHandShaking(true);
    port.StartComm();
    if (!queueAll(port, program(24 * 1024)) || !machine.stored())
        std::fprintf(stderr, "soft_flow bench: the machine stored nothing\n");
    port.StopComm();
    return machine.afterXoff();
}

std::vector<double> kernelIxonOvershoot(BaudRateChoice baud)
{
    const unsigned bps = BaudRateValue(baud);
    Machine machine(bps, bps / 20);
    if (!machine.ready())
        return {};
    const int fd = ::open(machine.link().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {};
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // Has to follow cfmakeraw, which clears IXON. CREAD above keeps the receiver on, without which
    // no DC3 could come in.
    t.c_iflag |= IXON;
    ::tcsetattr(fd, TCSANOW, &t);
    // Comes after tcsetattr, which would otherwise put back the speed held in `t`.
    kescomm_set_custom_speed(fd, bps);
    const QByteArray bytes = program(24 * 1024);
    qsizetype off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + off, size_t(bytes.size() - off));
        if (n > 0) {
            off += n;
            continue;
        }
        // The descriptor does not block, so a full or held line makes write fail; poll then waits
        // up to 100 ms for room before the next try.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
    if (!machine.stored())
        std::fprintf(stderr, "soft_flow bench: the machine stored nothing (IXON)\n");
    ::close(fd);
    return machine.afterXoff();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (BaudRateChoice baud :
         {BaudRateChoice::Baud9600, BaudRateChoice::Baud38400, BaudRateChoice::Baud256000}) {
        std::vector<double> runs;
        for (int i = 0; i < 20; ++i) {
            const double o = simOvershoot(baud, 0us);
            // Drops the runs that gave -1, so the median and maximum may rest on fewer than 20
            // values.
            if (o >= 0)
                runs.push_back(o);
        }
        reportSpread("softflow_sim_overshoot_" + std::to_string(BaudRateValue(baud)), runs,
                     "bytes");
    }
    {
        std::vector<double> runs;
        for (int i = 0; i < 20; ++i) {
            const double o = simOvershoot(BaudRateChoice::Baud38400, 1000us);
            if (o >= 0)
                runs.push_back(o);
        }
        reportSpread("softflow_sim_usb_overshoot_38400", runs, "bytes");
    }
    {
        std::vector<double> runs;
        for (int i = 0; i < 3; ++i)
            runs.push_back(unpacedSimOvershoot(BaudRateChoice::Baud38400));
        reportSpread("unpaced_sim_overshoot_38400", runs, "bytes");
    }
    // Each call lasts as long as the machine needs for 24 KiB at half the line's rate: about 12.8
    // s at 38400 (24576 / 1920) and 1.9 s at 256000.
    for (BaudRateChoice baud : {BaudRateChoice::Baud38400, BaudRateChoice::Baud256000}) {
        const std::string rate = std::to_string(BaudRateValue(baud));
        reportSpread("softflow_pty_overshoot_" + rate, ptyOvershoot(baud), "bytes");
        reportSpread("kernel_ixon_pty_overshoot_" + rate, kernelIxonOvershoot(baud), "bytes");
    }
    return 0;
}
