// A send framed for a machine against the same send as kescomm always made
// it (generic), through SendJob and a real port on a pty, the far side read
// as fast as it comes. The framing is per line (its end of block) plus a
// first pass over the program for its check, so it must cost next to
// nothing beside the line itself.
//
//   machine_send_rate_<preset>   a 20 MB program, from run() until the far
//                                side has every byte (best of six, runs of
//                                the presets interleaved, each first in turn)
//   machine_send_ratio_<preset>  that rate / generic's, in percent
//   machine_send_cpu_<preset>    main-thread CPU time per MB sent (the
//                                job: reading, framing, handing over),
//                                least of the runs; steadier than the rate
//                                on a busy machine, where the pty's
//                                scheduling moves the rate by tens of
//                                percent from run to run
//   machine_send_cpu_ratio_<preset>  that time / generic's, in percent
#include "machine/send_framer.h"
#include "serial/serial_port.h"
#include "support/pty_pair.h"
#include "transfer/send_job.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <poll.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using testsupport::PtyPair;

namespace
{

// The program's lines from memory, as an editor gives them.
class MemorySource : public SendSource
{
public:
    explicit MemorySource(const std::vector<QByteArray> &lines) : lines_(lines) {}
    bool alive() const override { return true; }
    qint64 totalChars() const override
    {
        qint64 n = 0;
        for (const QByteArray &l : lines_)
            n += l.size();
        return n;
    }
    void begin() override { next_ = 0; }
    bool nextLine(QByteArray &line) override
    {
        line = lines_[next_++];
        return next_ < lines_.size();
    }
    void end() override {}

private:
    const std::vector<QByteArray> &lines_;
    std::size_t next_ = 0;
};

class QuietView : public SendView
{
public:
    void showTotal(qint64) override {}
    void showProgress(qint64, const QByteArray &) override {}
    bool confirmNextLine() override { return true; }
    void stopped(const SendPosition &) override {}
    void portLost(const SendPosition &) override { lost = true; }
    bool lost = false;
};

double threadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Run {
    double rate = 0;     // bytes/s
    double cpuPerMb = 0; // main-thread ms per MB
};

Run sendRate(PtyPair &pty, const std::vector<QByteArray> &lines, const MachineProfile &machine,
             qsizetype wireBytes)
{
    SerialPort port;
    port.setNewComport(pty.portName());
    if (!port.StartComm())
        return {};
    std::atomic<qsizetype> got{0};
    std::thread reader([&] {
        std::vector<char> buffer(1 << 16);
        while (got.load() < wireBytes) {
            const ssize_t n = ::read(pty.peerFd(), buffer.data(), buffer.size());
            if (n > 0) {
                got.fetch_add(n);
                continue;
            }
            pollfd p{pty.peerFd(), POLLIN, 0};
            ::poll(&p, 1, 100);
        }
    });
    MemorySource source(lines);
    QuietView view;
    SendJob job;
    job.setMachine(machine);
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    job.run(port, source, view, SendJob::Mode::Whole);
    const double cpu = threadCpuSeconds() - cpuStart;
    while (got.load() < wireBytes && !view.lost)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    reader.join();
    port.FinishComm();
    if (view.lost)
        return {};
    return {wireBytes / s, cpu * 1000 / (wireBytes / 1e6)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<QByteArray> lines;
    qsizetype chars = 0;
    for (int i = 0; chars < 20 * 1000 * 1000; ++i) {
        lines.push_back(QByteArray("N") + QByteArray::number(i) + " G1 X12.345 Y67.890 F500");
        chars += lines.back().size();
    }
    lines.push_back(QByteArray());
    const char *presets[] = {"generic", "fanuc", "haas"};
    std::map<std::string, double> best;
    std::map<std::string, double> leastCpu;
    PtyPair pty;
    // Each round starts with another preset, so none always runs first.
    for (int round = 0; round < 6; ++round) {
        for (int k = 0; k < 3; ++k) {
            const char *name = presets[(round + k) % 3];
            const MachineProfile machine = *ControlPresets::find(QLatin1String(name));
            QByteArray text;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                text += lines[i];
                if (i + 1 < lines.size())
                    text += '\r';
            }
            QString problem;
            const qsizetype wire = SendFramer::frameText(machine, text, problem).size();
            const Run run = sendRate(pty, lines, machine, wire);
            best[name] = std::max(best[name], run.rate);
            if (run.rate > 0)
                leastCpu[name] =
                    leastCpu.count(name) ? std::min(leastCpu[name], run.cpuPerMb) : run.cpuPerMb;
        }
    }
    for (const char *name : presets) {
        std::printf("BENCH machine_send_rate_%s %.0f bytes/s\n", name, best[name]);
        std::printf("BENCH machine_send_cpu_%s %.2f ms/MB\n", name, leastCpu[name]);
        if (std::string(name) != "generic") {
            std::printf("BENCH machine_send_ratio_%s %.1f %%\n", name,
                        100.0 * best[name] / best["generic"]);
            std::printf("BENCH machine_send_cpu_ratio_%s %.1f %%\n", name,
                        100.0 * leastCpu[name] / leastCpu["generic"]);
        }
    }
    return 0;
}
