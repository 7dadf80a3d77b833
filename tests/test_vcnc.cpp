// kescomm-vcnc, the virtual machine tool, driven from outside as a user's
// program would drive a control: over its pty, its command FIFO, its stdin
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
#include <QTime>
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
// programs/, the line as ./line, commands through ./commands and its stdin,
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
                                         "--commands",
                                         commandsPath().toStdString(),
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
    QString commandsPath() const { return dir_.filePath("commands"); }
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
        QFile fifo(commandsPath());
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

    // Asks for the status until a reply satisfies `ok`, one request at a
    // time; returns that reply (empty if none did by the deadline).
    QString statusUntil(const std::function<bool(const QString &)> &ok,
                        std::chrono::milliseconds timeout = 10s)
    {
        QString reply;
        qsizetype asked = events().count("testmill: status:");
        waitUntil(
            [&] {
                const QStringList lines = events().split('\n');
                qsizetype replies = 0;
                for (const QString &l : lines)
                    if (l.contains("testmill: status:")) {
                        ++replies;
                        reply = l;
                    }
                if (replies == asked && !reply.isEmpty() && ok(reply))
                    return true;
                if (replies == asked) {
                    command("status");
                    ++asked;
                }
                return false;
            },
            timeout);
        return ok(reply) ? reply : QString();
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
    EXPECT_FALSE(QFileInfo::exists(vcnc.commandsPath()));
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

TEST(Vcnc, CommandsThatComeWhileSendingWaitTheirTurn)
{
    const QByteArray mill = sample("bracket.fnc");
    const QByteArray lathe = sample("shaft.fnl");
    Vcnc vcnc({"--baud", "9600"}, [&](const QString &dir) {
        writeFile(dir + "/0001-O1000.nc", mill);
        writeFile(dir + "/0002-O2000.nc", lathe);
    });
    ASSERT_TRUE(vcnc.openLine());
    // A script's second tape comes while the first still goes: it follows
    // it whole, and one that matches nothing does not hold up the next.
    vcnc.command("send O1000");
    vcnc.command("send O4711");
    vcnc.command("send O2000");
    EXPECT_EQ(vcnc.readLine(mill.size() + lathe.size()), mill + lathe);
    EXPECT_TRUE(waitUntil([&] { return vcnc.sawEvent("sent 0002-O2000.nc"); }));
    EXPECT_TRUE(vcnc.sawEvent("waiting: 'send O2000'")) << vcnc.events().toStdString();
    EXPECT_TRUE(vcnc.sawEvent("no program matches 'O4711'"));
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

namespace
{

// What a machine stored, in file name order.
using StoredFiles = std::vector<std::pair<QString, QByteArray>>;

QByteArray nuls(int count)
{
    return QByteArray(count, '\0');
}

} // namespace

// Each control read in the way its manual describes, the framer's wire
// vectors among them: what it keeps of the bytes on the line, and what it
// refuses or ignores.
TEST(VcncControls, ReadEachFamilysFramingAndStoreWhatTheControlKeeps)
{
    struct Case {
        const char *control;
        QByteArray sent;
        StoredFiles stored;
        const char *event;
    };
    const Case cases[] = {
        {"generic",
         "O0001\r\nG0X0\r\nM30\r\n\r\n",
         {{"0001-O0001.nc", "O0001\r\nG0X0\r\nM30\r\n\r\n"}},
         "ended by quiet gap"},
        {"fanuc",
         "%\nO0001\nG0X0\nM30\n%",
         {{"0001-O0001.nc", "O0001\nG0X0\nM30\n"}},
         "ended by closing %"},
        // Text before the first "%" and after it on its line is not read;
        // with parameter NCR off every block ends LF CR CR.
        {"fanuc",
         "REWIND O9\n" + nuls(3) + "% HEADER\n\r\rO0001\n\r\rG0X0\n\r\rM30\n\r\r%",
         {{"0001-O0001.nc", "O0001\nG0X0\nM30\n"}},
         "ignored 8 characters before the first %"},
        // Another Fanuc's punch: DC2 and DC4 are not program text.
        {"fanuc",
         "\x12%\r\nO0001\r\nG0X0\r\nM30\r\n%\x14",
         {{"0001-O0001.nc", "O0001\nG0X0\nM30\n"}},
         "ended by closing %"},
        {"haas",
         "%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n",
         {{"0001-O0001.nc", "O0001\r\nG0X0\r\nM30\r\n"}},
         "ended by closing %"},
        {"haas",
         "%\nO0001\nM30\n%\n\n%\rO0002\rM30\r%\r",
         {{"0001-O0001.nc", "O0001\r\nM30\r\n"}, {"0002-O0002.nc", "O0002\r\nM30\r\n"}},
         "ended by closing %"},
        {"heidenhain",
         "O0001\r\nG0X0\r\nM30\r\n\x03",
         {{"0001-O0001.nc", "O0001\r\nG0X0\r\nM30\r\n"}},
         "ended by ETX"},
        {"heidenhain",
         nuls(50) + "0 BEGIN PGM 1 MM\r\n1 L X+0 R0 FMAX\r\n2 END PGM 1 MM\r\n\x03\x04",
         {{"0001-1.nc", "0 BEGIN PGM 1 MM\r\n1 L X+0 R0 FMAX\r\n2 END PGM 1 MM\r\n"}},
         "ended by ETX"},
        // An ISO program: its "%" lines are text, ETX alone ends it.
        {"heidenhain",
         "%1 G71 *\nN10 G00 X0 *\nN99999999 %1 G71 *\n\x03",
         {{"0001-program.nc", "%1 G71 *\r\nN10 G00 X0 *\r\nN99999999 %1 G71 *\r\n"}},
         "ended by ETX"},
        // The tape format's CR is dropped; the quiet line ends it.
        {"siemens",
         "%_N_SHAFT123_MPF\r\n;$PATH=/_N_WKS_DIR/_N_SPIGOT_WPD\r\nG0X0\r\nM30\r\n",
         {{"0001-SHAFT123.nc", "%_N_SHAFT123_MPF\n;$PATH=/_N_WKS_DIR/_N_SPIGOT_WPD\nG0X0\nM30\n"}},
         "ended by quiet gap"},
        {"siemens",
         "O0001\nG0X0\nM30\n%_N_PLATE_MPF\nG0X0\nM30\n\x1a",
         {{"0001-PLATE.nc", "%_N_PLATE_MPF\nG0X0\nM30\n"}},
         "refused: the first line must be %_N_<NAME>_MPF, not 'O0001'"},
        {"siemens",
         "%_N_A_MPF\nG0X0\nM30\n%B_SPF\nM17\n",
         {{"0001-A.nc", "%_N_A_MPF\nG0X0\nM30\n"}, {"0002-B.nc", "%B_SPF\nM17\n"}},
         "ended by the next name line"},
        {"okuma",
         "$O1.MIN%\r\nO1\r\nM02\r\n%\r\n$O2.MIN%\nO2\nM02\n%%\r\n",
         {{"0001-O1.nc", "$O1.MIN%\r\nO1\r\nM02\r\n%\r\n$O2.MIN%\r\nO2\r\nM02\r\n%%\r\n"}},
         "ended by %%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.control) + ": " + c.sent.toStdString());
        Vcnc vcnc({"--control", c.control, "--gap", "0.3"});
        ASSERT_TRUE(vcnc.openLine());
        ASSERT_TRUE(vcnc.writeAll(c.sent));
        ASSERT_TRUE(vcnc.waitStored(int(c.stored.size()))) << vcnc.events().toStdString();
        EXPECT_TRUE(vcnc.sawEvent(c.event)) << vcnc.events().toStdString();
        StoredFiles got;
        for (const QString &name : vcnc.stored())
            got.emplace_back(name, vcnc.storedFile(name));
        EXPECT_EQ(got, c.stored);
    }
}

namespace
{

// The machine's clock at an event line ("12:34:56.789 testmill: ...").
QTime stampOf(const QString &line)
{
    return QTime::fromString(line.left(12), "HH:mm:ss.zzz");
}

} // namespace

// A control that waits for its end mark is not ended by a quiet line: a
// program cut short is still being read long after the quiet gap, and is
// kept at shutdown with a note of what was missing.
TEST(VcncControls, ProgramWithoutItsEndMarkOutlastsTheQuietGap)
{
    Vcnc vcnc({"--control", "heidenhain", "--gap", "0.2"});
    ASSERT_TRUE(vcnc.openLine());
    const QByteArray head = "BEGIN PGM 7 MM\r\nL X+0\r\n";
    const QByteArray tail = "END PGM 7 MM\r\n";
    ASSERT_TRUE(vcnc.writeAll(head));
    ASSERT_TRUE(waitUntil([&] { return vcnc.sawEvent("program started"); }));
    QTime started;
    for (const QString &l : vcnc.events().split('\n'))
        if (l.contains("program started"))
            started = stampOf(l);
    ASSERT_TRUE(started.isValid());
    // Five quiet gaps later by the machine's own clock.
    const QString status = vcnc.statusUntil([&](const QString &l) {
        const int ms = started.msecsTo(stampOf(l));
        return ms >= 1000 || ms < -12 * 3600 * 1000; // or past midnight
    });
    ASSERT_FALSE(status.isEmpty()) << vcnc.events().toStdString();
    EXPECT_TRUE(status.contains(QString("in a program (%1 bytes)").arg(head.size())))
        << status.toStdString();
    EXPECT_TRUE(vcnc.stored().isEmpty());

    ASSERT_TRUE(vcnc.writeAll(tail));
    const QString all = QString("(%1 bytes)").arg(head.size() + tail.size());
    ASSERT_FALSE(vcnc.statusUntil([&](const QString &l) { return l.contains(all); }).isEmpty());
    EXPECT_EQ(vcnc.terminate(), 0);
    EXPECT_EQ(vcnc.stored(), QStringList({"0001-7.nc"}));
    EXPECT_EQ(vcnc.storedFile("0001-7.nc"), head + tail);
    EXPECT_TRUE(vcnc.sawEvent("ended by shutdown before ETX")) << vcnc.events().toStdString();
}

// A Fanuc holds the sender to its DC3: up to 10 characters after it are
// taken, one more is alarm 087, which drops the program and stops all
// reading until reset.
TEST(VcncControls, FanucAlarmsWhenMoreThanTenCharactersFollowItsDc3)
{
    // 40 bytes in one write: DC3 goes out at the 32nd, and the rest of
    // that write was on the line before it.
    const QByteArray head = "%\nO0001\nG01X1.Y1.\nG01X2.Y2.\nG01X3.Y333.\n";
    ASSERT_EQ(head.size(), 40);
    struct Case {
        QByteArray afterDc3;
        const char *rate; // slow enough that no DC1 comes before them
        bool alarm;
    };
    const Case cases[] = {
        {"G01X4.Y4.\n", "50", false},
        {"G01X4.Y44.\n", "4", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.afterDc3.size());
        Vcnc vcnc({"--control", "fanuc", "--baud", "0", "--buffer", "64", "--xoff", "32", "--xon",
                   "8", "--rate", c.rate});
        ASSERT_TRUE(vcnc.openLine());
        ASSERT_TRUE(vcnc.writeAll(head));
        ASSERT_EQ(vcnc.readLine(1), QByteArray(1, DC3));
        ASSERT_TRUE(vcnc.writeAll(c.afterDc3));
        if (!c.alarm) {
            ASSERT_EQ(vcnc.readLine(1), QByteArray(1, DC1));
            ASSERT_TRUE(vcnc.writeAll("M30\n%"));
            ASSERT_TRUE(vcnc.waitStored(1)) << vcnc.events().toStdString();
            EXPECT_EQ(vcnc.storedFile("0001-O0001.nc"), head.mid(2) + c.afterDc3 + "M30\n");
            EXPECT_FALSE(vcnc.sawEvent("ALARM"));
            continue;
        }
        ASSERT_TRUE(waitUntil([&] {
            return vcnc.sawEvent("ALARM 087: 11 characters came after DC3 (at most 10)");
        })) << vcnc.events().toStdString();
        EXPECT_TRUE(waitUntil([&] { return vcnc.sawEvent(" bytes, ALARM 087)"); }))
            << vcnc.events().toStdString();
        // In alarm it reads nothing, not even a whole program.
        const QByteArray next = "%\nO0002\nM30\n%";
        const QByteArray ignored = "M30\n%" + next;
        ASSERT_TRUE(vcnc.writeAll(ignored));
        const qsizetype total = head.size() + c.afterDc3.size() + ignored.size();
        const QString status = vcnc.statusUntil(
            [&](const QString &l) { return l.contains(QString("received %1 bytes").arg(total)); });
        ASSERT_FALSE(status.isEmpty()) << vcnc.events().toStdString();
        EXPECT_TRUE(status.contains("control fanuc, ALARM 087")) << status.toStdString();
        vcnc.command("reset");
        ASSERT_TRUE(waitUntil([&] { return vcnc.sawEvent("reset: ALARM 087 cleared"); }));
        EXPECT_TRUE(vcnc.sawEvent(
            QString("reset: ALARM 087 cleared, %1 bytes were ignored").arg(ignored.size())))
            << vcnc.events().toStdString();
        // Ready again: DC1, and the next program is read.
        EXPECT_EQ(vcnc.readLine(1), QByteArray(1, DC1));
        ASSERT_TRUE(vcnc.writeAll(next));
        ASSERT_TRUE(vcnc.waitStored(1)) << vcnc.events().toStdString();
        EXPECT_EQ(vcnc.stored(), QStringList({"0001-O0002.nc"}));
        EXPECT_EQ(vcnc.storedFile("0001-O0002.nc"), "O0002\nM30\n");
    }
}

// Each control punches a stored program in its own framing, byte for byte,
// and reads its own punch back as the program it stored.
TEST(VcncControls, PunchEachFamilysFramingAndReadItBack)
{
    const QByteArray framedCrLf = "%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n";
    struct Case {
        const char *control;
        const char *file;
        QByteArray text;
        QByteArray punched;
        QByteArray readBack;
    };
    const Case cases[] = {
        {"generic", "0001-O0001.nc", framedCrLf, framedCrLf, framedCrLf},
        {"fanuc", "0001-O0001.nc", framedCrLf, "\x12%\nO0001\nG0X0\nM30\n%\x14",
         "O0001\nG0X0\nM30\n"},
        // A file without its "%" lines gets them once.
        {"fanuc", "0001-O0001.nc", "O0001\nG0X0\nM30", "\x12%\nO0001\nG0X0\nM30\n%\x14",
         "O0001\nG0X0\nM30\n"},
        {"haas", "0001-O0001.nc", "O0001\nG0X0\nM30\n",
         "\x12%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n\x14", "O0001\r\nG0X0\r\nM30\r\n"},
        {"heidenhain", "0001-O0001.nc", framedCrLf, nuls(50) + "O0001\r\nG0X0\r\nM30\r\n\x03",
         "O0001\r\nG0X0\r\nM30\r\n"},
        {"siemens", "0001-SHAFT.nc", "%_N_SHAFT_MPF\r\nG0X0\r\nM30\r\n",
         "%_N_SHAFT_MPF\nG0X0\nM30\n", "%_N_SHAFT_MPF\nG0X0\nM30\n"},
        // An 840D's program always has its name line.
        {"siemens", "0001-O0001.nc", "O0001\nM30\n", "%_N_O0001_MPF\nO0001\nM30\n",
         "%_N_O0001_MPF\nO0001\nM30\n"},
        {"okuma", "0001-O1.nc", "$O1.MIN%\r\nO1\r\nM02\r\n%\r\n",
         "$O1.MIN%\r\nO1\r\nM02\r\n%\r\n%%", "$O1.MIN%\r\nO1\r\nM02\r\n%\r\n%%\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.control) + ": " + c.text.toStdString());
        Vcnc vcnc({"--control", c.control, "--gap", "0.3"},
                  [&](const QString &dir) { writeFile(dir + "/" + c.file, c.text); });
        ASSERT_TRUE(vcnc.openLine());
        vcnc.command("send");
        EXPECT_EQ(vcnc.readLine(c.punched.size()), c.punched);
        // The machine's own count: nothing more went out.
        EXPECT_TRUE(waitUntil([&] {
            return vcnc.sawEvent(QString("sent %1 (%2 bytes)").arg(c.file).arg(c.punched.size()));
        })) << vcnc.events().toStdString();

        ASSERT_TRUE(vcnc.writeAll(c.punched));
        ASSERT_TRUE(vcnc.waitStored(1)) << vcnc.events().toStdString();
        EXPECT_EQ(vcnc.storedFile(vcnc.stored().last()), c.readBack);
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

// --control names the control now; a script that still passes its command
// FIFO there is told where that went.
TEST(Vcnc, UnknownControlNamesTheChoices)
{
    struct Case {
        const char *value;
        const char *message;
    };
    const Case cases[] = {
        {"mazak", "unknown control 'mazak' (generic, fanuc, haas, heidenhain, siemens, okuma)"},
        {"/tmp/mill.ctl", "unknown control '/tmp/mill.ctl' (generic, fanuc, haas, heidenhain, "
                          "siemens, okuma); the command FIFO is --commands PATH"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Vcnc vcnc({"--control", c.value});
        EXPECT_EQ(vcnc.waitForExit(), 2);
        EXPECT_TRUE(vcnc.sawEvent(c.message)) << vcnc.events().toStdString();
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
