/*
 * Pins down where the settings file lives: in the folder the program starts in, or in one passed
 * to StartupPaths, under a name made from the program's path. A StartupPaths object fixes these
 * paths when it is constructed, and GetAppDir() and GetIniFileName() work only while one exists. A
 * test therefore sets the current folder first, then constructs the object, then asks for paths.
 */
#include "settings/startup_paths.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

using testsupport::ScopedTempDir;

TEST(CurrentPaths, SettingsFileIsNamedAfterTheProgramInTheStartFolder)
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
        // Built anew for each case and gone before the next. "./build/TOOL.EXE" loses its folder
        // and its extension, giving "TOOL.ini" in the current folder.
        StartupPaths util(c.programPath);
        EXPECT_EQ(util.AppDir, cwd + "/") << c.programPath;
        EXPECT_EQ(GetAppDir(), cwd + "/");
        EXPECT_EQ(GetIniFileName(), cwd + "/" + c.iniName) << c.programPath;
    }
}

TEST(CurrentPaths, RootFolderKeepsOneSeparator)
{
    ScopedTempDir restore; // puts the current folder back afterwards
    // The root path already ends in its separator, so adding "/" without a check would give
    // "//kescomm.ini".
    ASSERT_TRUE(QDir::setCurrent("/"));
    StartupPaths util("/opt/kescomm/kescomm");
    EXPECT_EQ(GetAppDir(), "/");
    EXPECT_EQ(util.ExeName, "kescomm");
    EXPECT_EQ(GetIniFileName(), "/kescomm.ini");
}

TEST(CurrentPaths, FolderIsFixedAtStart)
{
    ScopedTempDir first;
    StartupPaths util("kescomm");
    const QString startFile = GetIniFileName();
    {
        ScopedTempDir second; // a file dialog moving the current folder
        EXPECT_EQ(GetIniFileName(), startFile);
        StartupPaths other("kescomm"); // another start elsewhere: another file
        // Asked of the object itself, so the result does not depend on which of the two live
        // objects GetIniFileName() answers for.
        EXPECT_NE(other.IniFileName(), startFile);
    }
}

TEST(CurrentPaths, RemoveDoubleSlashesCollapsesEveryRun)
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
        QString path = c.in;
        // Edits the string in place. The run of three in "/home//user///jobs//" matters: one pass
        // replacing "//" by "/" would still leave two there.
        StartupPaths::RemoveDoubleSlashes(path);
        EXPECT_EQ(path, QString(c.out)) << c.in;
    }
}

TEST(CurrentPaths, NamesAreOnlyAvailableWhileTheModuleExists)
{
    ScopedTempDir dir;
    {
        StartupPaths util("kescomm");
    }
    // The inner block has ended, so the destructor must have cleared the global pointer; both
    // getters then throw instead of returning an empty path.
    EXPECT_EQ(CurrentPaths, nullptr);
    EXPECT_THROW(GetIniFileName(), std::logic_error);
    EXPECT_THROW(GetAppDir(), std::logic_error);
}

namespace
{

// Sets an environment variable for one test and puts it back after.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        // Read before the variable is changed, and kept apart from the value, because qgetenv()
        // returns an empty array both for an unset variable and for an empty one.
        hadValue_ = qEnvironmentVariableIsSet(name);
        previous_ = qgetenv(name);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (hadValue_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; a string literal does.
    const char *name_;
    bool hadValue_;
    QByteArray previous_;
};

} // namespace

TEST(CurrentPaths, DesktopSettingsFolderFollowsXdgConfigHome)
{
    ScopedTempDir home;
    // Points the fallback at a known folder, so the expected "/.config/kescomm/" paths do not
    // depend on the user running the test.
    ScopedEnv homeVar("HOME", home.path().toLocal8Bit().constData());
    struct {
        const char *xdgConfigHome; // nullptr: unset
        QString expected;
    } cases[] = {
        {"/srv/cfg", "/srv/cfg/kescomm/"},
        {"/srv/cfg/", "/srv/cfg/kescomm/"},
        {nullptr, home.path() + "/.config/kescomm/"},
        {"", home.path() + "/.config/kescomm/"},
        // The XDG rules ignore a relative path.
        {"relative/cfg", home.path() + "/.config/kescomm/"},
    };
    for (const auto &c : cases) {
        // Restored at the end of each pass, so no case sees the value set by the one before.
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
        EXPECT_EQ(DesktopSettingsDir(), c.expected)
            << (c.xdgConfigHome ? c.xdgConfigHome : "unset");
    }
}

TEST(CurrentPaths, SettingsFolderOfItsOwnIsCreatedWithAnEmptyFileAndKeepsTheStartFolder)
{
    ScopedTempDir start;
    QTemporaryDir config;
    // Neither "fresh" nor "kescomm" exists yet, so the constructor has to create both levels.
    const QString dir = config.path() + "/fresh/kescomm/";
    StartupPaths util("/usr/bin/kescomm", dir);
    EXPECT_EQ(GetIniFileName(), dir + "kescomm.ini");
    EXPECT_TRUE(QFileInfo(dir + "kescomm.ini").isFile());
    EXPECT_EQ(QFileInfo(dir + "kescomm.ini").size(), 0);
    // Nobody else may read a configuration folder made for the user.
    EXPECT_EQ(QFileInfo(config.path() + "/fresh").permissions() & QFile::ReadOther,
              QFile::Permissions());
    // The start-up folder stays what it was: log files and received
    // programs still start there.
    EXPECT_EQ(GetAppDir(), QDir::currentPath() + "/");
}

TEST(CurrentPaths, ExistingSettingsInTheFolderOfItsOwnAreKept)
{
    ScopedTempDir start;
    QTemporaryDir config;
    testsupport::writeFile(config.path() + "/kescomm.ini", "[DEFAULT]\r\nFONT SIZE=12\r\n");
    // Passed without a trailing slash, unlike the test above; the file name must still be joined
    // with one separator.
    StartupPaths util("kescomm", config.path());
    EXPECT_EQ(GetIniFileName(), config.path() + "/kescomm.ini");
    // Compared with its CRLF line ends, so emptying or rewriting the existing file at construction
    // would fail here.
    EXPECT_EQ(testsupport::readFile(GetIniFileName()), "[DEFAULT]\r\nFONT SIZE=12\r\n");
}
