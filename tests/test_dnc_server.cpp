// kescomm-dnc, the shop's DNC server, as a shop runs it: the real program
// serving machines whose far ends are kescomm-vcnc controls on ptys, each
// driven through its command FIFO as an operator at the panel would. What
// the server did is read back from its audit log, the folders and what the
// controls stored.
// ctest-labels: threads
#include "support/fake_port_server.h"
#include "support/spawned_program.h"
#include "support/temp_dir.h"
#include "support/virtual_control.h"
#include "support/wait.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::SpawnedProgram;
using testsupport::VirtualControl;
using testsupport::waitUntil;
using testsupport::writeFile;

namespace
{

struct MachineSection {
    QString name;
    QString preset;
    QString line;
    QString folder;
    QString extra; // more keys, one a line
};

QByteArray sectionText(const MachineSection &m)
{
    return QStringLiteral("[MACHINE %1]\nPORT=%2\nPRESET=%3\nFOLDER=%4\nDNC=both\n"
                          "REQUEST DELAY=200\nREPLY=1\n%5\n")
        .arg(m.name, m.line, m.preset, m.folder, m.extra)
        .toUtf8();
}

// The server on a settings file of its own, its data in data/.
class Server
{
public:
    explicit Server(const QString &root) : root_(root) {}
    ~Server() { process_.kill(SIGKILL); }

    QString settings() const { return root_ + "/kescomm.ini"; }
    QString data() const { return root_ + "/data"; }
    QString log() const { return QString::fromLocal8Bit(readFile(root_ + "/dnc.log")); }

    void write(const QList<MachineSection> &machines)
    {
        QByteArray text;
        for (const MachineSection &m : machines)
            text += sectionText(m);
        writeFile(settings(), text);
    }
    void start()
    {
        process_.start({KESCOMM_DNC_PATH, "--settings", settings().toStdString(), "--data",
                        data().toStdString()},
                       root_ + "/dnc.log");
    }

    QList<QJsonObject> audit() const
    {
        QList<QJsonObject> records;
        for (const QByteArray &line : readFile(data() + "/audit.jsonl").split('\n'))
            if (!line.isEmpty())
                records << QJsonDocument::fromJson(line).object();
        return records;
    }
    // Records of `machine` with `event` (and `result`, when given).
    QList<QJsonObject> records(const QString &machine, const QString &event,
                               const QString &result = QString()) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &r : audit())
            if (r["machine"].toString() == machine && r["event"].toString() == event &&
                (result.isEmpty() || r["result"].toString() == result))
                found << r;
        return found;
    }
    bool waitFor(const QString &machine, const QString &event, const QString &result = QString(),
                 qsizetype count = 1, std::chrono::milliseconds timeout = 15s) const
    {
        return waitUntil([&] { return records(machine, event, result).size() >= count; }, timeout);
    }
    SpawnedProgram &process() { return process_; }

    // What `kescomm-cli status` prints for this server.
    QString statusTable() const
    {
        const QString out = root_ + "/status.txt";
        QFile::remove(out);
        SpawnedProgram cli({KESCOMM_CLI_PATH, "status", "--data", data().toStdString()}, out);
        cli.waitForExit(10s);
        return QString::fromLocal8Bit(readFile(out));
    }

private:
    QString root_;
    SpawnedProgram process_;
};

// A program's lines without the `%` lines that frame it, as a control
// keeps what it read.
QByteArray blocksOf(const QByteArray &program, const QByteArray &endOfBlock)
{
    QByteArray out;
    for (QByteArray line : program.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line == "%")
            continue;
        out += line + endOfBlock;
    }
    return out;
}

const QByteArray kBracket = "%\r\nO1234 (BRACKET)\r\nG00 X1. Y2.\r\nG01 Z-1. F200.\r\nM30\r\n%\r\n";
const QByteArray kShaft = "%\r\nO2000 (SHAFT)\r\nG00 X40. Z2.\r\nG01 Z-30. F0.2\r\nM30\r\n%\r\n";

class DncServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QDir().mkpath(folder("mill"));
        QDir().mkpath(folder("lathe"));
        writeFile(folder("mill") + "/O1234.nc", kBracket);
        writeFile(folder("lathe") + "/O2000.nc", kShaft);
    }
    QString root() const { return dir_.path(); }
    QString folder(const QString &machine) const { return root() + "/nc/" + machine; }
    MachineSection mill(const VirtualControl &c, const QString &extra = QString()) const
    {
        return {"Mill", "haas", c.line(), folder("mill"), extra};
    }
    MachineSection lathe(const VirtualControl &c, const QString &extra = QString()) const
    {
        return {"Lathe", "fanuc", c.line(), folder("lathe"), extra};
    }
    // A file the control punches from.
    QString tape(const QString &name, const QByteArray &bytes) const
    {
        const QString path = root() + "/" + name;
        writeFile(path, bytes);
        return path;
    }

    QTemporaryDir dir_;
};

} // namespace

TEST_F(DncServerTest, RequestsOfTwoMachinesAnsweredAndPunchesStoredWithBackups)
{
    VirtualControl millControl(root(), "mill", "haas");
    VirtualControl latheControl(root(), "lathe", "fanuc");
    ASSERT_TRUE(millControl.ready());
    ASSERT_TRUE(latheControl.ready());
    Server server(root());
    server.write({mill(millControl), lathe(latheControl)});
    server.start();

    // Both machines ask at once; each gets its own program in its framing.
    millControl.command("request 1234");
    latheControl.command("request O2000");
    ASSERT_TRUE(millControl.waitReceived(1)) << server.log().toStdString();
    ASSERT_TRUE(latheControl.waitReceived(1)) << server.log().toStdString();
    EXPECT_EQ(millControl.receivedProgram(1), blocksOf(kBracket, "\r\n"));
    EXPECT_EQ(latheControl.receivedProgram(1), blocksOf(kShaft, "\n"));
    ASSERT_TRUE(server.waitFor("Mill", "sent", "ok"));
    const QJsonObject sent = server.records("Mill", "sent", "ok").first();
    EXPECT_EQ(sent["bytes"].toInt(), kBracket.size());
    EXPECT_EQ(sent["file"].toString(), QFileInfo(folder("mill") + "/O1234.nc").canonicalFilePath());

    // A program punched at the mill is stored under its O-number, byte for
    // byte; a different one of the same number keeps the first as _001.
    const QByteArray first = "%\r\nO0042 (CLAMP)\r\nG00 X5.\r\nM30\r\n%\r\n";
    const QByteArray second = "%\r\nO0042 (CLAMP)\r\nG00 X6.\r\nM30\r\n%\r\n";
    millControl.command("punch " + tape("first.nc", first).toUtf8());
    ASSERT_TRUE(server.waitFor("Mill", "stored", "ok")) << server.log().toStdString();
    EXPECT_EQ(readFile(folder("mill") + "/O0042.nc"), first);
    millControl.command("punch " + tape("second.nc", second).toUtf8());
    ASSERT_TRUE(server.waitFor("Mill", "stored", "ok", 2)) << server.log().toStdString();
    EXPECT_EQ(readFile(folder("mill") + "/O0042.nc"), second);
    EXPECT_EQ(readFile(folder("mill") + "/O0042_001.nc"), first);
    EXPECT_EQ(server.records("Mill", "backup").size(), 1);
    // The lathe punched nothing: its folder holds only its program.
    EXPECT_EQ(QDir(folder("lathe")).entryList(QDir::Files), QStringList({"O2000.nc"}));
}

TEST_F(DncServerTest, UnknownNamesAndComparesAreAnsweredToTheControl)
{
    VirtualControl control(root(), "mill", "haas");
    ASSERT_TRUE(control.ready());
    Server server(root());
    server.write({mill(control)});
    server.start();

    struct Case {
        const char *what;
        QByteArray command; // the request
        QByteArray punched; // then punched (empty: none)
        QString event;
        QString result;
        QByteArray reply;
    };
    const QByteArray changed =
        "%\r\nO1234 (BRACKET)\r\nG00 X1. Y2.\r\nG01 Z-2. F200.\r\nM30\r\n%\r\n";
    // Another end of block and trailing blanks are the same program.
    const QByteArray sameOtherwise =
        "%\nO1234 (BRACKET)   \nG00 X1. Y2.\n\nG01 Z-1. F200.\nM30\n%\n";
    const std::vector<Case> cases = {
        {"unknown", "request 777", {}, "request", "not found", "(NOT FOUND 777)\r\n"},
        {"same", "compare 1234", sameOtherwise, "compare", "ok", "(CMP 1234 OK)\r\n"},
        {"changed", "compare 1234", changed, "compare", "diff", "(CMP 1234 DIFF LINE 4)\r\n"},
    };
    int replies = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = server.records("Mill", c.event, c.result).size();
        const qsizetype sentBefore = control.events().count(QStringLiteral(": sent "));
        control.command(c.command);
        if (!c.punched.isEmpty()) {
            ASSERT_TRUE(server.waitFor("Mill", "request", "compare next", replies));
            // The server may know the request before the control has sent
            // its last byte; a control still sending refuses to punch.
            ASSERT_TRUE(waitUntil([&] {
                return control.events().count(QStringLiteral(": sent ")) > sentBefore;
            })) << control.events().toStdString();
            control.command("punch " + tape(QString(c.what) + ".nc", c.punched).toUtf8());
        }
        ASSERT_TRUE(server.waitFor("Mill", c.event, c.result, before + 1))
            << server.log().toStdString() << control.events().toStdString();
        ++replies;
        ASSERT_TRUE(control.waitReceived(replies)) << server.log().toStdString();
        EXPECT_EQ(control.receivedProgram(replies), c.reply);
    }
    // The log names the first differing line of each.
    const QString detail = server.records("Mill", "compare", "diff").first()["detail"].toString();
    EXPECT_TRUE(detail.contains("G01 Z-2. F200.") && detail.contains("G01 Z-1. F200."))
        << detail.toStdString();
    // A compared program is never stored.
    EXPECT_EQ(QDir(folder("mill")).entryList(QDir::Files), QStringList({"O1234.nc"}));
}

TEST_F(DncServerTest, PortLostMidPunchKeepsItInFailedAndTheOtherMachineGoesOn)
{
    VirtualControl millControl(root(), "mill", "haas");
    VirtualControl latheControl(root(), "lathe", "fanuc");
    ASSERT_TRUE(millControl.ready());
    ASSERT_TRUE(latheControl.ready());
    Server server(root());
    server.write({mill(millControl), lathe(latheControl)});
    server.start();

    // About 20 s at the mill's 9600 baud: long enough to pull the plug.
    QByteArray big = "%\r\nO0050 (LONG)\r\n";
    for (int n = 10; big.size() < 20000; n += 10)
        big += "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 97) + ".5 F900.\r\n";
    big += "M30\r\n%\r\n";
    millControl.command("punch " + tape("long.nc", big).toUtf8());
    ASSERT_TRUE(waitUntil(
        [&] { return readFile(server.data() + "/status.json").contains("\"receiving\""); }));
    millControl.unplug();

    ASSERT_TRUE(server.waitFor("Mill", "failed", "incomplete")) << server.log().toStdString();
    ASSERT_TRUE(server.waitFor("Mill", "lost"));
    // kescomm-cli status shows it as the shop reads it, the lathe idle.
    QString table;
    EXPECT_TRUE(waitUntil([&] {
        table = server.statusTable();
        return table.contains(QRegularExpression("\\nMill +lost: ")) &&
               table.contains(QRegularExpression("\\nLathe +idle "));
    })) << table.toStdString();
    const QString failed = server.records("Mill", "failed").first()["file"].toString();
    EXPECT_TRUE(failed.startsWith(folder("mill") + "/failed/FAILED_Mill_")) << failed.toStdString();
    const QByteArray kept = readFile(failed);
    EXPECT_TRUE(!kept.isEmpty() && big.startsWith(kept.left(kept.lastIndexOf('\n') + 1)));
    EXPECT_FALSE(QFileInfo::exists(folder("mill") + "/O0050.nc"));

    // The lathe is served meanwhile.
    latheControl.command("request 2000");
    ASSERT_TRUE(latheControl.waitReceived(1)) << server.log().toStdString();
    EXPECT_EQ(latheControl.receivedProgram(1), blocksOf(kShaft, "\n"));

    // The mill's control comes back on the same link: the port is open again
    // and serves it.
    millControl.start();
    ASSERT_TRUE(millControl.ready());
    ASSERT_TRUE(server.waitFor("Mill", "reconnected", "ok", 1, 5s)) << server.log().toStdString();
    EXPECT_EQ(server.records("Mill", "lost").size(), 1); // logged once, however many retries
    millControl.command("request 1234");
    ASSERT_TRUE(millControl.waitReceived(1)) << server.log().toStdString();
    EXPECT_EQ(millControl.receivedProgram(1), blocksOf(kBracket, "\r\n"));
}

TEST_F(DncServerTest, HangupAddsAMachineAndTerminateEndsWithThePunchInFailed)
{
    VirtualControl millControl(root(), "mill", "haas");
    VirtualControl latheControl(root(), "lathe", "fanuc");
    ASSERT_TRUE(millControl.ready());
    ASSERT_TRUE(latheControl.ready());
    Server server(root());
    server.write({mill(millControl)});
    server.start();
    millControl.command("request 1234");
    ASSERT_TRUE(millControl.waitReceived(1)) << server.log().toStdString();

    server.write({mill(millControl), lathe(latheControl)});
    server.process().signal(SIGHUP);
    latheControl.command("request 2000");
    ASSERT_TRUE(latheControl.waitReceived(1)) << server.log().toStdString();
    EXPECT_EQ(latheControl.receivedProgram(1), blocksOf(kShaft, "\n"));
    // The mill, unchanged, was never stopped.
    EXPECT_EQ(server.records("Mill", "lost").size(), 0);
    EXPECT_FALSE(server.log().contains("Mill: settings changed"));

    QByteArray big = "%\r\nO0060 (LONG)\r\n";
    for (int n = 10; big.size() < 20000; n += 10)
        big += "N" + QByteArray::number(n) + " G01 X1. F900.\r\n";
    big += "%\r\n";
    millControl.command("punch " + tape("long.nc", big).toUtf8());
    ASSERT_TRUE(waitUntil(
        [&] { return readFile(server.data() + "/status.json").contains("\"receiving\""); }));
    server.process().signal(SIGTERM);
    ASSERT_EQ(server.process().waitForExit(2s), 0);
    ASSERT_EQ(server.records("Mill", "failed", "incomplete").size(), 1);
    EXPECT_TRUE(QFileInfo::exists(server.records("Mill", "failed").first()["file"].toString()));
    EXPECT_FALSE(QFileInfo::exists(folder("mill") + "/O0060.nc"));
}

// A device server that takes the connection and then never answers holds a
// network port's opening for seconds. The server told to stop meanwhile
// gives the opening up and ends within its 2 s, whether the opening is the
// first thing it does or comes after a machine it already serves.
TEST_F(DncServerTest, TerminateEndsWhileADeviceServerNeverAnswers)
{
    for (const bool servingAnother : {false, true}) {
        SCOPED_TRACE(servingAnother ? "after a served machine" : "the only machine");
        const QString caseRoot = root() + (servingAnother ? "/after" : "/only");
        QDir().mkpath(caseRoot);
        testsupport::FakePortServer silent(testsupport::FakePortServer::Mode::Silent);
        std::unique_ptr<VirtualControl> millControl;
        QList<MachineSection> machines;
        if (servingAnother) {
            millControl = std::make_unique<VirtualControl>(caseRoot, "mill", "haas");
            ASSERT_TRUE(millControl->ready());
            machines << mill(*millControl);
        }
        machines << MachineSection{"Lathe", "fanuc", silent.address(), folder("lathe"), {}};
        Server server(caseRoot);
        server.write(machines);
        server.start();
        ASSERT_TRUE(silent.waitConnected()) << server.log().toStdString();
        server.process().signal(SIGTERM);
        EXPECT_EQ(server.process().waitForExit(2s), 0) << server.log().toStdString();
    }
}

// A device server that never answers holds only its own machine: the
// machines after it open and are served while its opening still waits,
// a pty one and a network one that answers alike.
TEST_F(DncServerTest, ADeviceServerThatNeverAnswersHoldsUpNoOtherMachine)
{
    testsupport::FakePortServer silent(testsupport::FakePortServer::Mode::Silent);
    testsupport::FakePortServer answering(testsupport::FakePortServer::Mode::Agree);
    VirtualControl millControl(root(), "mill", "haas");
    ASSERT_TRUE(millControl.ready());
    Server server(root());
    server.write({MachineSection{"Lathe", "fanuc", silent.address(), folder("lathe"), {}},
                  mill(millControl),
                  MachineSection{"Drill", "fanuc", answering.address(), folder("lathe"), {}}});
    server.start();
    ASSERT_TRUE(silent.waitConnected()) << server.log().toStdString();

    millControl.command("request 1234");
    ASSERT_TRUE(millControl.waitReceived(1)) << server.log().toStdString();
    EXPECT_EQ(millControl.receivedProgram(1), blocksOf(kBracket, "\r\n"));
    QString table;
    EXPECT_TRUE(waitUntil([&] {
        table = server.statusTable();
        return table.contains(QRegularExpression("\\nDrill +idle "));
    })) << table.toStdString();
    // All of it while the lathe's opening was still waiting for its server.
    EXPECT_TRUE(server.records("Lathe", "lost").isEmpty()) << server.log().toStdString();

    // Its opening gives up in the end, and it is retried as a lost port.
    ASSERT_TRUE(server.waitFor("Lathe", "lost", "lost", 1, 10s)) << server.log().toStdString();
    EXPECT_TRUE(server.records("Lathe", "lost").first()["detail"].toString().contains("timed out"))
        << server.log().toStdString();
}

// A server killed in the middle of a punch cannot keep the program in
// failed/ itself: what came in waits in its spool, and the next start
// puts it there, a beginning of the program and never over a stored file.
TEST_F(DncServerTest, KilledMidPunchTheNextStartKeepsWhatCameInFailed)
{
    VirtualControl millControl(root(), "mill", "haas");
    ASSERT_TRUE(millControl.ready());
    writeFile(folder("mill") + "/O0060.nc", kBracket);
    Server server(root());
    server.write({mill(millControl)});
    server.start();
    ASSERT_TRUE(waitUntil([&] { return server.log().contains("kescomm-dnc: serving"); }));
    QByteArray big = "%\r\nO0060 (LONG)\r\n";
    for (int n = 10; big.size() < 20000; n += 10)
        big += "N" + QByteArray::number(n) + " G01 X1. F900.\r\n";
    big += "%\r\n";
    millControl.command("punch " + tape("long.nc", big).toUtf8());
    ASSERT_TRUE(waitUntil([&] {
        const QByteArray spool = readFile(server.data() + "/spool/Mill.part");
        return spool.size() > 200;
    })) << server.log().toStdString();
    server.process().kill(SIGKILL);
    EXPECT_TRUE(server.records("Mill", "failed").isEmpty());

    server.start();
    ASSERT_TRUE(server.waitFor("Mill", "failed", "incomplete")) << server.log().toStdString();
    const QJsonObject failed = server.records("Mill", "failed").first();
    EXPECT_TRUE(failed["detail"].toString().contains("spool"))
        << failed["detail"].toString().toStdString();
    const QByteArray kept = readFile(failed["file"].toString());
    ASSERT_GT(kept.size(), 100);
    // Whole lines of the program, in order, from its start.
    const QByteArray whole = kept.left(kept.lastIndexOf("\r\n") + 2);
    EXPECT_TRUE(whole.startsWith("%\r\nO0060 (LONG)\r\n")) << kept.left(80).toStdString();
    EXPECT_TRUE(big.startsWith(whole)) << kept.left(80).toStdString();
    EXPECT_EQ(readFile(folder("mill") + "/O0060.nc"), kBracket);
    // Once kept, the spool is empty: a third start adds nothing to failed/.
    server.process().signal(SIGTERM);
    ASSERT_NE(server.process().waitForExit(2s), -1);
    const qsizetype before = QDir(folder("mill") + "/failed").entryList(QDir::Files).size();
    server.start();
    ASSERT_TRUE(waitUntil([&] { return server.log().count("kescomm-dnc: serving") == 3; }));
    EXPECT_EQ(QDir(folder("mill") + "/failed").entryList(QDir::Files).size(), before);
}

// What a shop's line brings that it should not: requests for programs the
// server cannot send, and punches that are garbage, endless or named past
// what a file name holds. Each is refused or kept aside with its reason in
// the audit record, what is stored stays as it was, and the other machine
// is served all along.
TEST_F(DncServerTest, BadRequestsAndPunchesAreRefusedAndTheOtherMachineGoesOn)
{
    // The mill's control punches files as they are, at memory speed, so
    // that 10 MB take seconds, not the three hours of 9600 baud.
    VirtualControl millControl(root(), "mill", "generic", {"--baud", "0"});
    VirtualControl latheControl(root(), "lathe", "fanuc");
    ASSERT_TRUE(millControl.ready());
    ASSERT_TRUE(latheControl.ready());
    // Over the 16 MB a program may have; a pipe, which no read ends.
    writeFile(folder("mill") + "/O3000.nc", QByteArray(17 << 20, 'X'));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder("mill") + "/O4000.nc").constData(), 0644), 0);
    Server server(root());
    server.write({mill(millControl, "QUIET TIME=1"), lathe(latheControl)});
    server.start();
    const QStringList millFiles = {"O1234.nc", "O3000.nc", "O4000.nc"};

    const struct {
        const char *what;
        QByteArray request;
        QString name;
        const char *reason;
    } requests[] = {
        {"missing", "request O999", "O999", "is not in"},
        {"oversized", "request O3000", "O3000", "more than the limit"},
        {"unreadable", "request O4000", "O4000", "cannot read"},
    };
    int replies = 0;
    for (const auto &r : requests) {
        SCOPED_TRACE(r.what);
        millControl.command(r.request);
        ASSERT_TRUE(server.waitFor("Mill", "request", "not found", replies + 1))
            << server.log().toStdString();
        const QJsonObject record = server.records("Mill", "request", "not found").last();
        EXPECT_EQ(record["file"].toString(), r.name);
        EXPECT_TRUE(record["detail"].toString().contains(r.reason))
            << record["detail"].toString().toStdString();
        EXPECT_TRUE(server.log().contains(r.name)) << server.log().toStdString();
        ++replies;
        ASSERT_TRUE(millControl.waitReceived(replies)) << server.log().toStdString();
        EXPECT_TRUE(
            millControl.receivedProgram(replies).contains("(NOT FOUND " + r.name.toUtf8() + ")"))
            << millControl.receivedProgram(replies).toStdString();
    }
    // Nothing went out but the replies.
    for (const QJsonObject &sent : server.records("Mill", "sent"))
        EXPECT_EQ(sent["detail"].toString(), "reply") << QJsonDocument(sent).toJson().toStdString();

    // Binary garbage between the marks, without '%' or '(' in it: stored
    // under a name of the machine and the time, byte for byte as the audit
    // record's hash says.
    QByteArray garbage = "%\r\n";
    for (int i = 0; garbage.size() < 4000; ++i) {
        const char c = char((i * 7919 + 13) & 0xff);
        if (c != '%' && c != '(')
            garbage += c;
    }
    garbage += "\r\n%\r\n";
    millControl.command("punch " + tape("garbage.bin", garbage).toUtf8());
    ASSERT_TRUE(server.waitFor("Mill", "stored", "ok")) << server.log().toStdString();
    const QJsonObject stored = server.records("Mill", "stored", "ok").last();
    const QString garbageFile = stored["file"].toString();
    EXPECT_TRUE(QFileInfo(garbageFile)
                    .fileName()
                    .contains(QRegularExpression("^Mill-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.nc$")))
        << garbageFile.toStdString();
    EXPECT_EQ(QCryptographicHash::hash(readFile(garbageFile), QCryptographicHash::Sha256).toHex(),
              stored["sha256"].toString().toLatin1());

    // A name of 300 characters: cut to what a file name holds.
    const QByteArray longName(300, 'Q');
    millControl.command("punch " +
                        tape("long-name.nc", "%\r\n(" + longName + ")\r\nG0 X0\r\n%\r\n").toUtf8());
    ASSERT_TRUE(server.waitFor("Mill", "stored", "ok", 2)) << server.log().toStdString();
    EXPECT_EQ(
        QFileInfo(server.records("Mill", "stored", "ok").last()["file"].toString()).fileName(),
        QString(64, 'Q') + ".nc");

    // 10 MB without the closing '%': kept in failed/ when the line goes
    // quiet, never under a program's name.
    QByteArray endless = "%\r\nO0070 (ENDLESS)\r\n";
    endless.reserve(10 << 20);
    for (int n = 10; endless.size() < (10 << 20); n += 10)
        endless += "N" + QByteArray::number(n) + " G01 X1. F900.\r\n";
    millControl.command("punch " + tape("endless.nc", endless).toUtf8());
    ASSERT_TRUE(server.waitFor("Mill", "failed", "incomplete", 1, 60s))
        << server.log().toStdString();
    const QJsonObject failed = server.records("Mill", "failed", "incomplete").last();
    EXPECT_TRUE(failed["file"].toString().startsWith(folder("mill") + "/failed/FAILED_Mill_"));
    EXPECT_TRUE(failed["detail"].toString().contains("quiet"))
        << failed["detail"].toString().toStdString();
    EXPECT_GE(failed["bytes"].toInteger(), qint64(10) << 20);
    EXPECT_FALSE(QFileInfo::exists(folder("mill") + "/O0070.nc"));

    // What was there is untouched: the three programs and the two punched.
    QStringList expected = millFiles;
    expected << QFileInfo(garbageFile).fileName() << QString(64, 'Q') + ".nc";
    expected.sort();
    EXPECT_EQ(QDir(folder("mill")).entryList(QDir::Files | QDir::System, QDir::Name), expected);
    EXPECT_EQ(readFile(folder("mill") + "/O1234.nc"), kBracket);

    // The lathe was served all along.
    latheControl.command("request 2000");
    ASSERT_TRUE(latheControl.waitReceived(1)) << server.log().toStdString();
    EXPECT_EQ(latheControl.receivedProgram(1), blocksOf(kShaft, "\n"));
    EXPECT_EQ(QDir(folder("lathe")).entryList(QDir::Files), QStringList({"O2000.nc"}));
}
