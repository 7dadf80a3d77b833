/*
 * Checks two helpers for tests: a temporary folder that is the current directory while its object
 * lives, and a wait that returns whether its condition came true.
 */
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QDir>
#include <QTimer>
#include <gtest/gtest.h>

TEST(TestSupport, TempDirBecomesCurrentAndIsRestored)
{
    const QString before = QDir::currentPath();
    {
        testsupport::ScopedTempDir dir;
        EXPECT_EQ(QDir::currentPath(), QDir(dir.path()).canonicalPath());
    }
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST(TestSupport, WaitUntilSeesEventsAndGivesUp)
{
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    // The timer can only fire if the wait keeps the event loop running.
    EXPECT_TRUE(testsupport::waitUntil([&] { return fired; }));
    EXPECT_FALSE(testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(20)));
}
