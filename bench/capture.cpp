// The relay as evidence: the figures of bench/relay.cpp with a relay
// capture running (Setup > Capture relay...), and the process's memory while
// monitors log. Figures:
//   - with a capture on: throughput each way with both directions at once,
//     the program's CPU at 256000 baud both ways, and whether the capture
//     holds exactly what each port received;
//   - resident memory grown while relaying 48 MiB one way with the first
//     monitor logging;
//   - a soak both ways with both monitors logging: resident memory after
//     the first MiB and at the end.
// bench_capture [bulk MiB] [paced seconds] [log MiB] [soak MiB each way] [gcode]
#include "doubles/scripted_dialogs.h"
#include "monitor/monitor_window.h"
#include "serial/serial_port.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "support/named.h"
#include "support/pty_pair.h"
#include "transfer/relay_capture.h"
#include "widgets/flat_button.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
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
#include <unistd.h>

using testsupport::named;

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

// Part programs as a shop relays them: numbered G-code lines. A monitor's
// log of these is about the size of the bytes, where random binary
// renders each byte as an escape and logs ~18 times the bytes relayed, so
// a gigabyte soak fits a disk.
QByteArray gcodeBytes(qsizetype size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray bytes;
    bytes.reserve(size + 64);
    for (long n = 10; bytes.size() < size; n += 10) {
        bytes += "N" + QByteArray::number(qlonglong(n)) + " G01 X" +
                 QByteArray::number(int(rng() % 100000) / 1000.0, 'f', 3) + " Y" +
                 QByteArray::number(int(rng() % 100000) / 1000.0, 'f', 3) + " F" +
                 QByteArray::number(int(100 + rng() % 900)) + "\r\n";
    }
    bytes.truncate(size);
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

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Checks what arrives at a far device against what was sent, as it comes,
// keeping none of it.
struct Checker {
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<bool> intact{true};

    void start(PtyPair &device, const QByteArray &bytes)
    {
        thread = std::thread([&device, &bytes, this] {
            qsizetype at = 0;
            while (at < bytes.size()) {
                const QByteArray part = device.readPeer(
                    std::min<qsizetype>(65536, bytes.size() - at), std::chrono::seconds(10));
                if (part.isEmpty())
                    break;
                if (QByteArrayView(bytes.constData() + at, part.size()) != part)
                    intact = false;
                at += part.size();
                arrived = at;
            }
            intact = intact && at == bytes.size();
            finished = true;
        });
    }
    std::atomic<qsizetype> arrived{0};
};

// One way only: the first device sends `bytes` in 4096-byte writes and the
// other end checks what arrives as it comes, keeping none of it, so the
// process's memory is the program's; calls `progress` every 2 ms.
bool oneWay(PtyPair &from, PtyPair &to, const QByteArray &bytes,
            const std::function<void()> &progress)
{
    Sender send;
    std::atomic<bool> finished{false};
    std::atomic<bool> intact{true};
    std::thread check([&] {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const QByteArray part = to.readPeer(std::min<qsizetype>(65536, bytes.size() - at),
                                                std::chrono::seconds(10));
            if (part.isEmpty())
                break;
            if (QByteArrayView(bytes.constData() + at, part.size()) != part)
                intact = false;
            at += part.size();
        }
        intact = intact && at == bytes.size();
        finished = true;
    });
    send.start(from, bytes, 4096, 0);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        progress();
        if (finished)
            loop.quit();
    });
    poll.start(2);
    loop.exec();
    send.thread.join();
    check.join();
    return intact;
}

// CPU seconds of another process of ours (the capture's writer).
double processCpuSecondsOf(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 13)
        return 0;
    return (f[11].toDouble() + f[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    const qsizetype mib = argc > 1 ? std::atoi(argv[1]) : 8;
    const int pacedSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const qsizetype logMib = argc > 3 ? std::atoi(argv[3]) : 48;
    const qsizetype soakMib = argc > 4 ? std::atoi(argv[4]) : 64;
    // "gcode": the soak relays G-code text instead of random binary.
    const bool gcodeSoak = argc > 5 && QByteArray(argv[5]) == "gcode";

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    // The monitors' spools go to a cache folder of the run's own.
    qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
    PtyPair a, b;
    {
        QFile ini(dir.filePath(QStringLiteral("kescomm.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[SERIAL PORTS]\nFirst=" + a.portName().toLocal8Bit() +
                  "\nSecond=" + b.portName().toLocal8Bit() + "\n");
    }
    ScriptedDialogs dialogs; // answers the log and folder dialogs
    Application::SetTitle();
    auto program = std::make_unique<Application>(QStringLiteral("kescomm"));
    MainWindow *form = program->mainForm();
    form->show();
    QCoreApplication::processEvents();
    auto *first = form->findChild<MonitorWindow *>(QStringLiteral("Ruduvov1"));
    auto *second = form->findChild<MonitorWindow *>(QStringLiteral("Ruduvov1_1"));
    auto *firstPort = form->findChild<SerialPort *>(QStringLiteral("FirstPort"));
    auto *secondPort = form->findChild<SerialPort *>(QStringLiteral("SecondPort"));
    first->StartButton->click();
    second->StartButton->click();
    if (!firstPort->IsOpen() || !secondPort->IsOpen()) {
        std::fprintf(stderr, "bench_capture: the relay ports did not open\n");
        return 1;
    }

    // Memory while the first monitor logs 48 MiB of binary traffic.
    dialogs.fileNames.push_back(dir.filePath(QStringLiteral("first.log")));
    first->SaveButt->click();
    const QByteArray logged = randomBytes(logMib << 20, 31);
    const long rssBefore = residentKiB();
    long rssPeak = rssBefore;
    const bool logIntact =
        oneWay(a, b, logged, [&] { rssPeak = std::max(rssPeak, residentKiB()); });
    QElapsedTimer saving;
    saving.start();
    first->SaveButt->click(); // saves
    bench("relay_logging_save_ms", double(saving.elapsed()), "ms");
    bench("relay_logging_rss_growth", (rssPeak - rssBefore) / 1024.0, "MiB");
    bench("relay_logging_log_size",
          QFile(dir.filePath(QStringLiteral("first.log"))).size() / 1048576.0, "MiB");
    bench("relay_logging_bytes_lost_or_moved", logIntact ? 0 : 1, "runs");

    // The same paced traffic without a capture, for comparison.
    {
        const double lineRate = 25600;
        const double cpuBefore = processCpuSeconds();
        const Exchange paced =
            exchange(a, b, qsizetype(lineRate * pacedSeconds), 16, lineRate, true);
        const double programCpu = processCpuSeconds() - cpuBefore - paced.benchCpu;
        bench("relay_256000_baud_both_ways_cpu_16_byte_pieces", 100.0 * programCpu / paced.seconds,
              "%core");
    }

    // The relay with a capture on.
    const QString folder = dir.filePath(QStringLiteral("capture"));
    QDir().mkpath(folder);
    dialogs.folderNames.push_back(folder);
    named<QAction>(form, "CaptureRelay1")->trigger();
    if (!form->monitors().Capture()) {
        std::fprintf(stderr, "bench_capture: the capture did not start\n");
        return 1;
    }
    const double mainBefore = threadCpuSeconds();
    const Exchange bulk = exchange(a, b, mib << 20, 4096, 0, true);
    bench("capture_bulk_main_thread_busy", 100.0 * (threadCpuSeconds() - mainBefore) / bulk.seconds,
          "%");
    bench("capture_relay_rate_first_to_second", bulk.rateAB, "bytes/s");
    bench("capture_relay_rate_second_to_first", bulk.rateBA, "bytes/s");
    bench("capture_relay_bytes_lost_or_moved", double(bulk.damaged), "bytes");
    // 256000 baud, 8N1, both ways, in 16-byte pieces as a UART delivers.
    const double lineRate = 25600;
    const int writer = form->monitors().Capture()->writerPid();
    const double cpuBefore = processCpuSeconds();
    const double writerBefore = processCpuSecondsOf(writer);
    const Exchange paced = exchange(a, b, qsizetype(lineRate * pacedSeconds), 16, lineRate, true);
    const double programCpu = processCpuSeconds() - cpuBefore - paced.benchCpu;
    const double writerCpu = processCpuSecondsOf(writer) - writerBefore;
    bench("capture_relay_256000_baud_both_ways_cpu",
          100.0 * (programCpu + writerCpu) / paced.seconds, "%core");
    bench("capture_writer_process_256000_baud_cpu", 100.0 * writerCpu / paced.seconds, "%core");
    bench("capture_relay_256000_baud_bytes_lost_or_moved", double(paced.damaged), "bytes");
    const qint64 expected = (mib << 20) + qsizetype(lineRate * pacedSeconds);
    const bool ended = form->monitors().Capture() == nullptr; // ended by itself
    named<QAction>(form, "CaptureRelay1")->trigger();
    const qint64 held1 = QFile(QDir(folder).filePath(QStringLiteral("first.bin"))).size();
    const qint64 held2 = QFile(QDir(folder).filePath(QStringLiteral("second.bin"))).size();
    bench("capture_ended_by_itself", ended ? 1 : 0, "runs");
    bench("capture_bytes_missing", double((expected - held1) + (expected - held2)), "bytes");
    bench("capture_timeline_size",
          QFile(QDir(folder).filePath(QStringLiteral("timeline.txt"))).size() / 1048576.0, "MiB");

    // The soak: both ways at once, both monitors logging.
    if (soakMib > 0) {
        dialogs.fileNames.push_back(dir.filePath(QStringLiteral("soak1.log")));
        dialogs.fileNames.push_back(dir.filePath(QStringLiteral("soak2.log")));
        first->SaveButt->click();
        second->SaveButt->click();
        const QByteArray ab =
            gcodeSoak ? gcodeBytes(soakMib << 20, 41) : randomBytes(soakMib << 20, 41);
        const QByteArray ba =
            gcodeSoak ? gcodeBytes(soakMib << 20, 42) : randomBytes(soakMib << 20, 42);
        Sender sendA, sendB;
        Checker atB, atA;
        atB.start(b, ab);
        atA.start(a, ba);
        sendA.start(a, ab, 4096, 0);
        sendB.start(b, ba, 4096, 0);
        long rssFirstMib = -1, rssMax = 0;
        QElapsedTimer soakTimer;
        soakTimer.start();
        runUntil([&] {
            const long rss = residentKiB();
            if (rssFirstMib < 0 && atB.arrived >= (1 << 20) && atA.arrived >= (1 << 20))
                rssFirstMib = rss;
            if (rssFirstMib >= 0)
                rssMax = std::max(rssMax, rss);
            return atA.finished && atB.finished;
        });
        for (std::thread *t : {&sendA.thread, &sendB.thread, &atB.thread, &atA.thread})
            t->join();
        bench("soak_rss_after_first_MiB", rssFirstMib / 1024.0, "MiB");
        bench("soak_rss_growth_after_first_MiB", (rssMax - rssFirstMib) / 1024.0, "MiB");
        bench("soak_bytes_lost_or_moved", atA.intact && atB.intact ? 0 : 1, "runs");
        bench("soak_seconds", soakTimer.elapsed() / 1000.0, "s");
        first->SaveButt->click();
        second->SaveButt->click();
    }

    first->StopButton->click();
    second->StopButton->click();
    program.reset();
    return 0;
}
