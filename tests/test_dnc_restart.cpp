// A program restarted part-way: its start, the modal state in force at the
// restart line, and the rest; and kescomm-cli restart printing it.
#include "dnc/program_restart.h"
#include "support/qt_printers.h"
#include "support/temp_dir.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace
{

using By = RestartPoint::By;

// A mill program with two tools, a canned cycle and a preselect.
const QByteArray mill = "%\r\n"
                        "O0042 (BRACKET)\r\n"
                        "N10 G21 G17 G40 G49 G80 G90\r\n"
                        "N20 T1 M6\r\n"
                        "N30 T2\r\n"
                        "N40 G54 G0 X0 Y0 S1200 M3\r\n"
                        "N50 G43 H1 Z5. M8\r\n"
                        "N60 G1 Z-1. F200.\r\n"
                        "N70 G41 D1 X10. (CONTOUR)\r\n"
                        "N80 G3 X20. Y10. R10.\r\n"
                        "N90 G40 G1 X30.\r\n"
                        "N100 M5 M9\r\n"
                        "N110 M6\r\n"
                        "N120 G55 G0 X5. Y5. S800 M4\r\n"
                        "N130 G43 H2 Z10. M7\r\n"
                        "N140 G81 Z-5. R2. F100.\r\n"
                        "N150 X15.\r\n"
                        "N160 G80 G0 Z50.\r\n"
                        "N170 M30\r\n"
                        "%\r\n";

// The T word alone changes the tool here, with no M6, and the M30 block has no number. The lines
// end in a bare LF where the mill program has CR LF.
const QByteArray lathe = "%\n"
                         "O2001\n"
                         "N1 G21 G99 G18\n"
                         "N2 T0101\n"
                         "N3 G97 S500 M3\n"
                         "N4 G0 X50. Z2.\n"
                         "N5 T0303\n"
                         "N6 G1 X40. F0.2\n"
                         "M30\n"
                         "%\n";

// One row of the table. The program is held by pointer, so the rows do not copy it; mill and lathe
// are constants of this file and outlive them.
struct RestartCase {
    const char *what;
    const QByteArray *program;
    RestartPoint at;
    // Whether the modal state is sent between the program's start and the restart line.
    bool state;
    QByteArrayList lines; // all that is sent; empty: refused
};

void PrintTo(const RestartCase &c, std::ostream *os)
{
    *os << c.what;
}

class Restarts : public ::testing::TestWithParam<RestartCase>
{
};

TEST_P(Restarts, SendsStartStateAndRest)
{
    const RestartCase &c = GetParam();
    const RestartPlan plan = planRestart(*c.program, c.at, c.state);
    // An empty list marks a row that must be refused, and a refusal must come with a reason. There
    // is nothing to compare after that.
    if (c.lines.isEmpty()) {
        EXPECT_FALSE(plan.ok);
        EXPECT_FALSE(plan.error.isEmpty());
        return;
    }
    ASSERT_TRUE(plan.ok) << plan.error.toStdString();
    EXPECT_EQ(plan.lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Restarts,
    ::testing::Values(
        // Mid contour: compensation off, the arc's motion mode, tool 1 in
        // the spindle with tool 2 already selected.
        RestartCase{"block inside the first tool",
                    &mill,
                    {By::Block, 80},
                    true,
                    {"%", "O0042 (BRACKET)",
                     "F200. S1200 T1 M6 M3 M8 G17 G21 G40 G43 H1 G54 G90 G1", "T2",
                     "N80 G3 X20. Y10. R10.", "N90 G40 G1 X30.", "N100 M5 M9", "N110 M6",
                     "N120 G55 G0 X5. Y5. S800 M4", "N130 G43 H2 Z10. M7",
                     "N140 G81 Z-5. R2. F100.", "N150 X15.", "N160 G80 G0 Z50.", "N170 M30", "%"}},
        RestartCase{"without the state",
                    &mill,
                    {By::Block, 160},
                    false,
                    {"%", "O0042 (BRACKET)", "N160 G80 G0 Z50.", "N170 M30", "%"}},
        // Inside the drilling cycle: cancelled, with tool 2, its offset,
        // G55 and mist only (M9 ended the flood).
        RestartCase{"line inside a canned cycle",
                    &mill,
                    {By::Line, 17},
                    true,
                    {"%", "O0042 (BRACKET)",
                     "F100. S800 T2 M6 M4 M7 G17 G21 G40 G43 H2 G55 G90 G80", "N150 X15.",
                     "N160 G80 G0 Z50.", "N170 M30", "%"}},
        // The change to tool 2 happens at N110 (selected at N30): the
        // block before it has coolant and spindle off.
        RestartCase{"tool change after a preselect",
                    &mill,
                    {By::Tool, 2},
                    true,
                    {"%", "O0042 (BRACKET)",
                     "F200. S1200 T1 M6 M5 M9 G17 G21 G40 G43 H1 G54 G90 G1", "T2", "N110 M6",
                     "N120 G55 G0 X5. Y5. S800 M4", "N130 G43 H2 Z10. M7",
                     "N140 G81 Z-5. R2. F100.", "N150 X15.", "N160 G80 G0 Z50.", "N170 M30", "%"}},
        RestartCase{"the last block",
                    &mill,
                    {By::Block, 170},
                    true,
                    {"%", "O0042 (BRACKET)", "F100. S800 T2 M6 M4 M7 G17 G21 G40 G43 H2 G55 G90 G0",
                     "N170 M30", "%"}},
        RestartCase{"a line within the start sends it all but the start once",
                    &mill,
                    {By::Line, 1},
                    true,
                    {"%",
                     "O0042 (BRACKET)",
                     "N10 G21 G17 G40 G49 G80 G90",
                     "N20 T1 M6",
                     "N30 T2",
                     "N40 G54 G0 X0 Y0 S1200 M3",
                     "N50 G43 H1 Z5. M8",
                     "N60 G1 Z-1. F200.",
                     "N70 G41 D1 X10. (CONTOUR)",
                     "N80 G3 X20. Y10. R10.",
                     "N90 G40 G1 X30.",
                     "N100 M5 M9",
                     "N110 M6",
                     "N120 G55 G0 X5. Y5. S800 M4",
                     "N130 G43 H2 Z10. M7",
                     "N140 G81 Z-5. R2. F100.",
                     "N150 X15.",
                     "N160 G80 G0 Z50.",
                     "N170 M30",
                     "%"}},
        // A lathe: T0303 calls tool 3, and the turret's tool is the T word.
        RestartCase{"lathe tool",
                    &lathe,
                    {By::Tool, 3},
                    true,
                    {"%", "O2001", "S500 T0101 M3 G18 G21 G40 G0", "N5 T0303", "N6 G1 X40. F0.2",
                     "M30", "%"}},
        RestartCase{"no such block", &mill, {By::Block, 75}, true, {}},
        RestartCase{"no such tool", &mill, {By::Tool, 9}, true, {}},
        RestartCase{"past the last line", &mill, {By::Line, 21}, true, {}}));

TEST(RestartState, CannedCycleIsCancelledWithAWarning)
{
    // N150 holds only X15. and drills because G81 from the block before is still in force. The
    // restart cancels the cycle, so that block no longer drills, and the operator has to be told.
    const RestartPlan plan = planRestart(mill, {By::Block, 150}, true);
    ASSERT_TRUE(plan.ok);
    ASSERT_EQ(plan.warnings.size(), 1);
    EXPECT_TRUE(plan.warnings.first().contains(QLatin1String("G81 on line 16")))
        << plan.warnings.first().toStdString();
    // Before N80 the only cycle code is the cancelling G80 in N10, so there is nothing to warn
    // about.
    EXPECT_TRUE(planRestart(mill, {By::Block, 80}, true).warnings.isEmpty());
}

TEST(RestartState, BlockNumbersCompareAsNumbers)
{
    // The program writes N0100 and the caller asks for 100; a search for the text "N100" would
    // miss it. The state takes G0 from N0090 but not its X1, as positions are not modal, and G40
    // is there although the program has no compensation code.
    const RestartPlan plan = planRestart("O1\nN0090 G0 X1\nN0100 X2\n", {By::Block, 100}, true);
    ASSERT_TRUE(plan.ok) << plan.error.toStdString();
    EXPECT_EQ(plan.lines, (QByteArrayList{"O1", "G40 G0", "N0100 X2"}));
    // The plan reports the line in the program, counted from 1, not its place in the lines to be
    // sent.
    EXPECT_EQ(plan.fromLine, 3);
}

TEST(RestartState, CommentsAndBlockDeleteAndG54_1)
{
    // T9 and M8 stand in a comment and T8 follows a semicolon; if any of that were read, a tool or
    // coolant would show up in the state. The lower-case g91 must count like G91, and P12 must
    // stay with G54.1, which means little without it.
    const QByteArrayList lines{"(G55 T9 M8 in a comment)", "/G56 ; G57 T8", "G54.1 P12 G20 g91",
                               "X1"};
    QStringList warnings;
    EXPECT_EQ(modalStateBlock(lines, 3, warnings), QByteArrayList{"G20 G40 G54.1 P12 G91"});
    // With nothing before the restart there is no state block at all, not even the G40 that is
    // otherwise added.
    EXPECT_TRUE(modalStateBlock(lines, 0, warnings).isEmpty());
}

// The command line prints what planRestart plans, a line a line, the
// warnings apart on standard error; a missing block or file is status 3,
// a wrong call status 1.
TEST(RestartCommand, PrintsExactlyWhatWouldBeSent)
{
    testsupport::ScopedTempDir dir;
    const QString file = dir.filePath(QStringLiteral("O0042.nc"));
    testsupport::writeFile(file, mill);
    // Runs the tool and returns its exit status, or -1 if it did not start, crashed or took longer
    // than 30 seconds. That value is none of the statuses expected below, so such a failure cannot
    // pass for an answer. The two outputs are read only when the caller asks for them.
    const auto run = [&](const QStringList &args, QByteArray *out = nullptr,
                         QByteArray *err = nullptr) {
        QProcess p;
        p.start(QStringLiteral(KESCOMM_CLI_PATH), QStringList{QStringLiteral("restart")} + args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        if (out)
            *out = p.readAllStandardOutput();
        if (err)
            *err = p.readAllStandardError();
        return p.exitCode();
    };
    QByteArray out, err;
    // Block 150 is inside the drilling cycle, so this one call gives both a plan and a warning and
    // shows that they go to separate streams.
    ASSERT_EQ(
        run({file, QStringLiteral("--block"), QStringLiteral("150"), QStringLiteral("--state")},
            &out, &err),
        0)
        << err.constData();
    const RestartPlan plan = planRestart(mill, {By::Block, 150}, true);
    // The expected text comes from planRestart itself, whose lines the table above already checks.
    // Joining with LF and adding one at the end also means that the CR LF of the file does not
    // reach the output.
    EXPECT_EQ(out, plan.lines.join('\n') + '\n');
    EXPECT_TRUE(err.contains("warning: the restart is inside a canned cycle")) << err.constData();

    // This covers the option written with an equals sign. Without --state the plan must have no
    // modal block, hence the false below.
    ASSERT_EQ(run({file, QStringLiteral("--tool=2")}, &out), 0);
    EXPECT_EQ(out, planRestart(mill, {By::Tool, 2}, false).lines.join('\n') + '\n');

    // The call itself is well formed but cannot be carried out, which is status 3. N75 lies
    // between two existing blocks and must not be rounded to a neighbour.
    EXPECT_EQ(run({file, QStringLiteral("--block"), QStringLiteral("75")}, nullptr, &err), 3);
    EXPECT_TRUE(err.contains("no block N75")) << err.constData();
    // A file that does not exist gives the same status as a missing block.
    EXPECT_EQ(run({dir.filePath(QStringLiteral("none.nc")), QStringLiteral("--line"),
                   QStringLiteral("3")}),
              3);
    // Wrong calls give status 1: here no restart point at all, then two at once, then a line that
    // is not a number. The file exists in all three, so only the arguments can be the cause.
    EXPECT_EQ(run({file}), 1);
    EXPECT_EQ(run({file, QStringLiteral("--line"), QStringLiteral("2"), QStringLiteral("--tool"),
                   QStringLiteral("1")}),
              1);
    EXPECT_EQ(run({file, QStringLiteral("--line"), QStringLiteral("x")}), 1);
}

} // namespace
