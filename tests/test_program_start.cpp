// The program started from a shell as a user starts it: the built kescomm
// as a process of its own, here without any display, so only what it says
// before a window would open is seen.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace
{

struct StartCase {
    QStringList arguments;
    int status;
    const char *out; // what standard output begins with ("" for nothing)
    QStringList err; // lines standard error holds, in order
};

void PrintTo(const StartCase &c, std::ostream *os)
{
    *os << '"' << c.arguments.join(' ').toStdString() << '"';
}

class StartWithoutDisplay : public ::testing::TestWithParam<StartCase>
{
};

// A line it does not understand gets the usage and status 1, not an abort
// in Qt for want of a display; Qt's own options are passed over.
TEST_P(StartWithoutDisplay, AnswersTheCommandLine)
{
    const StartCase c = GetParam();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KESCOMM_PATH), c.arguments);
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(program.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(program.exitCode(), c.status) << err.toStdString();
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    if (*c.out)
        EXPECT_TRUE(out.startsWith(QLatin1String(c.out))) << out.toStdString();
    else
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    EXPECT_EQ(err.split('\n', Qt::SkipEmptyParts), c.err);
}

const QStringList bogusAnswer{"kescomm: unknown option '--bogus'", "Usage: kescomm [--desktop]",
                              "Try 'kescomm --help' for more."};

INSTANTIATE_TEST_SUITE_P(
    Lines, StartWithoutDisplay,
    ::testing::Values(
        StartCase{{"--bogus"}, 1, "", bogusAnswer},
        StartCase{{"--desktop", "--bogus"}, 1, "", bogusAnswer},
        // Qt's options, with a value, one dash or two.
        StartCase{{"-platform", "offscreen", "-style=fusion", "--bogus"}, 1, "", bogusAnswer},
        StartCase{{"--display", ":7", "-reverse", "--bogus"}, 1, "", bogusAnswer},
        StartCase{{"part.fnc"},
                  1,
                  "",
                  {"kescomm: unexpected argument 'part.fnc'", "Usage: kescomm [--desktop]",
                   "Try 'kescomm --help' for more."}},
        StartCase{{"--help"}, 0, "Usage: kescomm [--desktop]\n", {}},
        StartCase{{"--bogus", "--version"}, 0, "kescomm ", {}}));

} // namespace
