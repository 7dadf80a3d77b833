// The relay as the user runs it: two pty pairs listed in the settings file,
// the real main window, both monitors started and showing. Figures:
//   - throughput of each direction with both directions at once (bulk
//     writes from the far devices), and whether any byte was lost or moved;
//   - the same pty pairs relayed by socat, with 1-byte and with bulk
//     blocks, as the reference;
//   - CPU time of the program (all its threads, not the benchmark's own)
//     for binary traffic paced at 256000 baud both ways, in % of one core.
// Sizes and the paced duration can be set: bench_relay [MiB] [seconds]
// [--no-socat].
#include "monitor/ruduvov1.h"
#include "serial/rezovov32.h"
#include "shell/application.h"
#include "shell/main_form.h"
#include "support/pty_pair.h"
#include "widgets/flat_button.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <thread>

using testsupport::PtyPair;
using Clock = std::chrono::steady_clock;

namespace
{

void bench(const char *name, double value, const char *unit)
{
    std::printf("BENCH %s %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(rng());
    return bytes;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double processCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

// Runs the Qt event loop (the program's main thread) until `done` holds.
void runUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(2);
    loop.exec();
}

// Writes `bytes` into a far device in `block`-sized writes, as fast as the
// line takes them (or paced to `bytesPerSecond` when that is not 0).
struct Sender {
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<bool> ok{true};
    double cpu = 0;

    void start(PtyPair &device, const QByteArray &bytes, qsizetype block, double bytesPerSecond)
    {
        thread = std::thread([&device, &bytes, block, bytesPerSecond, this] {
            const auto begin = Clock::now();
            for (qsizetype at = 0; at < bytes.size() && ok; at += block) {
                if (bytesPerSecond > 0) {
                    std::this_thread::sleep_until(
                        begin + std::chrono::microseconds(qint64(at * 1e6 / bytesPerSecond)));
                }
                const qsizetype n = std::min(block, bytes.size() - at);
                ok = device.writePeer(QByteArrayView(bytes.constData() + at, n),
                                      std::chrono::seconds(60));
            }
            cpu = threadCpuSeconds();
            finished = true;
        });
    }
};

// Collects what arrives at a far device.
struct Receiver {
    std::thread thread;
    std::atomic<bool> finished{false};
    QByteArray got;
    Clock::time_point last;
    double cpu = 0;

    void start(PtyPair &device, qsizetype count)
    {
        thread = std::thread([&device, count, this] {
            while (got.size() < count) {
                const QByteArray part =
                    device.readPeer(count - got.size(), std::chrono::seconds(10));
                if (part.isEmpty())
                    break; // nothing for 10 s: the rest is lost
                got += part;
                last = Clock::now();
            }
            cpu = threadCpuSeconds();
            finished = true;
        });
    }
};

// Bytes missing, extra or out of place.
qsizetype damage(const QByteArray &sent, const QByteArray &got)
{
    qsizetype bad = std::abs(sent.size() - got.size());
    const qsizetype n = std::min(sent.size(), got.size());
    for (qsizetype i = 0; i < n; ++i)
        bad += sent[i] != got[i] ? 1 : 0;
    return bad;
}

struct Exchange {
    double rateAB = 0; // bytes/s
    double rateBA = 0;
    qsizetype damaged = 0;
    double benchCpu = 0; // CPU seconds of the benchmark's own threads
    double seconds = 0;
};

// Both far devices send `size` bytes at once and read what the other sent.
Exchange exchange(PtyPair &a, PtyPair &b, qsizetype size, qsizetype block, double pace, bool runQt)
{
    const QByteArray ab = randomBytes(size, 11), ba = randomBytes(size, 12);
    Sender sendA, sendB;
    Receiver atB, atA;
    const auto begin = Clock::now();
    atB.start(b, ab.size());
    atA.start(a, ba.size());
    sendA.start(a, ab, block, pace);
    sendB.start(b, ba, block, pace);
    const auto done = [&] { return atA.finished && atB.finished; };
    if (runQt) {
        runUntil(done);
    } else {
        while (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::thread *t : {&sendA.thread, &sendB.thread, &atB.thread, &atA.thread})
        t->join();
    Exchange r;
    const auto secs = [&](Clock::time_point end) {
        return std::chrono::duration<double>(end - begin).count();
    };
    r.rateAB = atB.got.size() / secs(atB.last);
    r.rateBA = atA.got.size() / secs(atA.last);
    r.seconds = secs(std::max(atA.last, atB.last));
    r.damaged = damage(ab, atB.got) + damage(ba, atA.got);
    r.benchCpu = sendA.cpu + sendB.cpu + atA.cpu + atB.cpu;
    return r;
}

// socat relaying the two lines; `block` is its transfer size.
Exchange socatExchange(PtyPair &a, PtyPair &b, qsizetype size, int block)
{
    QProcess socat;
    socat.start(QStringLiteral("socat"), {QStringLiteral("-b"), QString::number(block),
                                          a.portName() + QStringLiteral(",raw,echo=0"),
                                          b.portName() + QStringLiteral(",raw,echo=0")});
    if (!socat.waitForStarted(5000)) {
        std::fprintf(stderr, "bench_relay: socat did not start\n");
        return {};
    }
    // Ready once a byte goes through.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool through = false;
    while (!through && Clock::now() < deadline) {
        a.writePeer("\x01");
        through = !b.readPeer(1, std::chrono::milliseconds(100)).isEmpty();
    }
    Exchange r;
    if (through)
        r = exchange(a, b, size, 4096, 0, false);
    else
        std::fprintf(stderr, "bench_relay: socat relays nothing\n");
    socat.kill();
    socat.waitForFinished(5000);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    const qsizetype mib = argc > 1 ? std::atoi(argv[1]) : 4;
    const int pacedSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    PtyPair a, b;
    {
        QFile ini(dir.filePath(QStringLiteral("kescomm.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[SERIAL PORTS]\nFirst=" + a.portName().toLocal8Bit() +
                  "\nSecond=" + b.portName().toLocal8Bit() + "\n");
    }
    Application::SetTitle();
    auto program = std::make_unique<Application>(QStringLiteral("kescomm"));
    TMainForm *form = program->mainForm();
    form->show();
    QCoreApplication::processEvents();
    auto *first = form->findChild<TRuduvov1 *>(QStringLiteral("Ruduvov1"));
    auto *second = form->findChild<TRuduvov1 *>(QStringLiteral("Ruduvov1_1"));
    auto *firstPort = form->findChild<TREZOvov32 *>(QStringLiteral("FirstPort"));
    auto *secondPort = form->findChild<TREZOvov32 *>(QStringLiteral("SecondPort"));
    first->FlatSpeedButton1->click();
    second->FlatSpeedButton1->click();
    if (!firstPort->IsOpen() || !secondPort->IsOpen()) {
        std::fprintf(stderr, "bench_relay: the relay ports did not open\n");
        return 1;
    }

    const double mainBefore = threadCpuSeconds();
    const Exchange bulk = exchange(a, b, mib << 20, 4096, 0, true);
    bench("relay_bulk_main_thread_busy", 100.0 * (threadCpuSeconds() - mainBefore) / bulk.seconds,
          "%");
    bench("relay_rate_first_to_second", bulk.rateAB, "bytes/s");
    bench("relay_rate_second_to_first", bulk.rateBA, "bytes/s");
    bench("relay_bytes_lost_or_moved", double(bulk.damaged), "bytes");

    // 256000 baud, 8N1: 25600 bytes a second each way, every byte binary
    // (most of them end a line in the monitors).
    const double lineRate = 25600;
    const double cpuBefore = processCpuSeconds();
    const Exchange paced = exchange(a, b, qsizetype(lineRate * pacedSeconds), 64, lineRate, true);
    const double programCpu = processCpuSeconds() - cpuBefore - paced.benchCpu;
    bench("relay_256000_baud_both_ways_cpu", 100.0 * programCpu / paced.seconds, "%core");
    bench("relay_256000_baud_bytes_lost_or_moved", double(paced.damaged), "bytes");

    first->FlatSpeedButton2->click();
    second->FlatSpeedButton2->click();

    if (argc > 3 && QByteArray(argv[3]) == "--no-socat") {
        // Figures of the program alone, for profiling.
    } else if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) {
        std::fprintf(stderr, "bench_relay: socat not found, no reference figures\n");
    } else {
        const Exchange socatBulk = socatExchange(a, b, mib << 20, 8192);
        bench("socat_relay_rate_bulk", std::min(socatBulk.rateAB, socatBulk.rateBA), "bytes/s");
        // One byte per system call is slow; a quarter of the data says as
        // much.
        const Exchange socatOne = socatExchange(a, b, std::max<qsizetype>(1, mib / 4) << 20, 1);
        bench("socat_relay_rate_1byte", std::min(socatOne.rateAB, socatOne.rateBA), "bytes/s");
        const double relay = std::min(bulk.rateAB, bulk.rateBA);
        if (socatOne.rateAB > 0)
            bench("relay_vs_socat_1byte", relay / std::min(socatOne.rateAB, socatOne.rateBA),
                  "ratio");
        if (socatBulk.rateAB > 0)
            bench("relay_vs_socat_bulk", relay / std::min(socatBulk.rateAB, socatBulk.rateBA),
                  "ratio");
    }

    program.reset();
    return 0;
}
