// Editor windows opened and closed again and again, as a shop opens one
// program after another all day: each closed window is gone with everything
// it made (child objects, timers, descriptors; memory is checked by the ASan
// build's LeakSanitizer), and the last one still works. KESCOMM_EDITOR_CYCLES
// sets the count (1000).
#include "editor/editor_window.h"
#include "support/main_window_fixture.h"
#include "support/named.h"
#include "support/transfer_fixture.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMdiArea>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>

using testsupport::named;

using namespace testsupport;

namespace
{

// Open files, pipes and devices. Event descriptors are left out: Qt's pool
// threads, which come and go on their own, each hold one.
int descriptors()
{
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd :
         fds.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        n += !fd.symLinkTarget().contains(QLatin1String("eventfd"));
    return n;
}

int objectsUnder(const QObject *root)
{
    return static_cast<int>(root->findChildren<QObject *>().size());
}

class EditorCycles : public MainWindowFixture
{
};

TEST_F(EditorCycles, OpenedAndClosedWindowsLeaveNothingBehind)
{
    start();
    const char *v = std::getenv("KESCOMM_EDITOR_CYCLES");
    const int cycles = v && std::atoi(v) > 0 ? std::atoi(v) : 1000;
    const QString file = dir.filePath(QStringLiteral("part.fnc"));
    const QByteArray program = programText(500);
    writeFile(file, program);

    auto cycle = [&](int i) {
        EditorWindow *editor = mainForm()->documents().CreateMDIChild(file);
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(editor->Text(), program + '\r');
        // Received text leaves a partial line pending with its timer running
        // when the window closes.
        editor->AddReceivedText("N" + QByteArray::number(i) + " G00\r\nX1");
        ASSERT_TRUE(editor->Timer->isActive());
        dialogs.answers = {DialogAnswer::No}; // no to "Save changes to ...?"
        editor->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    cycle(0);
    const int objects = objectsUnder(mainForm());
    const int fds = descriptors();
    for (int i = 1; i <= cycles; ++i) {
        cycle(i);
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(
        named<QMdiArea>(mainForm(), "ClientArea")->findChildren<EditorWindow *>().isEmpty());
    EXPECT_TRUE(application()->editors().isEmpty());
    EXPECT_EQ(objectsUnder(mainForm()), objects) << "objects left under the main window";
    EXPECT_EQ(descriptors(), fds);

    // And the next window is a working one.
    EditorWindow *last = mainForm()->documents().CreateMDIChild(file);
    last->AddReceivedText("M30\r");
    EXPECT_TRUE(last->Text().endsWith("M30\r"));
}

} // namespace
