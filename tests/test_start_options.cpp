/*
 * Runs ParseStartOptions() over a table of command lines and compares the action, the desktop flag
 * and whether there is an error text. Separate checks pin the exact wording of the error and the
 * fixed parts of the usage and version texts.
 */
#include "shell/start_options.h"

#include <gtest/gtest.h>

using Action = StartOptions::Action;

TEST(StartOptions, CommandLines)
{
    struct {
        QStringList arguments;
        Action action;
        bool desktop;
    } cases[] = {
        {{}, Action::Run, false},
        {{"--desktop"}, Action::Run, true},
        {{"--help"}, Action::Help, false},
        {{"-h"}, Action::Help, false},
        {{"--version"}, Action::Version, false},
        // Help wins over what Qt would take from the line later.
        {{"-platform", "offscreen", "--help"}, Action::Help, false},
        {{"--desktop", "--bogus"}, Action::Error, true},
        {{"part.fnc"}, Action::Error, false},
        // Qt's own options and their values are Qt's to take.
        {{"-platform", "offscreen", "--desktop"}, Action::Run, true},
        {{"--platform", "xcb", "-display", ":16", "-style=fusion", "-reverse"}, Action::Run, false},
        {{"-stylesheet", "shop.qss", "-qwindowgeometry", "800x600"}, Action::Run, false},
        // A value is taken only by an option that has one.
        {{"-reverse", "part.fnc"}, Action::Error, false},
        {{"-platform=offscreen"}, Action::Error, false},
        {{"-bogus"}, Action::Error, false},
    };
    for (const auto &c : cases) {
        const StartOptions o = ParseStartOptions(c.arguments);
        EXPECT_EQ(o.action, c.action) << c.arguments.join(' ').toStdString();
        // Compared on failing lines too: {"--desktop", "--bogus"} must give Error and still report
        // desktop as true.
        EXPECT_EQ(o.desktop, c.desktop) << c.arguments.join(' ').toStdString();
        // An error text goes with Action::Error alone; Run, Help and Version must leave it empty.
        EXPECT_EQ(o.error.isEmpty(), c.action != Action::Error);
    }
    EXPECT_EQ(ParseStartOptions({"--bogus"}).error, "unknown option '--bogus'");
    // "-display" takes ":16" as its value, so the message must name "--bogus" and not ":16".
    EXPECT_EQ(ParseStartOptions({"-display", ":16", "--bogus"}).error, "unknown option '--bogus'");
}

TEST(StartOptions, HelpAndVersionTellTheSettingsRuleAndTheVersion)
{
    EXPECT_TRUE(StartUsage().contains("--desktop"));
    EXPECT_TRUE(StartUsage().contains("~/.config/kescomm/kescomm.ini"));
    // KESCOMM_VERSION has to be a string literal to join its neighbours; the newline proves
    // nothing follows it on the first line.
    EXPECT_TRUE(VersionText("kescomm").startsWith("kescomm " KESCOMM_VERSION "\n"));
}
