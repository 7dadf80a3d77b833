/*
 * Checks how the program finds its start folder and the settings file in it. Constructing a
 * TNetUtil records the current folder and derives the file name from the program path; the free
 * functions GetAppDir and GetIniFileName then answer from that object and throw once it is gone.
 * The tests therefore set the current folder first and construct afterwards, with ScopedTempDir
 * supplying a folder and restoring the old one.
 */
#include "settings/net_util.h"
#include "support/temp_dir.h"

#include <QDir>
#include <gtest/gtest.h>
#include <stdexcept>

using testsupport::ScopedTempDir;

TEST(NetUtil, SettingsFileIsNamedAfterTheProgramInTheStartFolder)
{
    ScopedTempDir dir;
    const QString cwd = QDir::currentPath();
    struct {
        const char *programPath;
        QString iniName;
    } cases[] = {
        {"kescomm", "kescomm.ini"},                // no extension: ".ini" appended
        {"/usr/local/bin/kescomm", "kescomm.ini"}, // the program's folder does not matter
        {"./build/TOOL.EXE", "TOOL.ini"},          // extension replaced
        {"a.b.c", "a.b.ini"},                      // only the last extension
        {".hidden", ".hidden.ini"},                // a leading dot is no extension
    };
    for (const auto &c : cases) {
        TNetUtil util(c.programPath);
        EXPECT_EQ(util.AppDir, cwd + "/") << c.programPath;
        EXPECT_EQ(GetAppDir(), cwd + "/");
        EXPECT_EQ(GetIniFileName(), cwd + "/" + c.iniName) << c.programPath;
    }
}

TEST(NetUtil, RootFolderKeepsOneSeparator)
{
    ScopedTempDir restore; // puts the current folder back afterwards
    // The root path already ends in a slash, so blindly appending one would give "//" and
    // "//kescomm.ini".
    ASSERT_TRUE(QDir::setCurrent("/"));
    TNetUtil util("/opt/kescomm/kescomm");
    EXPECT_EQ(GetAppDir(), "/");
    EXPECT_EQ(util.ExeName, "kescomm");
    EXPECT_EQ(GetIniFileName(), "/kescomm.ini");
}

TEST(NetUtil, FolderIsFixedAtStart)
{
    ScopedTempDir first;
    TNetUtil util("kescomm");
    const QString startFile = GetIniFileName();
    {
        ScopedTempDir second; // a file dialog moving the current folder
        EXPECT_EQ(GetIniFileName(), startFile);
        TNetUtil other("kescomm"); // another start elsewhere: another file
        EXPECT_NE(other.IniFileName(), startFile);
    }
}

TEST(NetUtil, RemoveDoubleSlashesCollapsesEveryRun)
{
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"/home//user///jobs//", "/home/user/jobs/"},
        {"//server/share", "/server/share"},
        {"/", "/"},
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto &c : cases) {
        // The function edits its argument in place, so each input is copied into a QString first.
        QString path = c.in;
        TNetUtil::RemoveDoubleSlashes(path);
        EXPECT_EQ(path, QString(c.out)) << c.in;
    }
}

TEST(NetUtil, NamesAreOnlyAvailableWhileTheModuleExists)
{
    ScopedTempDir dir;
    {
        TNetUtil util("kescomm");
    }
    // The destructor has to clear the global pointer, otherwise the two calls below would use a
    // dead object instead of throwing.
    EXPECT_EQ(NetUtil, nullptr);
    EXPECT_THROW(GetIniFileName(), std::logic_error);
    EXPECT_THROW(GetAppDir(), std::logic_error);
}
