// Sending a program to a pty and receiving one from it, through the real
// main window (offscreen), with a plain reader and writer on the same pty as
// the reference in the same run.
//
//   transfer_raw_pty_write_rate    reference: 64 KiB writes straight to the
//                                  pty's line, read on the far side
//   transfer_send_rate             a 100 MB program sent whole (Send), from
//                                  the click until the far side has it all
//   transfer_send_ratio            send rate / reference, in percent
//   transfer_send_peak_over_document  peak resident memory during the send
//                                  above what the process held with the
//                                  program loaded
//   transfer_receive_rate_1mb      1 MB of program lines received into a new
//                                  "RS232 Receive" window, first byte
//                                  written until the last line is in
//                                  (median of five)
//   transfer_receive_rate_10mb     the same with 10 MB
//   transfer_receive_time_ratio    time for 10 MB / time for 1 MB, in
//                                  hundredths (1000 = linear)
//
// bench_transfer send | receive runs one half only (for profiling).
#include "devices/serial_port_list.h"
#include "doubles/scripted_dialogs.h"
#include "editor/editor_window.h"
#include "serial/serial_port.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "support/named.h"
#include "support/pty_pair.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::named;

using Clock = std::chrono::steady_clock;
using testsupport::PtyPair;

namespace
{

void report(const char *name, double value, const char *unit)
{
    std::printf("BENCH %s %.0f %s\n", name, value, unit);
    std::fflush(stdout);
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A field of /proc/self/status in kB.
long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').front().toLong();
    }
    return -1;
}

// Lets the peak resident size start again from the current one.
void resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Program text with CR line ends (the editor's model), `bytes` long or a
// little more, every line ending in CR.
QByteArray programLines(qsizetype bytes, const char *lineEnd)
{
    QByteArray text;
    text.reserve(bytes + 64);
    for (int i = 0; text.size() < bytes; ++i) {
        text += 'N' + QByteArray::number(i).rightJustified(7, '0') + " G01 X" +
                QByteArray::number(i % 1000) + ".250 Y-" + QByteArray::number(i % 317) + ".5 F800" +
                lineEnd;
    }
    return text;
}

// Reads the far side until `total` bytes have come; counts them.
std::thread drain(PtyPair &pty, qsizetype total, std::atomic<qsizetype> &got)
{
    return std::thread([&pty, total, &got] {
        std::vector<char> buffer(1 << 16);
        while (got.load() < total) {
            const ssize_t n = ::read(pty.peerFd(), buffer.data(), buffer.size());
            if (n > 0) {
                got.fetch_add(n);
                continue;
            }
            pollfd p{pty.peerFd(), POLLIN, 0};
            ::poll(&p, 1, 100);
        }
    });
}

// Writes `bytes` to the far side from a thread of its own.
std::thread feed(PtyPair &pty, const QByteArray &bytes)
{
    return std::thread([&pty, &bytes] { pty.writePeer(bytes, std::chrono::minutes(5)); });
}

void runEventsUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double rawWriteRate(PtyPair &pty, qsizetype total)
{
    const int line = ::open(pty.portName().toLocal8Bit().constData(), O_WRONLY | O_NOCTTY);
    std::atomic<qsizetype> got{0};
    const QByteArray chunk(1 << 16, 'x');
    const auto t0 = Clock::now();
    std::thread reader = drain(pty, total, got);
    for (qsizetype sent = 0; sent < total;) {
        const ssize_t n = ::write(line, chunk.constData(), std::min(chunk.size(), total - sent));
        if (n > 0)
            sent += n;
    }
    reader.join();
    const double s = seconds(Clock::now() - t0);
    ::close(line);
    return total / s;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    Application::SetTitle();
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    PtyPair pty;
    {
        QFile ini(dir.filePath(QStringLiteral("kescomm.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[SERIAL PORTS]\nmachine=" + pty.portName().toLocal8Bit() + "\n");
    }
    SerialPortList::setSystemFolders(dir.filePath(QStringLiteral("no-sys")),
                                     dir.filePath(QStringLiteral("no-dev")));
    ScriptedDialogs dialogs;
    auto program = std::make_unique<Application>(QStringLiteral("kescomm"));
    MainWindow *form = program->mainForm();
    form->show();
    QCoreApplication::processEvents();

    const QStringList parts = QCoreApplication::arguments().mid(1);
    const bool sendPart = parts.isEmpty() || parts.contains(QStringLiteral("send"));
    const bool receivePart = parts.isEmpty() || parts.contains(QStringLiteral("receive"));

    // Send: 100 MB, loaded from a file as a user opens it.
    if (sendPart) {
        const QByteArray fileText = programLines(100 << 20, "\r\n");
        const qsizetype wireBytes = fileText.size() + 2; // the empty last line
        const double reference = rawWriteRate(pty, wireBytes);
        report("transfer_raw_pty_write_rate", reference, "bytes/s");
        {
            QFile file(dir.filePath(QStringLiteral("big.fnc")));
            file.open(QIODevice::WriteOnly);
            file.write(fileText);
        }
        EditorWindow *source =
            form->documents().CreateMDIChild(dir.filePath(QStringLiteral("big.fnc")));
        QCoreApplication::processEvents();
        const long loadedKb = statusKb("VmRSS");
        resetPeakRss();
        std::atomic<qsizetype> got{0};
        const auto t0 = Clock::now();
        std::thread reader = drain(pty, wireBytes, got);
        named<QPushButton>(form, "SendButt")->click();
        runEventsUntil([&] { return got.load() >= wireBytes; });
        const double sendSeconds = seconds(Clock::now() - t0);
        reader.join();
        const long peakKb = statusKb("VmHWM");
        report("transfer_send_rate", wireBytes / sendSeconds, "bytes/s");
        report("transfer_send_ratio", 100.0 * wireBytes / sendSeconds / reference, "percent");
        report("transfer_send_peak_over_document", (peakKb - loadedKb) * 1024.0, "bytes");
        source->close();
        QCoreApplication::processEvents();
    }

    // Receive: into a new "RS232 Receive" window each time; five rounds of
    // 1 MB then 10 MB, so both sizes see the same load on the machine, and
    // the median time of each size.
    std::vector<double> receiveTimes[2];
    const qsizetype sizes[2] = {1 << 20, 10 << 20};
    const QByteArray wires[2] = {receivePart ? programLines(sizes[0], "\r\n") : QByteArray(),
                                 receivePart ? programLines(sizes[1], "\r\n") : QByteArray()};
    for (int run = 0; receivePart && run < 5; ++run) {
        for (int i = 0; i < 2; ++i) {
            const QByteArray &wire = wires[i];
            const qsizetype chars = wire.size() - 2 * wire.count('\r');
            dialogs.answers = {DialogAnswer::No};
            named<QPushButton>(form, "ReceiveButt")->click();
            EditorWindow *target = nullptr;
            for (QMdiSubWindow *child :
                 named<QMdiArea>(form, "ClientArea")->subWindowList(QMdiArea::CreationOrder)) {
                if (auto *editor = qobject_cast<EditorWindow *>(child))
                    target = editor;
            }
            const auto start = Clock::now();
            std::thread writer = feed(pty, wire);
            runEventsUntil([&] { return target->NumberOfChars() >= chars; });
            const double took = seconds(Clock::now() - start);
            writer.join();
            receiveTimes[i].push_back(took);
            target->close();
            QCoreApplication::processEvents();
        }
    }
    double receiveTime[2] = {};
    for (int i = 0; receivePart && i < 2; ++i) {
        std::sort(receiveTimes[i].begin(), receiveTimes[i].end());
        receiveTime[i] = receiveTimes[i][receiveTimes[i].size() / 2];
    }
    if (receivePart) {
        report("transfer_receive_rate_1mb", wires[0].size() / receiveTime[0], "bytes/s");
        report("transfer_receive_rate_10mb", wires[1].size() / receiveTime[1], "bytes/s");
    }
    if (receivePart)
        report("transfer_receive_time_ratio", 100.0 * receiveTime[1] / receiveTime[0],
               "hundredths");

    form->close();
    program.reset();
    return 0;
}
