/*
 * Checks how CommandGuard runs a command, turns what it throws into an error box and words that
 * box. Tests that run commands first create a ScriptedDialogs, which takes the place of the real
 * dialogs and records each box. They then compare the result of run with what was recorded.
 */
#include "doubles/scripted_dialogs.h"
#include "os/app_error.h"
#include "ui/command_guard.h"

#include <gtest/gtest.h>
#include <stdexcept>

TEST(CommandGuard, BoxTextAddsFullStopOnlyAfterCharactersSortingAfterIt)
{
    // The last character is compared with '.' (0x2E). A blank (0x20), '!' (0x21), ')' (0x29), ','
    // (0x2C) and '-' (0x2D) sort lower and get no stop, while '/' (0x2F), digits and letters sort
    // higher and get one.
    struct {
        const char *message;
        const char *box;
    } cases[] = {
        {"Error opening com port", "Error opening com port."},
        {"Done.", "Done."},
        {"Please open a file to send !", "Please open a file to send !"},
        {"trailing blank ", "trailing blank "},
        {"dash -", "dash -"}, // '-' sorts before '.'
        {"comma,", "comma,"},
        {"paren)", "paren)"},
        {"/tmp/", "/tmp/."}, // '/' sorts after '.'
        {"port 2", "port 2."},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CommandGuard::boxText(c.message), QString(c.box)) << c.message;
}

TEST(CommandGuard, EveryKindOfExceptionBecomesOneErrorBox)
{
    ScriptedDialogs boxes;
    EXPECT_FALSE(CommandGuard::run(
        [] { throw AppError("Unable to write to /x/kescomm.ini", "Permission denied"); }));
    EXPECT_FALSE(CommandGuard::run([] { throw std::runtime_error("plain failure"); }));
    // An int carries no text to show, so the box falls back to a fixed one.
    EXPECT_FALSE(CommandGuard::run([] { throw 42; }));
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[0].kind, "error");
    EXPECT_EQ(boxes.shown[0].text, "Unable to write to /x/kescomm.ini.");
    // The detail is passed on as given; only the main text gains a full stop.
    EXPECT_EQ(boxes.shown[0].detail, "Permission denied");
    EXPECT_EQ(boxes.shown[1].text, "plain failure.");
    EXPECT_EQ(boxes.shown[2].text, "Unknown error.");
}

TEST(CommandGuard, SuccessShowsNothing)
{
    ScriptedDialogs boxes;
    int ran = 0;
    EXPECT_TRUE(CommandGuard::run([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    // Reporting with no exception in flight has nothing to report.
    CommandGuard::reportCurrentException();
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(CommandGuard, AFailingErrorBoxDoesNotEscape)
{
    ScriptedDialogs boxes;
    // The box is recorded before this throws, so its text can still be checked below.
    boxes.whileShown = [](const ScriptedDialogs::Shown &) {
        throw std::runtime_error("box broke");
    };
    EXPECT_FALSE(CommandGuard::run([] { throw AppError("first"); }));
    EXPECT_EQ(boxes.texts("error"), QStringList{"first."});
}

TEST(CommandGuard, RepeatFilterShowsEachTextOnce)
{
    ScriptedDialogs boxes;
    {
        // Repeats are dropped only while the filter lives: four failures inside the block give two
        // boxes, and the first text shows again after it.
        CommandGuard::RepeatFilter filter;
        for (int i = 0; i < 3; ++i)
            CommandGuard::run([] { throw AppError("Unable to write to /x.ini"); });
        CommandGuard::run([] { throw AppError("Something else"); });
    }
    CommandGuard::run([] { throw AppError("Unable to write to /x.ini"); });
    EXPECT_EQ(boxes.texts("error"), (QStringList{"Unable to write to /x.ini.", "Something else.",
                                                 "Unable to write to /x.ini."}));
}
