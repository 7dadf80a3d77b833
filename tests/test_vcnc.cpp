// kescomm-vcnc, the virtual machine tool, driven from outside as a user's
// program would drive a control: over its pty, its control FIFO, its stdin
// and signals, reading the events it prints.
#include "devices/termios2_speed.h"
#include "serial/serial_port.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::waitUntil;
using testsupport::writeFile;

extern char **environ;

// Readable failure messages for Qt strings.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << l.join(", ").toStdString();
}

namespace
{

constexpr char DC1 = 0x11;
constexpr char DC3 = 0x13;

QByteArray sample(const char *name)
{
    const char *root = std::getenv("KESCOMM_TEST_SOURCE_DIR");
    const QString dir = root ? QString::fromLocal8Bit(root) : QStringLiteral(KESCOMM_SOURCE_DIR);
    const QByteArray bytes = readFile(dir + "/samples/" + name);
    EXPECT_FALSE(bytes.isEmpty()) << "missing sample " << name;
    return bytes;
}

// A G-code program of at least `size` bytes, "%" framed, CR LF lines.
QByteArray bigProgram(qsizetype size, int number)
{
    QByteArray out = "%\r\nO" + QByteArray::number(number) + " (LONG CONTOUR)\r\n";
    out.reserve(size + 64);
    for (int n = 10; out.size() < size; n += 10)
        out += "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 997) + ".125 Y-" +
               QByteArray::number(n % 311) + ".5 F1200.\r\n";
    out += "M30\r\n%\r\n";
    return out;
}

// One kescomm-vcnc process in a temporary folder of its own: programs in
// programs/, the line as ./line, commands through ./control and its stdin,
// events in events.log.
class Vcnc
{
public:
    // `prepare` may put files into the programs folder before the start.
    explicit Vcnc(std::vector<std::string> extra = {},
                  const std::function<void(const QString &)> &prepare = {})
    {
        if (prepare) {
            QDir().mkpath(programsDir());
            prepare(programsDir());
        }
        std::vector<std::string> args = {KESCOMM_VCNC_PATH,
                                         "--link",
                                         linkPath().toStdString(),
                                         "--dir",
                                         programsDir().toStdString(),
                                         "--control",
                                         controlPath().toStdString(),
                                         "--name",
                                         "testmill"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int stdinPipe[2];
        if (::pipe2(stdinPipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        stdin_ = stdinPipe[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], STDIN_FILENO);
        const std::string log = logPath().toStdString();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(stdinPipe[0]);
        if (rc != 0)
            throw std::runtime_error("cannot start " + args[0]);
    }

    ~Vcnc()
    {
        if (line_ >= 0)
            ::close(line_);
        if (stdin_ >= 0)
            ::close(stdin_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    QString programsDir() const { return dir_.filePath("programs"); }
    QString linkPath() const { return dir_.filePath("line"); }
    QString controlPath() const { return dir_.filePath("control"); }
    QString logPath() const { return dir_.filePath("events.log"); }
    pid_t pid() const { return pid_; }

    QString events() const { return QString::fromLatin1(readFile(logPath())); }
    bool sawEvent(const QString &text) const { return events().contains(text); }

    // Waits until the machine is up, then opens its line raw at 115200 baud
    // (as the serial port does), with the kernel's IXON on when asked.
    bool openLine(bool kernelIxon = false)
    {
        if (!waitUntil([&] { return sawEvent("ready:") && QFileInfo::exists(linkPath()); }))
            return false;
        line_ = ::open(linkPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (line_ < 0)
            return false;
        termios t{};
        ::tcgetattr(line_, &t);
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&t, B115200);
        ::cfsetospeed(&t, B115200);
        if (kernelIxon)
            t.c_iflag |= IXON;
        return ::tcsetattr(line_, TCSANOW, &t) == 0;
    }
    int line() const { return line_; }

    void command(const QByteArray &text, bool viaStdin = false)
    {
        const QByteArray l = text + "\n";
        if (viaStdin) {
            ASSERT_EQ(::write(stdin_, l.constData(), size_t(l.size())), l.size());
            return;
        }
        QFile fifo(controlPath());
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        ASSERT_EQ(fifo.write(l), l.size());
    }

    bool writeAll(const QByteArray &bytes)
    {
        qsizetype off = 0;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (off < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::write(line_, bytes.constData() + off, size_t(bytes.size() - off));
            if (n > 0) {
                off += n;
            } else {
                pollfd p{line_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
        return off == bytes.size();
    }

    // Reads the line until `count` bytes have come or the deadline passes.
    QByteArray readLine(qsizetype count, std::chrono::milliseconds timeout = 10s)
    {
        QByteArray got;
        char buf[4096];
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{line_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const size_t want = size_t(std::min<qsizetype>(sizeof buf, count - got.size()));
                const ssize_t n = ::read(line_, buf, want);
                if (n > 0)
                    got.append(buf, n);
            }
        }
        return got;
    }

    // Waits for the n-th "stored" event; the file is in place before it.
    bool waitStored(int n, std::chrono::milliseconds timeout = 10s) const
    {
        return waitUntil([&] { return events().count("testmill: stored ") >= n; }, timeout);
    }

    QStringList stored() const
    {
        return QDir(programsDir()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    QByteArray storedFile(const QString &name) const
    {
        return readFile(programsDir() + "/" + name);
    }

    // SIGTERM, then the exit status once it has ended (-1 if it did not).
    int terminate()
    {
        ::kill(pid_, SIGTERM);
        return waitForExit();
    }

    int waitForExit()
    {
        int status = 0;
        const bool ended =
            waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10s);
        if (!ended)
            return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    QTemporaryDir dir_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int stdin_ = -1;
    int line_ = -1;
};

// Writes `bytes` to the line from a thread of its own, as a serial port's
// writer would, until done or told to stop.
class LineWriter
{
public:
    LineWriter(int fd, QByteArray bytes) : bytes_(std::move(bytes))
    {
        thread_ = std::thread([this, fd] {
            qsizetype off = 0;
            while (off < bytes_.size() && !stop_) {
                const size_t chunk = size_t(std::min<qsizetype>(512, bytes_.size() - off));
                const ssize_t n = ::write(fd, bytes_.constData() + off, chunk);
                if (n > 0) {
                    off += n;
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    break;
                // Held by the kernel's flow control or a full pty: wait for room.
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
            written_ = off;
        });
    }
    ~LineWriter() { finish(); }
    void finish()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return written_ == bytes_.size(); }

private:
    QByteArray bytes_;
    std::atomic<bool> stop_{false};
    std::atomic<qsizetype> written_{-1};
    std::thread thread_;
};

} // namespace

TEST(Vcnc, StoresEachProgramFromPercentToPercentUnderItsName)
{
    const QByteArray mill = sample("bracket.fnc");
    const QByteArray lathe = sample("shaft.fnl");
    Vcnc vcnc;
    ASSERT_TRUE(vcnc.openLine());
    // Tape leader and blank lines before, between and after the programs.
    ASSERT_TRUE(vcnc.writeAll(QByteArray("\0\0\0\r\n", 5) + mill + "\r\n\r\n" + lathe + "\r\n"));

    ASSERT_TRUE(vcnc.waitStored(2)) << vcnc.events().toStdString();
    EXPECT_EQ(vcnc.stored(), QStringList({"0001-O1000.nc", "0002-O2000.nc"}));
    EXPECT_EQ(vcnc.storedFile("0001-O1000.nc"), mill);
    EXPECT_EQ(vcnc.storedFile("0002-O2000.nc"), lathe);
    EXPECT_TRUE(vcnc.sawEvent("stored 0001-O1000.nc (" + QString::number(mill.size()) + " bytes"));
    EXPECT_EQ(vcnc.terminate(), 0);
}

TEST(Vcnc, SequenceContinuesAfterFilesAlreadyInTheFolder)
{
    const QByteArray mill = sample("bracket.fnc");
    Vcnc vcnc({}, [&](const QString &dir) {
        writeFile(dir + "/0007-O1000.nc", "%\r\nO1000\r\n%\r\n");
        writeFile(dir + "/notes.txt", "kept as it is");
    });
    ASSERT_TRUE(vcnc.openLine());
    ASSERT_TRUE(vcnc.writeAll(mill));
    ASSERT_TRUE(vcnc.waitStored(1));
    EXPECT_EQ(vcnc.storedFile("0008-O1000.nc"), mill);
    EXPECT_EQ(vcnc.storedFile("0007-O1000.nc"), "%\r\nO1000\r\n%\r\n");
    EXPECT_EQ(vcnc.storedFile("notes.txt"), "kept as it is");
}

TEST(Vcnc, QuietGapEndsAProgramWithoutClosingPercent)
{
    struct Case {
        QByteArray sent;
        QByteArray stored;
        const char *name;
    };
    const Case cases[] = {
        {"\r\n%\r\nO3000\r\nG00 X10.\r\n", "%\r\nO3000\r\nG00 X10.\r\n", "0001-O3000.nc"},
        {QByteArray(2, '\0') + "O4000\r\nG01 X1. F100.\r\n", "O4000\r\nG01 X1. F100.\r\n",
         "0001-O4000.nc"},
        {"%\nBEGIN PGM PLATE MM\nL X+10 R0 FMAX\n", "%\nBEGIN PGM PLATE MM\nL X+10 R0 FMAX\n",
         "0001-PLATE.nc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vcnc vcnc({"--gap", "0.3"});
        ASSERT_TRUE(vcnc.openLine());
        ASSERT_TRUE(vcnc.writeAll(c.sent));
        ASSERT_TRUE(vcnc.waitStored(1)) << vcnc.events().toStdString();
        EXPECT_EQ(vcnc.stored().first(), c.name);
        EXPECT_EQ(vcnc.storedFile(vcnc.stored().first()), c.stored);
        EXPECT_TRUE(vcnc.sawEvent("ended by quiet gap"));
    }
}

TEST(Vcnc, ProgramBeingReceivedIsStoredAtShutdownAndTheLinkRemoved)
{
    // At memory speed the one write arrives in one piece; machining one
    // character a second leaves nearly all of it in the buffer at shutdown.
    Vcnc vcnc({"--baud", "0", "--rate", "1"});
    ASSERT_TRUE(vcnc.openLine());
    ASSERT_TRUE(vcnc.writeAll("%\r\nO5000\r\nG00 X1.\r\n"));
    ASSERT_TRUE(waitUntil([&] { return vcnc.sawEvent("program started"); }));
    EXPECT_EQ(vcnc.terminate(), 0);
    EXPECT_EQ(vcnc.stored(), QStringList({"0001-O5000.nc"}));
    EXPECT_EQ(vcnc.storedFile("0001-O5000.nc"), "%\r\nO5000\r\nG00 X1.\r\n");
    EXPECT_TRUE(vcnc.sawEvent("ended by shutdown"));
    EXPECT_TRUE(vcnc.sawEvent("stopped"));
    EXPECT_FALSE(QFileInfo(vcnc.linkPath()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(vcnc.controlPath()));
}

// The machine takes 3 MB/s out of a 4 KiB buffer while the line carries
// 4 MB/s: only XON/XOFF keeps the buffer from overflowing.
TEST(Vcnc, XonXoffPacesTenMegabytesIntoAFourKilobyteBuffer)
{
    const QByteArray program = bigProgram(10 * 1024 * 1024, 9000);
    Vcnc vcnc({"--buffer", "4096", "--baud", "40000000", "--rate", "3000000"});
    ASSERT_TRUE(vcnc.openLine(/*kernelIxon=*/true));
    LineWriter writer(vcnc.line(), program);

    ASSERT_TRUE(vcnc.waitStored(1, 90s)) << vcnc.events().right(2000).toStdString();
    writer.finish();
    EXPECT_TRUE(writer.done());
    const QByteArray stored = vcnc.storedFile(vcnc.stored().first());
    EXPECT_EQ(stored.size(), program.size());
    EXPECT_TRUE(stored == program);
    const QString events = vcnc.events();
    EXPECT_GT(events.count("XOFF sent"), 100);
    EXPECT_FALSE(events.contains("overflow")) << events.right(2000).toStdString();
    EXPECT_FALSE(events.contains("LOST"));
}

// The same line without the sender honouring XOFF: the pacing above is what
// kept the program whole, and the machine says what it lost.
TEST(Vcnc, SenderIgnoringXoffLosesInputAndIsTold)
{
    const QByteArray program = bigProgram(512 * 1024, 9001);
    Vcnc vcnc({"--buffer", "4096", "--baud", "40000000", "--rate", "3000000", "--gap", "0.5"});
    ASSERT_TRUE(vcnc.openLine(/*kernelIxon=*/false));
    LineWriter writer(vcnc.line(), program);

    ASSERT_TRUE(vcnc.waitStored(1, 60s)) << vcnc.events().right(2000).toStdString();
    const QString events = vcnc.events();
    EXPECT_TRUE(events.contains("buffer overflow: input lost"));
    const QRegularExpressionMatch lost =
        QRegularExpression(R"(stored \S+ \((\d+) bytes.*, (\d+) bytes LOST)").match(events);
    ASSERT_TRUE(lost.hasMatch()) << events.right(2000).toStdString();
    const qsizetype storedSize = vcnc.storedFile(vcnc.stored().first()).size();
    EXPECT_EQ(lost.captured(1).toLongLong(), storedSize);
    EXPECT_GT(lost.captured(2).toLongLong(), 0);
    EXPECT_LT(storedSize, program.size());
}

TEST(Vcnc, SendsAStoredProgramBackOnRequest)
{
    const QByteArray mill = sample("bracket.fnc");
    const QByteArray lathe = sample("shaft.fnl");
    enum class Way { Fifo, Stdin, Signal };
    struct Case {
        Way way;
        QByteArray request;
        QByteArray expected;
    };
    const Case cases[] = {
        {Way::Fifo, "send O1000", mill},
        {Way::Fifo, "send 1", mill},
        {Way::Stdin, "send 0002-O2000.nc", lathe},
        {Way::Stdin, "send", lathe}, // the newest
        {Way::Signal, {}, lathe},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request.isEmpty() ? "SIGUSR1" : c.request.constData());
        Vcnc vcnc({}, [&](const QString &dir) {
            writeFile(dir + "/0001-O1000.nc", mill);
            writeFile(dir + "/0002-O2000.nc", lathe);
        });
        ASSERT_TRUE(vcnc.openLine());
        if (c.way == Way::Signal)
            ::kill(vcnc.pid(), SIGUSR1);
        else
            vcnc.command(c.request, c.way == Way::Stdin);
        EXPECT_EQ(vcnc.readLine(c.expected.size()), c.expected);
        EXPECT_TRUE(waitUntil([&] { return vcnc.sawEvent("sent "); }));
    }
}

TEST(Vcnc, RequestsThatMatchNothingAreToldAndSendNothing)
{
    const QByteArray mill = sample("bracket.fnc");
    Vcnc vcnc({}, [&](const QString &dir) { writeFile(dir + "/0001-O1000.nc", mill); });
    ASSERT_TRUE(vcnc.openLine());
    vcnc.command("send O4711");
    vcnc.command("send 99");
    vcnc.command("frobnicate");
    vcnc.command("send O1000");
    // Commands run in order: what comes first on the line is the one match.
    EXPECT_EQ(vcnc.readLine(mill.size()), mill);
    EXPECT_TRUE(vcnc.sawEvent("no program matches 'O4711'"));
    EXPECT_TRUE(vcnc.sawEvent("no program matches '99'"));
    EXPECT_TRUE(vcnc.sawEvent("unknown command 'frobnicate'"));
}

TEST(Vcnc, EmptyFolderHasNothingToSend)
{
    Vcnc vcnc;
    ASSERT_TRUE(vcnc.openLine());
    ::kill(vcnc.pid(), SIGUSR1);
    EXPECT_TRUE(waitUntil([&] { return vcnc.sawEvent("no stored program to send"); }));
}

TEST(Vcnc, PeerXoffHoldsSendingAndXonResumesIt)
{
    const QByteArray program = bigProgram(200 * 1024, 9100);
    // 200 KiB at 200 kB/s: the send lasts about a second.
    Vcnc vcnc({"--baud", "2000000"},
              [&](const QString &dir) { writeFile(dir + "/0001-O9100.nc", program); });
    ASSERT_TRUE(vcnc.openLine());
    vcnc.command("send");
    QByteArray got = vcnc.readLine(10 * 1024);
    ASSERT_EQ(got.size(), 10 * 1024);
    ASSERT_EQ(::write(vcnc.line(), &DC3, 1), 1);

    const QRegularExpression heldAt(R"(XOFF received: sending held after (\d+) bytes)");
    ASSERT_TRUE(waitUntil([&] { return heldAt.match(vcnc.events()).hasMatch(); }));
    const qsizetype held = heldAt.match(vcnc.events()).captured(1).toLongLong();
    ASSERT_LT(held, program.size());
    got += vcnc.readLine(held - got.size());
    EXPECT_EQ(got.size(), held);
    // Still held: the machine's own count has not moved on.
    vcnc.command("status");
    ASSERT_TRUE(waitUntil([&] { return vcnc.sawEvent("status:"); }));
    EXPECT_TRUE(vcnc.sawEvent(QString("sending %1 of %2 bytes").arg(held).arg(program.size())))
        << vcnc.events().toStdString();

    ASSERT_EQ(::write(vcnc.line(), &DC1, 1), 1);
    got += vcnc.readLine(program.size() - got.size());
    EXPECT_EQ(got.size(), program.size());
    EXPECT_TRUE(got == program);
    EXPECT_TRUE(waitUntil([&] { return vcnc.sawEvent("sent 0001-O9100.nc"); }));
}

TEST(Vcnc, FollowsTheLineSpeedTheOtherSideSets)
{
    struct Case {
        speed_t speed;
        bool twoStopBits;
        const char *event;
    };
    const Case cases[] = {
        {B19200, false, "line speed 19200 baud, 10 bits per character (1920 chars/s)"},
        {B57600, true, "line speed 57600 baud, 11 bits per character"},
    };
    Vcnc vcnc;
    ASSERT_TRUE(vcnc.openLine());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        termios t{};
        ASSERT_EQ(::tcgetattr(vcnc.line(), &t), 0);
        ::cfsetispeed(&t, c.speed);
        ::cfsetospeed(&t, c.speed);
        if (c.twoStopBits)
            t.c_cflag |= CSTOPB;
        ASSERT_EQ(::tcsetattr(vcnc.line(), TCSANOW, &t), 0);
        EXPECT_TRUE(waitUntil([&] { return vcnc.sawEvent(c.event); }))
            << vcnc.events().toStdString();
    }
}

TEST(Vcnc, RefusesContradictoryOptions)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--buffer", "1"},
        {"--xoff", "2000", "--xon", "3000"},
        {"--buffer", "1024", "--xoff", "2048"},
        {"--baud", "fast"},
        {"--rate", "-5"},
        {"--no-such-option"},
    };
    for (const auto &extra : cases) {
        SCOPED_TRACE(extra.front());
        Vcnc vcnc(extra);
        EXPECT_EQ(vcnc.waitForExit(), 2);
        EXPECT_TRUE(vcnc.events().contains("kescomm-vcnc:"));
        EXPECT_FALSE(QFileInfo::exists(vcnc.linkPath()));
    }
}

// The program's own serial port at one end, the machine at the other: the
// port's exclusive open, its line settings (56000 baud needs termios2) and
// both directions work against the machine's pty as against a real line.
TEST(Vcnc, TalksToTheProgramsSerialPort)
{
    const QByteArray mill = sample("bracket.fnc");
    Vcnc vcnc;
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(vcnc.linkPath()); }));

    SerialPort port;
    port.setNewComport(vcnc.linkPath());
    port.setBaudRate(BaudRateChoice::Baud56000);
    port.setDataBits(DataBitsChoice::Bits8);
    port.setParity(ParityChoice::None);
    port.setStopBits(StopBitsChoice::One);
    QByteArray received;
    port.OnReceiveData = [&](const void *buffer, std::uint16_t length) {
        received.append(static_cast<const char *>(buffer), length);
    };
    ASSERT_TRUE(port.StartComm());
    EXPECT_TRUE(waitUntil([&] {
        return vcnc.sawEvent("line speed 56000 baud, 10 bits per character");
    })) << vcnc.events().toStdString();

    ASSERT_TRUE(port.WriteCommData(mill.constData(), std::uint16_t(mill.size())));
    ASSERT_TRUE(vcnc.waitStored(1)) << vcnc.events().toStdString();
    EXPECT_EQ(vcnc.storedFile("0001-O1000.nc"), mill);

    vcnc.command("send O1000");
    EXPECT_TRUE(waitUntil([&] { return received.size() >= mill.size(); }));
    EXPECT_EQ(received, mill);
    port.StopComm();
}

namespace
{

// The bytes that came after each XOFF, as the machine reports them when it
// sends the XON that follows.
std::vector<qsizetype> bytesAfterXoff(const QString &events)
{
    std::vector<qsizetype> counts;
    const QRegularExpression after(R"((\d+) bytes came after XOFF)");
    for (auto it = after.globalMatch(events); it.hasNext();)
        counts.push_back(it.next().captured(1).toLongLong());
    return counts;
}

// The program's port with its own XON/XOFF against the machine's pty.
struct SoftPort {
    SerialPort port;
    QByteArray received;

    explicit SoftPort(const QString &path, BaudRateChoice baud)
    {
        port.setNewComport(path);
        port.setBaudRate(baud);
        port.setDataBits(DataBitsChoice::Bits8);
        port.setSoftHandShaking(true);
        port.OnReceiveData = [this](const void *buffer, std::uint16_t length) {
            received.append(static_cast<const char *>(buffer), length);
        };
    }

    // Queues the whole program as a sender does: a bounded backlog, the
    // event loop running meanwhile.
    bool send(const QByteArray &program)
    {
        for (qsizetype off = 0; off < program.size(); off += 4096) {
            if (!waitUntil([&] { return port.PendingWriteBytes() < 256 * 1024; }, 60s))
                return false;
            const auto n = std::uint16_t(std::min<qsizetype>(4096, program.size() - off));
            if (!port.WriteCommData(program.constData() + off, n))
                return false;
        }
        return true;
    }
};

} // namespace

// The machine's small buffer fills several times over; each XOFF holds the
// port within a few characters' worth of line time and each XON resumes it.
TEST(Vcnc, ProgramsOwnXonXoffStopsWithinABoundAndResumes)
{
    const QByteArray program = bigProgram(12 * 1024, 9200);
    // 38400 baud carries 3840 chars/s; the machine takes 2000 from 512 bytes.
    Vcnc vcnc({"--buffer", "512", "--rate", "2000"});
    ASSERT_TRUE(waitUntil([&] { return vcnc.sawEvent("ready:"); }));
    SoftPort soft(vcnc.linkPath(), BaudRateChoice::Baud38400);
    ASSERT_TRUE(soft.port.StartComm());
    // The machine looks at the line's speed now and then; a line switches at
    // once, so the send waits until the machine runs at the new speed.
    ASSERT_TRUE(waitUntil([&] { return vcnc.sawEvent("line speed 38400 baud"); }));
    ASSERT_TRUE(soft.send(program));

    ASSERT_TRUE(vcnc.waitStored(1, 60s)) << vcnc.events().right(2000).toStdString();
    EXPECT_EQ(vcnc.storedFile(vcnc.stored().first()), program);
    const QString events = vcnc.events();
    EXPECT_FALSE(events.contains("overflow")) << events.right(2000).toStdString();
    const std::vector<qsizetype> after = bytesAfterXoff(events);
    ASSERT_GE(after.size(), 5u) << events.right(2000).toStdString();
    // Once its reader has seen a DC3 the port lets the device get at most
    // 16 bytes ahead of the wire at this speed, plus one write under way;
    // until then the line runs on. How long "until then" lasts is the
    // scheduling of two processes on the machine running the test, not a
    // property of the port: bench/soft_flow.cpp measures it
    // (softflow_pty_overshoot_38400). What the test holds the port to is
    // the difference the pacing makes: unpaced, the port's whole queue sits
    // in the pty (kilobytes) and all of it follows the XOFF; paced, what
    // follows stays within the machine's 512-byte buffer.
    for (qsizetype n : after)
        EXPECT_LT(n, 512) << events.right(2000).toStdString();

    // The machine's XOFF and XON reached the port as data too.
    EXPECT_TRUE(soft.received.contains(DC3));
    EXPECT_TRUE(soft.received.contains(DC1));
    soft.port.StopComm();
}

// A drip feed of a big mould program, paced by nothing but the port's own
// XON/XOFF. The line runs at 10 Mbaud (1,000,000 characters/s), set on the
// pty before the port opens (a rate outside the port's list keeps the
// line's speed), so the run takes seconds, not hours.
//
// The buffer must fill again and again whatever the machine running the
// suite is doing, so the machine takes 400,000 characters/s: the writer
// paces itself in writes of at most 256 bytes, and a busy machine that wakes
// it only every half millisecond still outruns that. After each XOFF the
// buffer gains at most the line's rate less the machining rate (600,000/s);
// the 16 KiB between the XOFF mark and the top hold 27 ms of that, which is
// the reader thread's wake-up time the test allows. At real line speeds
// that time is worth a character or two.
TEST(Vcnc, FourMegabytesDripFedThroughTheProgramsXonXoffArriveWhole)
{
    const QByteArray program = bigProgram(4 * 1024 * 1024, 9300);
    Vcnc vcnc({"--buffer", "20480", "--xoff", "4096", "--xon", "1024", "--rate", "400000"});
    ASSERT_TRUE(
        waitUntil([&] { return vcnc.sawEvent("ready:") && QFileInfo::exists(vcnc.linkPath()); }));
    {
        const int fd =
            ::open(vcnc.linkPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(kescomm_set_custom_speed(fd, 10000000), 0);
        ::close(fd);
    }
    SoftPort soft(vcnc.linkPath(), BaudRateChoice::Baud9600);
    soft.port.setBaudRateOrdinal(-1);
    ASSERT_TRUE(soft.port.StartComm());
    ASSERT_TRUE(waitUntil([&] { return vcnc.sawEvent("line speed 10000000 baud"); }))
        << vcnc.events().right(2000).toStdString();
    ASSERT_TRUE(soft.send(program));

    ASSERT_TRUE(vcnc.waitStored(1, 100s)) << vcnc.events().right(2000).toStdString();
    const QByteArray stored = vcnc.storedFile(vcnc.stored().first());
    EXPECT_EQ(stored.size(), program.size());
    EXPECT_TRUE(stored == program);
    const QString events = vcnc.events();
    // The buffer filled again and again: the handshake, not the rates, kept
    // it from overflowing.
    EXPECT_GT(events.count("XOFF sent"), 10);
    EXPECT_FALSE(events.contains("overflow")) << events.right(2000).toStdString();
    EXPECT_FALSE(events.contains("LOST"));
    soft.port.StopComm();
}
