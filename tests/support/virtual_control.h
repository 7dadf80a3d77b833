#pragma once
// One machine tool's control at the far end of a pty, as the DNC server's
// tests meet it: kescomm-vcnc with the given personality, driven through
// its command FIFO; what it receives is kept in received/. The test target
// defines KESCOMM_VCNC_PATH.
#include "support/spawned_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace testsupport
{

class VirtualControl
{
public:
    // `options` go after the rest of the command line (a baud rate, say).
    VirtualControl(const QString &root, const QString &name, const std::string &personality,
                   std::vector<std::string> options = {})
        : dir_(root + "/" + name), name_(name), personality_(personality),
          options_(std::move(options))
    {
        QDir().mkpath(dir_ + "/received");
        start();
    }

    void start()
    {
        std::vector<std::string> args = {KESCOMM_VCNC_PATH,
                                         "--control",
                                         personality_,
                                         "--link",
                                         line().toStdString(),
                                         "--dir",
                                         (dir_ + "/received").toStdString(),
                                         "--commands",
                                         (dir_ + "/commands").toStdString(),
                                         "--name",
                                         name_.toStdString(),
                                         "--gap",
                                         "0"};
        args.insert(args.end(), options_.begin(), options_.end());
        process_.start(std::move(args), dir_ + "/events.log");
    }
    bool ready() const
    {
        return waitUntil([&] { return events().contains("ready:") && QFileInfo::exists(line()); });
    }
    QString line() const { return dir_ + "/line"; }
    QString events() const { return QString::fromLatin1(readFile(dir_ + "/events.log")); }
    void command(const QByteArray &text) const
    {
        QFile fifo(dir_ + "/commands");
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        ASSERT_EQ(fifo.write(text + "\n"), text.size() + 1);
    }
    QStringList received() const
    {
        return QDir(dir_ + "/received").entryList(QDir::Files, QDir::Name);
    }
    // The n-th program the control stored (1 = the first); empty until then.
    QByteArray receivedProgram(int n) const
    {
        const QStringList names = received();
        return n <= names.size() ? readFile(dir_ + "/received/" + names[n - 1]) : QByteArray();
    }
    bool waitReceived(int n, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const
    {
        return waitUntil([&] { return received().size() >= n; }, timeout);
    }
    // As an unplugged adapter goes: the control dies and its by-id link
    // with it, so no later pty of another program is taken for it.
    void unplug()
    {
        process_.kill(SIGKILL);
        QFile::remove(line());
    }
    SpawnedProgram &process() { return process_; }

private:
    QString dir_;
    QString name_;
    std::string personality_;
    std::vector<std::string> options_;
    SpawnedProgram process_;
};

} // namespace testsupport
