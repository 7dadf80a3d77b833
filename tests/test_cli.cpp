// kescomm-cli as a script runs it: a process of its own on one end of a
// pseudo-terminal, the test as the machine on the other.
#include "support/fake_port_server.h"
#include "support/pty_pair.h"
#include "support/received_text_cases.h"
#include "support/temp_dir.h"
#include "support/vcnc_machine.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using testsupport::FakePortServer;
using testsupport::PtyPair;
using testsupport::readFile;
using testsupport::ReceivedTextCase;
using testsupport::receivedTextCases;
using testsupport::ScopedTempDir;
using testsupport::VcncMachine;
using testsupport::waitUntil;
using testsupport::writeFile;

namespace
{

// One run of kescomm-cli in the test's folder; killed if the test ends
// before it does.
class Cli
{
public:
    explicit Cli(const QStringList &arguments)
    {
        process.setProgram(QStringLiteral(KESCOMM_CLI_PATH));
        process.setArguments(arguments);
        process.setWorkingDirectory(QDir::currentPath());
        process.start();
        started = process.waitForStarted(10000);
    }
    ~Cli()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // The exit status, or -1 when it did not end by itself in time.
    int finish(int ms = 30000)
    {
        if (!process.waitForFinished(ms))
            return -1;
        if (process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }
    void signal(int number) { ::kill(static_cast<pid_t>(process.processId()), number); }
    QString err() { return QString::fromLocal8Bit(process.readAllStandardError()); }
    QString out() { return QString::fromLocal8Bit(process.readAllStandardOutput()); }

    QProcess process;
    bool started = false;
};

int run(const QStringList &arguments, QString *err = nullptr, QString *out = nullptr)
{
    Cli cli(arguments);
    const int status = cli.finish();
    if (err)
        *err = cli.err();
    if (out)
        *out = cli.out();
    return status;
}

speed_t lineSpeed(const PtyPair &pty)
{
    termios t{};
    if (::tcgetattr(pty.peerFd(), &t) != 0)
        return 0;
    return ::cfgetospeed(&t);
}

// The port is open once the program has set its speed (the pty starts at
// 38400).
bool waitForOpen(const PtyPair &pty, speed_t speed = B9600)
{
    return waitUntil([&] { return lineSpeed(pty) == speed; });
}

// What a machine sends: CR LF, a NUL, a bare LF, bare CRs, no line end at
// the end.
const QByteArray machineOutput("O1000\r\nG0\0 X1\n\rM30\r%", 20);

// A mill program as files come: CR LF, a bare LF, a bare CR, an empty line
// and no line end at the very end.
const QByteArray millProgram = "%\r\nO1000 (BRACKET)\nG90 G54\rG0 X0 Y0\r\n\nM30\n%";

} // namespace

TEST(Cli, SendPutsAProgramOnTheLineAsTheWindowDoes)
{
    ScopedTempDir dir;
    PtyPair pty;
    writeFile("bracket.fnc", millProgram);
    QString err;
    EXPECT_EQ(run({"send", "bracket.fnc", "--port", pty.portName()}, &err), 0) << err.toStdString();
    // Every line with CR LF, the empty one too; a file's text ends with a
    // line end, so CR LF alone follows its last line, as a loaded editor
    // sends it.
    EXPECT_EQ(pty.readPeerAvailable(),
              "%\r\nO1000 (BRACKET)\r\nG90 G54\r\nG0 X0 Y0\r\n\r\nM30\r\n%\r\n\r\n");
    // Not a terminal: no progress.
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
}

TEST(Cli, SendReachesASerialDeviceServerWithItsLineSettings)
{
    const QByteArray wire = "%\r\nO1000 (BRACKET)\r\nG90 G54\r\nG0 X0 Y0\r\n\r\nM30\r\n%\r\n\r\n";
    for (const auto mode : {FakePortServer::Mode::Raw, FakePortServer::Mode::Agree}) {
        ScopedTempDir dir;
        FakePortServer server(mode);
        writeFile("bracket.fnc", millProgram);
        QString err;
        EXPECT_EQ(run({"send", "bracket.fnc", "--port", server.address(), "--baud", "19200"}, &err),
                  0)
            << server.address().toStdString() << err.toStdString();
        EXPECT_TRUE(server.waitData(wire.size()));
        EXPECT_EQ(server.data(), wire) << server.address().toStdString();
        if (mode == FakePortServer::Mode::Agree) {
            // RFC 2217 SET-BAUDRATE (1) with 19200 as four bytes, network order.
            bool baudSet = false;
            for (const auto &command : server.commands())
                baudSet = baudSet ||
                          (command.code == 1 && command.value == QByteArray("\x00\x00\x4b\x00", 4));
            EXPECT_TRUE(baudSet);
        }
    }
}

TEST(Cli, BreakGoesThroughTheServerAndATcpPortSaysItCannot)
{
    ScopedTempDir dir;
    {
        FakePortServer server(FakePortServer::Mode::Agree);
        QString err;
        EXPECT_EQ(run({"break", "--port", server.address(), "--ms", "30"}, &err), 0)
            << err.toStdString();
        // SET-CONTROL (5) BREAK-ON (5), then BREAK-OFF (6), before the close;
        // the flow control setting comes first as SET-CONTROL too.
        EXPECT_TRUE(waitUntil([&] {
            QByteArray states;
            for (const auto &command : server.commands())
                if (command.code == 5)
                    states += command.value;
            return states.endsWith("\x05\x06");
        }));
    }
    {
        FakePortServer server(FakePortServer::Mode::Raw);
        QString err;
        EXPECT_EQ(run({"break", "--port", server.address()}, &err), 3);
        EXPECT_TRUE(err.contains("cannot send a break")) << err.toStdString();
    }
    QString err;
    EXPECT_EQ(run({"break", "--port", "/dev/null", "--ms", "0"}, &err), 1);
    EXPECT_TRUE(err.contains("bad --ms '0'")) << err.toStdString();
}

TEST(Cli, SendLineByLineWaitsForEnterAndStopsAtTheEndOfInput)
{
    ScopedTempDir dir;
    PtyPair pty;
    writeFile("bracket.fnc", millProgram);
    Cli cli({"send", "bracket.fnc", "--port", pty.portName(), "--line-by-line"});
    ASSERT_TRUE(cli.started);
    // The first line goes before any question.
    EXPECT_EQ(pty.readPeer(3), "%\r\n");
    cli.process.write("\n");
    ASSERT_TRUE(cli.process.waitForBytesWritten(10000));
    EXPECT_EQ(pty.readPeer(17), "O1000 (BRACKET)\r\n");
    cli.process.closeWriteChannel();
    EXPECT_EQ(cli.finish(), 0);
    EXPECT_EQ(pty.readPeerAvailable(), "");
}

TEST(Cli, CtrlCDuringASendSaysWhereTheMachineStopped)
{
    ScopedTempDir dir;
    PtyPair pty;
    // About 270 KB: far more than the pty and the send's backlog hold.
    QByteArray program;
    QList<QByteArray> lines;
    for (int i = 0; i < 8000; ++i) {
        lines << "N" + QByteArray::number(10 * i + 10) + " G01 X" + QByteArray::number(i % 997) +
                     " Y-12.5 F800";
        program += lines.last() + "\r\n";
    }
    writeFile("long.fnc", program);
    Cli cli({"send", "long.fnc", "--port", pty.portName()});
    ASSERT_TRUE(cli.started);
    // The machine reads nothing: once its side of the pty is full, the
    // send is held.
    ASSERT_TRUE(waitUntil([&] {
        int queued = 0;
        return ::ioctl(pty.peerFd(), FIONREAD, &queued) == 0 && queued >= 4000;
    }));
    cli.signal(SIGINT);
    EXPECT_EQ(cli.finish(), 130);
    const QString err = cli.err();
    // What left the port is what the machine can read now.
    QByteArray got;
    ASSERT_TRUE(waitUntil([&] {
        const QByteArray more = pty.readPeerAvailable();
        got += more;
        return !got.isEmpty() && more.isEmpty();
    }));
    ASSERT_TRUE(program.startsWith(got));
    const qint64 whole = got.count("\r\n");
    ASSERT_GT(whole, 0);
    ASSERT_LT(got.size(), program.size() / 4);
    const qint64 chars = got.size() - 2 * whole - (got.endsWith('\r') ? 1 : 0);
    qint64 total = 0;
    for (const QByteArray &l : lines)
        total += l.size();
    // The file ends with a line end, so one empty line more follows it.
    const QString where =
        QStringLiteral("kescomm-cli: Stopped after line %1 (%2), %3 of %4 characters\n")
            .arg(whole)
            .arg(QString::fromLatin1(lines[whole - 1].split(' ').first()))
            .arg(QLocale(QLocale::English).toString(chars))
            .arg(QLocale(QLocale::English).toString(total));
    EXPECT_TRUE(err.endsWith(where)) << err.toStdString() << "\nexpected " << where.toStdString();
}

TEST(Cli, ReceiveEndsWhenTheMachineHasBeenQuiet)
{
    struct {
        const char *mode;
        QByteArray expected;
    } cases[] = {
        // The editor's rules: CR ends a line, 0 to 12 (LF, NUL) dropped,
        // kept with CR LF line ends.
        {"text", "O1000\r\nG0 X1\r\nM30\r\n%"},
        {"--raw", machineOutput},
    };
    for (const auto &c : cases) {
        ScopedTempDir dir;
        PtyPair pty;
        writeFile("in.fnc", "an older program");
        QStringList args{"receive", "in.fnc", "--port", pty.portName(), "--idle", "0.3"};
        if (QByteArray(c.mode) == "--raw")
            args << "--raw";
        Cli cli(args);
        ASSERT_TRUE(waitForOpen(pty));
        ASSERT_TRUE(pty.writePeer(machineOutput));
        EXPECT_EQ(cli.finish(), 0) << c.mode << cli.err().toStdString();
        EXPECT_EQ(readFile("in.fnc"), c.expected) << c.mode;
        EXPECT_FALSE(QFileInfo::exists("in.fnc.partial")) << c.mode;
    }
}

TEST(Cli, CtrlCEndsAReceiveAndKeepsWhatCameUnderAPartialName)
{
    ScopedTempDir dir;
    PtyPair pty;
    Cli cli({"receive", "in.fnc", "--port", pty.portName()});
    ASSERT_TRUE(waitForOpen(pty));
    ASSERT_TRUE(pty.writePeer("G1 X5\r\nG1 Y"));
    ASSERT_TRUE(waitUntil([] { return QFileInfo("in.fnc.partial").size() == 11; }));
    cli.signal(SIGINT);
    EXPECT_EQ(cli.finish(), 130);
    EXPECT_EQ(readFile("in.fnc.partial"), "G1 X5\r\nG1 Y");
    EXPECT_FALSE(QFileInfo::exists("in.fnc"));
    EXPECT_TRUE(cli.err().contains("in.fnc.partial"));
    // The port was closed in order: another program can open it at once.
    EXPECT_EQ(run({"send", "in.fnc.partial", "--port", pty.portName()}), 0);
}

TEST(Cli, RelayPassesEachPortToTheOtherAndLogsUntilCtrlC)
{
    ScopedTempDir dir;
    PtyPair mill;
    PtyPair lathe;
    Cli cli(
        {"relay", mill.portName(), lathe.portName(), "--log1", "mill.log", "--log2", "lathe.log"});
    ASSERT_TRUE(waitForOpen(mill));
    ASSERT_TRUE(waitForOpen(lathe));
    ASSERT_TRUE(mill.writePeer(QByteArray("%\r\nO1\0\x13\r\n", 9)));
    EXPECT_EQ(lathe.readPeer(9), QByteArray("%\r\nO1\0\x13\r\n", 9));
    ASSERT_TRUE(lathe.writePeer("\x11ok"));
    EXPECT_EQ(mill.readPeer(3), "\x11ok");
    cli.signal(SIGINT);
    EXPECT_EQ(cli.finish(), 130);
    EXPECT_EQ(readFile("mill.log"), QByteArray("%\r\nO1\0\x13\r\n", 9));
    EXPECT_EQ(readFile("lathe.log"), "\x11ok");
}

TEST(Cli, PortsListsTheSettingsFilePortsFirstWithTheirNames)
{
    ScopedTempDir dir;
    PtyPair pty;
    writeFile("kescomm.ini", "[SERIAL PORTS]\r\nmill=" + pty.portName().toUtf8() +
                                 "\r\nlathe=/dev/kescomm-test-lathe\r\n");
    QString out;
    EXPECT_EQ(run({"ports"}, nullptr, &out), 0);
    const QStringList lines = out.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], pty.portName() + "\tmill");
    EXPECT_EQ(lines[1], "/dev/kescomm-test-lathe\tlathe");
}

TEST(Cli, LineSettingsComeFromOptionsThenTheSettingsFileThenDefault)
{
    PtyPair pty;
    const QByteArray ini = "[SERIAL PORTS]\r\nmill=" + pty.portName().toUtf8() +
                           "\r\n[COMSETTINGS]\r\nPORT=0\r\nBAUDRATE=8\r\n";
    struct {
        const char *where; // the settings file: "here", "elsewhere" or "none"
        QStringList options;
        speed_t speed;
    } cases[] = {
        {"here", {}, B19200},                                      // ./kescomm.ini: port and speed
        {"here", {"--baud", "4800"}, B4800},                       // an option wins
        {"here", {"--port", "mill"}, B19200},                      // a name from [SERIAL PORTS]
        {"elsewhere", {"--settings", "cell/kescomm.ini"}, B19200}, // --settings FILE
        {"none", {"--port", pty.portName()}, B9600},               // nothing: 9600
    };
    for (const auto &c : cases) {
        ScopedTempDir dir;
        if (QByteArray(c.where) == "here")
            writeFile("kescomm.ini", ini);
        if (QByteArray(c.where) == "elsewhere") {
            QDir().mkdir("cell");
            writeFile("cell/kescomm.ini", ini);
        }
        Cli cli(QStringList{"receive", "in.fnc", "--idle", "0.2"} + c.options);
        EXPECT_TRUE(waitForOpen(pty, c.speed)) << c.where << c.options.join(' ').toStdString();
        ASSERT_TRUE(pty.writePeer("G0\r"));
        EXPECT_EQ(cli.finish(), 0) << c.where << cli.err().toStdString();
        EXPECT_EQ(readFile("in.fnc"), "G0\r\n");
    }
}

// With no PORT the command opens the position the window chose, read as the
// window reads it; what names no entry is said, not guessed.
TEST(Cli, NoPortOpensThePositionChosenInTheSettingsFile)
{
    PtyPair mill;
    PtyPair lathe;
    const QByteArray ports = "[SERIAL PORTS]\nmill=" + mill.portName().toUtf8() +
                             "\nlathe=" + lathe.portName().toUtf8() + "\n[COMSETTINGS]\n";
    struct {
        const char *stored;
        PtyPair *opened; // nothing: status 1 and `message`
        const char *message;
    } cases[] = {
        {"PORT=1\nPORTSECOND=0\n", &lathe, ""},
        {"PORT= $0 \n", &mill, ""}, // hex, blanks around
        {"PORT=-1\n", nullptr, "(position -1) is not in the port list"},
        {"PORT=999\n", nullptr, "(position 999) is not in the port list"},
        {"PORTSECOND=1\n", nullptr, "no port given (--port PORT) and none chosen"},
        // The window reads no position from it either (it shows its default).
        {"PORT=abc\n", nullptr, "no port given (--port PORT) and none chosen"},
    };
    for (const auto &c : cases) {
        ScopedTempDir dir;
        writeFile("kescomm.ini", ports + c.stored);
        if (!c.opened) {
            QString err;
            EXPECT_EQ(run({"receive", "in.fnc", "--idle", "0.2"}, &err), 1) << c.stored;
            EXPECT_TRUE(err.contains(c.message)) << c.stored << err.toStdString();
            continue;
        }
        Cli cli({"receive", "in.fnc", "--idle", "0.2"});
        EXPECT_TRUE(waitForOpen(*c.opened)) << c.stored;
        ASSERT_TRUE(c.opened->writePeer("G0\r"));
        EXPECT_EQ(cli.finish(), 0) << c.stored << cli.err().toStdString();
        EXPECT_EQ(readFile("in.fnc"), "G0\r\n") << c.stored;
    }
}

// A settings file asking for 4 data bits (the old window offered them, and
// the port kept whatever the device had): 8 bits and a note that says so,
// the rest of the line as stored; --data-bits replaces it without a word.
TEST(Cli, StoredFourDataBitsAreEightWithANote)
{
    PtyPair pty;
    for (const bool option : {false, true}) {
        ScopedTempDir dir;
        writeFile("kescomm.ini", "[COMSETTINGS]\nBAUDRATE=8\nDATABITS=0\nPARITY=0\n");
        QStringList arguments{"receive", "in.fnc", "--port", pty.portName(), "--idle", "0.2"};
        if (option)
            arguments << "--data-bits"
                      << "7";
        Cli cli(arguments);
        EXPECT_TRUE(waitForOpen(pty, B19200)) << option;
        ASSERT_TRUE(pty.writePeer("G0\r"));
        EXPECT_EQ(cli.finish(), 0);
        const QString err = cli.err();
        EXPECT_EQ(err.contains("asks for 4 data bits"), !option) << err.toStdString();
        if (!option) {
            EXPECT_TRUE(err.contains("8 data bits are used")) << err.toStdString();
        }
    }
}

TEST(Cli, ExitStatusTellsWhatWentWrong)
{
    ScopedTempDir dir;
    PtyPair pty;
    writeFile("part.fnc", "G0\n");
    const QString pts = pty.portName();
    struct {
        QStringList arguments;
        int status;
        const char *message; // part of what stderr says
    } cases[] = {
        {{}, 1, "Usage: kescomm-cli"},
        {{"punch", "part.fnc"}, 1, "unknown command 'punch'"},
        {{"send", "part.fnc", "--port", pts, "--baud", "9601"}, 1, "bad --baud '9601'"},
        {{"send", "part.fnc", "--port", pts, "--handshake", "dtr"}, 1, "bad --handshake"},
        {{"send", "part.fnc"}, 1, "no port given"},
        {{"send", "missing.fnc", "--port", pts}, 1, "cannot read missing.fnc"},
        {{"receive", "in.fnc", "--port", pts, "--settings", "none.ini"}, 1, "no settings file"},
        {{"relay", pts}, 1, "relay takes two ports"},
        {{"send", "part.fnc", "--port", "/dev/kescomm-no-such-port"},
         2,
         "cannot open /dev/kescomm-no-such-port: Error opening com port"},
        {{"send", "part.fnc", "--port", "lathe"}, 2, "no port 'lathe'"},
    };
    for (const auto &c : cases) {
        QString err;
        EXPECT_EQ(run(c.arguments, &err), c.status) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(err.contains(c.message))
            << c.arguments.join(' ').toStdString() << ": " << err.toStdString();
    }
}

TEST(Cli, APortInUseIsStatusTwoWithTheReason)
{
    ScopedTempDir dir;
    PtyPair pty;
    writeFile("part.fnc", "G0\n");
    // Another program holds the line, as kescomm's own ports do.
    const int holder = ::open(pty.portName().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    QString err;
    EXPECT_EQ(run({"send", "part.fnc", "--port", pty.portName()}, &err), 2);
    EXPECT_TRUE(err.contains(pty.portName()) && err.contains("busy")) << err.toStdString();
    ::close(holder);
}

TEST(Cli, ALineLostDuringAReceiveIsStatusThreeAndKeepsThePart)
{
    ScopedTempDir dir;
    PtyPair pty;
    Cli cli({"receive", "in.fnc", "--port", pty.portName()});
    ASSERT_TRUE(waitForOpen(pty));
    ASSERT_TRUE(pty.writePeer("G0 X1\r"));
    ASSERT_TRUE(waitUntil([] { return QFileInfo("in.fnc.partial").size() == 7; }));
    pty.closePeer(); // the adapter pulled
    EXPECT_EQ(cli.finish(), 3);
    EXPECT_EQ(readFile("in.fnc.partial"), "G0 X1\r\n");
    EXPECT_TRUE(cli.err().contains("was lost"));
}

TEST(Cli, HelpAndVersion)
{
    QString out;
    EXPECT_EQ(run({"--help"}, nullptr, &out), 0);
    for (const char *word : {"send FILE", "receive FILE", "relay PORT1 PORT2", "ports", "--idle",
                             "--raw", "--line-by-line", "--handshake", "--settings", "--quiet"})
        EXPECT_TRUE(out.contains(word)) << word;
    EXPECT_EQ(run({"--version"}, nullptr, &out), 0);
    EXPECT_TRUE(out.startsWith("kescomm-cli " KESCOMM_VERSION "\n")) << out.toStdString();
}

// The editor form of received text as the command line keeps it in a file.
QByteArray fileForm(QByteArray editorText)
{
    return editorText.replace('\r', "\r\n");
}

TEST(Cli, ReceiveKeepsWhatAReceivingWindowHolds)
{
    // The byte table every receive path shares, one receive per case, all
    // at once; each block goes when the last one is in the file, so a line
    // end split between blocks reaches the program split. XON/XOFF on: its
    // DC1 and DC3 are no part of the program.
    ScopedTempDir dir;
    const auto &cases = receivedTextCases();
    std::vector<std::unique_ptr<PtyPair>> lines;
    std::vector<std::unique_ptr<Cli>> clis;
    const auto fileOf = [](std::size_t i) { return QStringLiteral("in%1.fnc").arg(i); };
    std::size_t steps = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        lines.push_back(std::make_unique<PtyPair>());
        clis.push_back(
            std::make_unique<Cli>(QStringList{"receive", fileOf(i), "--port", lines[i]->portName(),
                                              "--idle", "2", "--handshake", "xon-xoff"}));
        steps = std::max(steps, cases[i].pieces.size());
    }
    for (auto &line : lines)
        ASSERT_TRUE(waitForOpen(*line));
    std::vector<QByteArray> added(cases.size());
    for (std::size_t step = 0; step < steps; ++step) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (step >= cases[i].pieces.size())
                continue;
            ASSERT_TRUE(lines[i]->writePeer(cases[i].pieces[step].bytes));
            added[i] += cases[i].pieces[step].addsFor(true);
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            ASSERT_TRUE(waitUntil([&] {
                return readFile(fileOf(i) + ".partial") == fileForm(added[i]);
            })) << cases[i].what
                << ", block " << step << ": "
                << testing::PrintToString(readFile(fileOf(i) + ".partial"));
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(clis[i]->finish(), 0) << cases[i].what << clis[i]->err().toStdString();
        EXPECT_EQ(readFile(fileOf(i)), fileForm(cases[i].text(true))) << cases[i].what;
    }
}

TEST(Cli, RawKeepsTheFlowControlBytesTheTextDrops)
{
    const QByteArray line("\x11%\r\nO1\x13\x11\r\nM30\r\n\x13", 16);
    struct {
        const char *mode;
        QByteArray expected;
    } cases[] = {
        {"text", "%\r\nO1\r\nM30\r\n"},
        {"--raw", line},
    };
    for (const auto &c : cases) {
        ScopedTempDir dir;
        PtyPair pty;
        QStringList args{"receive", "in.fnc", "--port",      pty.portName(),
                         "--idle",  "0.3",    "--handshake", "xon-xoff"};
        if (QByteArray(c.mode) == "--raw")
            args << "--raw";
        Cli cli(args);
        ASSERT_TRUE(waitForOpen(pty));
        ASSERT_TRUE(pty.writePeer(line));
        EXPECT_EQ(cli.finish(), 0) << c.mode << cli.err().toStdString();
        EXPECT_EQ(readFile("in.fnc"), c.expected) << c.mode;
    }
}

TEST(Cli, SendDashSendsStandardInput)
{
    ScopedTempDir dir;
    PtyPair pty;
    Cli cli({"send", "-", "--port", pty.portName()});
    ASSERT_TRUE(cli.started);
    cli.process.write(millProgram);
    cli.process.closeWriteChannel();
    EXPECT_EQ(cli.finish(), 0) << cli.err().toStdString();
    // As the same program from a file goes.
    EXPECT_EQ(pty.readPeerAvailable(),
              "%\r\nO1000 (BRACKET)\r\nG90 G54\r\nG0 X0 Y0\r\n\r\nM30\r\n%\r\n\r\n");
    EXPECT_FALSE(QFileInfo::exists("-"));

    // Line by line waits for Enter on standard input, which holds the
    // program here.
    QString err;
    EXPECT_EQ(run({"send", "-", "--line-by-line", "--port", pty.portName()}, &err), 1);
    EXPECT_TRUE(err.contains("standard input")) << err.toStdString();
}

TEST(Cli, ReceiveDashWritesStandardOutputAsTheTextComes)
{
    ScopedTempDir dir;
    PtyPair pty;
    Cli cli({"receive", "-", "--port", pty.portName(), "--idle", "0.3"});
    ASSERT_TRUE(waitForOpen(pty));
    QByteArray out;
    ASSERT_TRUE(pty.writePeer("%\nO1\n"));
    // Each line is on standard output while the receive goes on.
    EXPECT_TRUE(waitUntil([&] {
        out += cli.process.readAllStandardOutput();
        return out == "%\r\nO1\r\n";
    })) << out.toStdString();
    EXPECT_EQ(cli.process.state(), QProcess::Running);
    ASSERT_TRUE(pty.writePeer("M30\n%"));
    EXPECT_EQ(cli.finish(), 0);
    out += cli.process.readAllStandardOutput();
    EXPECT_EQ(out, "%\r\nO1\r\nM30\r\n%");
    // Messages only ever on stderr, and no file named "-".
    EXPECT_TRUE(cli.err().isEmpty());
    EXPECT_TRUE(QDir().entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST(Cli, RelayLogsReachTheFileAsEachBlockComes)
{
    ScopedTempDir dir;
    PtyPair mill;
    PtyPair lathe;
    Cli cli({"relay", mill.portName(), lathe.portName(), "--log1", "mill.log"});
    ASSERT_TRUE(waitForOpen(mill));
    ASSERT_TRUE(waitForOpen(lathe));
    // A few bytes, far below any buffer: `tail -f mill.log` shows them while
    // the relay runs.
    ASSERT_TRUE(mill.writePeer("N1 G0\r\n"));
    EXPECT_TRUE(waitUntil([] { return readFile("mill.log") == "N1 G0\r\n"; }));
    ASSERT_TRUE(mill.writePeer("N2"));
    EXPECT_TRUE(waitUntil([] { return readFile("mill.log") == "N1 G0\r\nN2"; }));
    cli.signal(SIGINT);
    EXPECT_EQ(cli.finish(), 130);
}

TEST(Cli, ALostServerIsOneSentenceWithItsReason)
{
    ScopedTempDir dir;
    FakePortServer server(FakePortServer::Mode::Raw);
    Cli cli({"receive", "in.fnc", "--port", server.address()});
    ASSERT_TRUE(server.waitConnected());
    ASSERT_TRUE(server.sendData("G0 X1\r"));
    ASSERT_TRUE(waitUntil([] { return QFileInfo("in.fnc.partial").size() == 7; }));
    server.closeConnection();
    EXPECT_EQ(cli.finish(), 3);
    EXPECT_EQ(cli.err(), "kescomm-cli: " + server.address() +
                             " was lost after 6 bytes: the server closed the connection; what "
                             "came is kept in in.fnc.partial\n");
}

namespace
{

const QByteArray shortProgram = "O0001\nG0X0\nM30\n";

struct PresetWire {
    const char *preset;
    QByteArray wire;
    speed_t speed;
};

// The wire of each preset for the same program file, and its line's rate.
const PresetWire presetWires[] = {
    {"generic", "O0001\r\nG0X0\r\nM30\r\n\r\n", B9600},
    {"fanuc", "%\nO0001\nG0X0\nM30\n%", B4800},
    {"haas", "%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n", B9600},
    {"heidenhain", QByteArray("O0001\r\nG0X0\r\nM30\r\n\x03"), B2400},
};

} // namespace

TEST(Cli, FrameWritesExactlyTheBytesSendPutsOnTheWire)
{
    for (const PresetWire &c : presetWires) {
        ScopedTempDir dir;
        PtyPair pty;
        writeFile("o1.nc", shortProgram);
        Cli frame({"frame", "--preset", c.preset, "o1.nc"});
        ASSERT_EQ(frame.finish(), 0) << c.preset << frame.err().toStdString();
        EXPECT_EQ(frame.process.readAllStandardOutput(), c.wire) << c.preset;

        Cli send({"send", "o1.nc", "--preset", c.preset, "--port", pty.portName()});
        EXPECT_TRUE(waitForOpen(pty, c.speed)) << c.preset;
        EXPECT_EQ(send.finish(), 0) << c.preset << send.err().toStdString();
        EXPECT_EQ(pty.readPeerAvailable(), c.wire) << c.preset;
    }
}

TEST(Cli, AMachineOfTheSettingsFileGivesItsPortLineAndFraming)
{
    ScopedTempDir dir;
    PtyPair pty;
    writeFile("kescomm.ini", "[SERIAL PORTS]\nspindle=" + pty.portName().toUtf8() +
                                 "\n[MACHINE Lathe 2]\nPORT=spindle\nPRESET=fanuc\n"
                                 "BAUD RATE=115200\nEND OF BLOCK=LF CR CR\n"
                                 "[MACHINE 840D]\nPORT=" +
                                 pty.portName().toUtf8() + "\nPRESET=siemens\n");
    QString out;
    EXPECT_EQ(run({"machines"}, nullptr, &out), 0);
    EXPECT_EQ(out, "Lathe 2\tfanuc\tspindle\n840D\tsiemens\t" + pty.portName() + "\n");

    writeFile("o1.nc", shortProgram);
    Cli send({"send", "o1.nc", "--machine", "lathe 2"});
    EXPECT_TRUE(waitForOpen(pty, B115200));
    EXPECT_EQ(send.finish(), 0) << send.err().toStdString();
    EXPECT_EQ(pty.readPeerAvailable(), "%\n\r\rO0001\n\r\rG0X0\n\r\rM30\n\r\r%");

    // A program its control cannot take: named, and nothing sent.
    QString err;
    EXPECT_EQ(run({"send", "o1.nc", "--machine", "840D"}, &err), 3);
    EXPECT_TRUE(err.contains("840D") && err.contains("line 1") && err.contains("O0001"))
        << err.toStdString();
    EXPECT_EQ(pty.readPeerAvailable(), "");
    writeFile("shaft.mpf", "%_N_SHAFT123_MPF\n;$PATH=/_N_WKS_DIR/_N_SPIGOT_WPD\nM30\n");
    EXPECT_EQ(run({"send", "shaft.mpf", "--machine", "840D"}, &err), 0) << err.toStdString();
    EXPECT_EQ(pty.readPeerAvailable(), "%_N_SHAFT123_MPF\n;$PATH=/_N_WKS_DIR/_N_SPIGOT_WPD\nM30\n");

    struct Wrong {
        QStringList arguments;
        const char *said;
    } wrongs[] = {
        {{"send", "o1.nc", "--machine", "Mill 9"}, "no machine 'Mill 9'"},
        {{"receive", "in.nc", "--preset", "sinumerik"}, "unknown preset 'sinumerik'"},
        {{"frame", "--preset", "nope", "o1.nc"}, "unknown preset 'nope'"},
        {{"frame", "o1.nc"}, "frame needs --machine NAME or --preset NAME"},
        {{"send", "o1.nc", "--machine", "840D", "--preset", "haas"}, "exclude each other"},
    };
    for (const Wrong &w : wrongs) {
        EXPECT_EQ(run(w.arguments, &err), 1) << w.said;
        EXPECT_TRUE(err.contains(QLatin1String(w.said))) << err.toStdString();
    }
}

TEST(Cli, ReceiveWithAPresetEndsAtTheControlsEndOfProgram)
{
    // Ended by the closing `%`, not by the quiet time: that is a minute,
    // longer than the run is waited for.
    for (const QByteArray &eob : {QByteArray("\n"), QByteArray("\n\r\r")}) {
        ScopedTempDir dir;
        PtyPair pty;
        Cli cli(
            {"receive", "in.nc", "--preset", "fanuc", "--port", pty.portName(), "--idle", "60"});
        ASSERT_TRUE(waitForOpen(pty, B4800));
        QByteArray punched = "\x12%\nO0001\nG0X0\nM30\n%\x14";
        punched.replace("\n", eob);
        ASSERT_TRUE(pty.writePeer(punched));
        EXPECT_EQ(cli.finish(), 0) << cli.err().toStdString();
        EXPECT_EQ(readFile("in.nc"), "%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n");
    }
    {
        ScopedTempDir dir;
        PtyPair pty;
        Cli cli({"receive", "in.nc", "--preset", "fanuc", "--port", pty.portName(), "--idle", "60",
                 "--raw"});
        ASSERT_TRUE(waitForOpen(pty, B4800));
        ASSERT_TRUE(pty.writePeer("\x12%\nO1\n%\x14"));
        EXPECT_EQ(cli.finish(), 0) << cli.err().toStdString();
        EXPECT_EQ(readFile("in.nc"), "\x12%\nO1\n%\x14");
    }
    // Quiet before the end: kept, and said to be incomplete.
    ScopedTempDir dir;
    PtyPair pty;
    Cli cli({"receive", "in.nc", "--preset", "fanuc", "--port", pty.portName(), "--idle", "0.3"});
    ASSERT_TRUE(waitForOpen(pty, B4800));
    ASSERT_TRUE(pty.writePeer("\x12%\nO0001\nG0"));
    EXPECT_EQ(cli.finish(), 3);
    const QString err = cli.err();
    EXPECT_TRUE(err.contains("incomplete") && err.contains("in.nc.partial")) << err.toStdString();
    EXPECT_EQ(readFile("in.nc.partial"), "%\r\nO0001\r\nG0");
    EXPECT_FALSE(QFileInfo::exists("in.nc"));
}

namespace
{

struct CompareRun {
    const char *what;
    QByteArray first;
    QByteArray second;
    QStringList options;
    int status;
    QStringList shown; // lines the output holds, in order
};

void PrintTo(const CompareRun &c, std::ostream *os)
{
    *os << c.what;
}

class CliCompare : public ::testing::TestWithParam<CompareRun>
{
};

} // namespace

TEST_P(CliCompare, ExitStatusAndTheLinesThatDiffer)
{
    const CompareRun &c = GetParam();
    ScopedTempDir dir;
    writeFile("a.fnc", c.first);
    writeFile("b.fnc", c.second);
    QString err;
    QString out;
    EXPECT_EQ(run(QStringList{"compare", "a.fnc", "b.fnc"} + c.options, &err, &out), c.status)
        << err.toStdString();
    qsizetype from = 0;
    for (const QString &line : c.shown) {
        const qsizetype at = out.indexOf(line, from);
        EXPECT_GE(at, 0) << "missing, or out of order: " << line.toStdString() << "\nin:\n"
                         << out.toStdString();
        from = std::max<qsizetype>(from, at);
    }
    if (c.status == 0) {
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CliCompare,
    ::testing::Values(CompareRun{"the window's save of a received program",
                                 millProgram,
                                 "O1000 (BRACKET)  \r\nG90 G54\r\nG0 X0 Y0\r\nM30\r\n",
                                 {},
                                 0,
                                 {}},
                      CompareRun{"a changed word names both lines",
                                 "O1\r\nN10 G00 X0\r\nN20 X1\r\n",
                                 "O1\nN10 G00 X0\nN20 X5\n",
                                 {},
                                 1,
                                 {"differ in 1 place", "< a.fnc:3: N20 X1", "> b.fnc:3: N20 X5"}},
                      CompareRun{"renumbered differs",
                                 "N10 G00\nN20 G01\n",
                                 "N1 G00\nN2 G01\n",
                                 {},
                                 1,
                                 {"< a.fnc:1: N10 G00", "> b.fnc:1: N1 G00"}},
                      CompareRun{"renumbered is equal without numbers",
                                 "N10 G00\nN20 G01\n",
                                 "N1 G00\nN2 G01\n",
                                 {"--ignore-numbers"},
                                 0,
                                 {}},
                      CompareRun{"a line only the second has",
                                 "G00\nM30\n",
                                 "G00\nG01 X1\nM30\n",
                                 {},
                                 1,
                                 {"after a.fnc:1", "> b.fnc:2: G01 X1"}}));

TEST(Cli, CompareOfAFileThatCannotBeReadIsAnError)
{
    ScopedTempDir dir;
    writeFile("a.fnc", "G00\n");
    QString err;
    EXPECT_EQ(run({"compare", "a.fnc", "missing.fnc"}, &err), 2);
    EXPECT_TRUE(err.contains("missing.fnc")) << err.toStdString();
    EXPECT_EQ(run({"compare", "a.fnc"}, &err), 2);
    EXPECT_TRUE(err.contains("two files")) << err.toStdString();
    EXPECT_EQ(run({"compare", "a.fnc", "."}, &err), 2);
}

// Against the virtual machine tool playing each control: what send --preset
// puts on the line is stored by the control as its program, and the
// control's punch comes back through receive --preset as the program.
TEST(Cli, SendAndReceiveWithAPresetAgainstItsControl)
{
    const struct {
        const char *preset;
        const char *line; // how the control sees the line the preset sets
        QByteArray stored;
        QByteArray received;
    } cases[] = {
        {"fanuc", "line speed 4800 baud, 11 bits", "O0001\nG0X0\nM30\n",
         "%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n"},
        {"haas", "line speed 9600 baud, 11 bits", "O0001\r\nG0X0\r\nM30\r\n",
         "%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n"},
        {"heidenhain", "line speed 2400 baud, 10 bits", "O0001\r\nG0X0\r\nM30\r\n",
         "O0001\r\nG0X0\r\nM30\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.preset);
        ScopedTempDir dir;
        VcncMachine vcnc(QStringLiteral(KESCOMM_VCNC_PATH), {"--control", c.preset});
        ASSERT_TRUE(vcnc.waitReady()) << vcnc.events().toStdString();
        writeFile("o1.nc", shortProgram);
        QString err;
        EXPECT_EQ(run({"send", "o1.nc", "--preset", c.preset, "--port", vcnc.linkPath()}, &err), 0)
            << err.toStdString();
        ASSERT_TRUE(vcnc.waitStored(1)) << vcnc.events().toStdString();
        EXPECT_EQ(vcnc.storedFile(vcnc.stored().value(0)), c.stored);
        EXPECT_FALSE(vcnc.sawEvent("ALARM"));

        // A minute of quiet time: only the control's end of a program ends
        // this receive within the wait. A control of its own, which sees
        // the line change when the receive opens it.
        VcncMachine punching(
            QStringLiteral(KESCOMM_VCNC_PATH), {"--control", c.preset},
            [&](const QString &programs) { writeFile(programs + "/0001-O0001.nc", c.stored); });
        ASSERT_TRUE(punching.waitReady()) << punching.events().toStdString();
        Cli receive({"receive", "in.nc", "--preset", c.preset, "--port", punching.linkPath(),
                     "--idle", "60"});
        ASSERT_TRUE(waitUntil([&] { return punching.sawEvent(c.line); }))
            << punching.events().toStdString();
        punching.command("send");
        EXPECT_EQ(receive.finish(), 0) << receive.err().toStdString();
        EXPECT_EQ(readFile("in.nc"), c.received);
    }
}
