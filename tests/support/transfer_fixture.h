#pragma once
// The program with one pty listed as its only port, for transfer tests: the
// main window's TransferPort opens the pty's line, and the test plays the
// machine tool on the far side.
//
//   TEST_F(TransferFixture, Something) {
//       EditorWindow *editor = newEditor("N10 G00\rN20 M30");
//       named<QPushButton>(mainForm(), "SendButt")->click();
//       EXPECT_EQ(pty.readPeer(...), ...);
//   }
#include "support/main_window_fixture.h"
#include "support/pty_pair.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

class EditorWindow;
class SerialPort;

namespace testsupport
{

class TransferFixture : public MainWindowFixture
{
protected:
    TransferFixture();
    void SetUp() override;

    // A new editor window (the active one) holding `text`; lines are
    // separated by CR, as in the editor.
    EditorWindow *newEditor(const QByteArray &text,
                            const QString &caption = QStringLiteral("prog"));
    // A new editor window with `crText` loaded from a file, as a user opens
    // a program (much faster than setting a big text into a shown window).
    // The editor's text is `crText` with a final CR.
    EditorWindow *loadedEditor(const QByteArray &crText);
    SerialPort *transferPort() const;
    // The editor windows in creation order.
    QList<EditorWindow *> editors() const;
    // The text of a status panel by name ("Sent", "SentOf", "Sending",
    // "Received").
    QString panel(const char *name) const;

    PtyPair pty;
};

// Runs steps from a 1 ms timer while a command holds the main thread (a
// send runs inside its click): each step's action runs once, in order, as
// soon as its condition holds; `everyTick` runs on every tick before that.
class Steps : public QObject
{
public:
    Steps();
    void when(std::function<bool()> condition, std::function<void()> action);
    std::function<void()> everyTick;
    // All steps have run.
    bool done() const { return next_ == steps_.size(); }
    std::size_t stepsRun() const { return next_; }
    // No more ticks.
    void stop() { timer_.stop(); }

private:
    void tick();
    struct Step {
        std::function<bool()> condition;
        std::function<void()> action;
    };
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QTimer timer_;
};

// `lines` lines of program text like "N000012 G01 X12.345 Y-3.210 F800",
// separated by CR, without a final line end.
QByteArray programText(int lines);
// The wire form of such a text: every line followed by CR LF.
QByteArray wireForm(const QByteArray &crText);

} // namespace testsupport
