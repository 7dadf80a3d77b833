// The editor's G-code colours, line numbers and the mark of the line being
// sent, in an editor window as the main window shows one.
#include "doubles/scripted_dialogs.h"
#include "editor/editor_window.h"
#include "editor/gcode_lexer.h"
#include "editor/program_editor.h"
#include "settings/startup_paths.h"
#include "support/qt_printers.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMdiArea>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace testsupport;

namespace
{

class GcodeEditorTest : public ::testing::Test
{
protected:
    GcodeEditorTest()
        : startupPaths(
              std::make_unique<StartupPaths>(QDir(dir.path()).filePath(QStringLiteral("kescomm"))))
    {
        area.resize(800, 600);
        area.show();
        window = new EditorWindow;
        area.addSubWindow(window);
        window->resize(700, 500);
        window->show();
        editor = window->Editor;
    }

    long send(unsigned msg, unsigned long arg = 0, long value = 0)
    {
        return editor->SendScintilla(msg, arg, value);
    }
    // Paints the text area as the window system would, and lets the events
    // that follow run.
    void paint()
    {
        editor->viewport()->repaint();
        QCoreApplication::processEvents();
    }
    GcodeWordKind kindAt(qsizetype pos)
    {
        return GcodeWordKind(
            send(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(pos)));
    }
    // The kind of the word that starts with `word` on line `line`.
    GcodeWordKind kindOf(int line, const QByteArray &word)
    {
        const QByteArray text = editor->bytes(editor->lineStart(line), editor->lineEnd(line));
        const qsizetype at = text.indexOf(word);
        EXPECT_GE(at, 0) << word.constData() << " not on line " << line;
        return kindAt(editor->lineStart(line) + at);
    }
    void scrollTo(int line)
    {
        send(QsciScintillaBase::SCI_SETFIRSTVISIBLELINE, static_cast<unsigned long>(line));
        paint();
    }

    ScopedTempDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<StartupPaths> startupPaths;
    QMdiArea area;
    EditorWindow *window = nullptr;
    ProgramEditor *editor = nullptr;
};

const QByteArray kProgram = "%\r"
                            "O1000 (BRACKET N5)\r"
                            "N10 G21 G90 ; N11 METRIC\r"
                            "N20 T1 M06\r"
                            "/N30 G01 X-30. Y15. F300\r"
                            "N40 G 01 X\r";

TEST_F(GcodeEditorTest, ShownWordsAreColouredByKind)
{
    window->SetText(kProgram);
    paint();
    const struct {
        int line;
        const char *word;
        GcodeWordKind kind;
    } cases[] = {
        {0, "%", GcodeWordKind::ProgramMark},    {1, "O1000", GcodeWordKind::ProgramNumber},
        {1, "(BRACKET", GcodeWordKind::Comment}, {1, "N5", GcodeWordKind::Comment},
        {2, "N10", GcodeWordKind::BlockNumber},  {2, "G21", GcodeWordKind::GCode},
        {2, "; N11", GcodeWordKind::Comment},    {3, "T1", GcodeWordKind::Technology},
        {3, "M06", GcodeWordKind::MCode},        {4, "/", GcodeWordKind::BlockSkip},
        {4, "X-30.", GcodeWordKind::Axis},       {4, "F300", GcodeWordKind::Technology},
        {5, "G ", GcodeWordKind::Unreadable},
    };
    for (const auto &c : cases)
        EXPECT_EQ(int(kindOf(c.line, c.word)), int(c.kind)) << c.word;
    // A word's colour is its kind's, not the text colour.
    EXPECT_NE(send(QsciScintillaBase::SCI_STYLEGETFORE, int(GcodeWordKind::GCode)),
              send(QsciScintillaBase::SCI_STYLEGETFORE, int(GcodeWordKind::Plain)));
}

// What the window never showed is never styled, and what comes into view
// later is, wherever it lies: after a jump to the end the lines in between
// still get their colours when the user scrolls back to them.
TEST_F(GcodeEditorTest, OnlyShownLinesAreStyledAndLinesScrolledBackToAreToo)
{
    QByteArray text;
    const int lines = 200000;
    for (int i = 1; i <= lines; ++i)
        text += "N" + QByteArray::number(i * 10) + " G01 X" + QByteArray::number(i) + " Y1.5\r";
    window->SetText(text);
    paint();
    editor->setCaret(editor->length());
    paint();
    EXPECT_LT(editor->lastStyledBytes(), 20000) << "styled far more than a page";
    const int last = editor->lineCount() - 2;
    EXPECT_EQ(int(kindOf(last, "G01")), int(GcodeWordKind::GCode));
    const int middle = lines / 2;
    EXPECT_EQ(int(kindOf(middle, "G01")), int(GcodeWordKind::Plain)) << "styled unseen";

    scrollTo(middle);
    EXPECT_EQ(int(kindOf(middle + 1, "G01")), int(GcodeWordKind::GCode));
    EXPECT_EQ(int(kindOf(middle + 1, "N")), int(GcodeWordKind::BlockNumber));
    scrollTo(0);
    EXPECT_EQ(int(kindOf(0, "X1")), int(GcodeWordKind::Axis));
}

// An edit restyles its line: typing a digit after a lone letter makes it a
// word.
TEST_F(GcodeEditorTest, TypingMakesAnUnreadableLetterAWord)
{
    window->SetText("N10 G01 X\r");
    paint();
    EXPECT_EQ(int(kindOf(0, "X")), int(GcodeWordKind::Unreadable));
    editor->setCaret(9);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    QCoreApplication::sendEvent(editor, &key);
    paint();
    EXPECT_EQ(window->Text(), "N10 G01 X5\r");
    EXPECT_EQ(int(kindOf(0, "X5")), int(GcodeWordKind::Axis));
}

// Off, the text keeps no style bytes and looks as plain text; the text,
// the caret and the changed mark survive the switch both ways.
TEST_F(GcodeEditorTest, ColoursOffKeepTextCaretAndChangedMark)
{
    window->SetText(kProgram);
    editor->setCaret(editor->length());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("A"));
    QCoreApplication::sendEvent(editor, &key);
    const QByteArray typed = window->Text();
    ASSERT_TRUE(window->IsChanged());

    for (const bool on : {false, true, false}) {
        editor->setGcodeColours(on);
        paint();
        EXPECT_EQ(editor->gcodeColours(), on);
        EXPECT_EQ(window->Text(), typed);
        EXPECT_EQ(editor->caretPosition(), kProgram.size() + 1);
        EXPECT_TRUE(window->IsChanged());
        EXPECT_EQ(int(kindOf(2, "G21")), int(on ? GcodeWordKind::GCode : GcodeWordKind::Plain));
    }
    // The switch moved the text into a new document: that is no step an
    // undo could take back, or Ctrl+Z would empty the window.
    editor->undo();
    EXPECT_EQ(window->Text(), typed);
}

double relativeLuminance(const QColor &c)
{
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a) + 0.05;
    const double lb = relativeLuminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

// Every word stays readable while the window is coloured for a send or a
// receive, as it is when idle.
TEST_F(GcodeEditorTest, EveryWordIsReadableInEveryTransferColouring)
{
    window->SetText(kProgram);
    for (const int state : {tsIdle, tsSending, tsReceiving}) {
        window->SetTransferState(state);
        const QColor back = editor->backgroundColour();
        for (int style = 0; style < kGcodeWordKinds; ++style) {
            const long rgb =
                send(QsciScintillaBase::SCI_STYLEGETFORE, static_cast<unsigned long>(style));
            const QColor fore(int(rgb & 0xff), int((rgb >> 8) & 0xff), int((rgb >> 16) & 0xff));
            EXPECT_GE(contrast(fore, back), 3.0)
                << "state " << state << ", " << editor->lexer()->description(style).toStdString();
        }
    }
}

// The margin holds the largest line number whole, grows with the text and
// goes when line numbers are off.
TEST_F(GcodeEditorTest, LineNumberMarginFitsTheLargestNumber)
{
    const auto marginWidth = [&] { return send(QsciScintillaBase::SCI_GETMARGINWIDTHN, 0); };
    const auto numberWidth = [&](int n) {
        const QByteArray digits = QByteArray::number(n);
        return send(QsciScintillaBase::SCI_TEXTWIDTH, QsciScintillaBase::STYLE_LINENUMBER,
                    reinterpret_cast<long>(digits.constData()));
    };
    EXPECT_TRUE(editor->lineNumbersShown());
    window->SetText("G00\rG01\r");
    const long small = marginWidth();
    EXPECT_GT(small, numberWidth(3));

    QByteArray text;
    for (int i = 0; i < 12345; ++i)
        text += "G01 X1\r";
    window->SetText(text);
    EXPECT_GT(marginWidth(), numberWidth(editor->lineCount()));
    EXPECT_GT(marginWidth(), small);

    // Lines received at the end widen it as well.
    window->SetText("G00\r");
    QByteArray more;
    for (int i = 0; i < 150; ++i)
        more += "G01\r";
    window->AddReceivedText(more);
    window->ShowReceivedLines();
    EXPECT_GT(marginWidth(), numberWidth(editor->lineCount()));

    editor->setLineNumbersShown(false);
    EXPECT_EQ(marginWidth(), 0);
    editor->setLineNumbersShown(true);
    EXPECT_GT(marginWidth(), numberWidth(editor->lineCount()));
}

// The line being sent carries a mark in a margin of its own, which follows
// the line when text is added above it and goes with the mark.
TEST_F(GcodeEditorTest, SendingMarkFollowsItsLine)
{
    window->SetText(kProgram);
    EXPECT_EQ(editor->sendingLine(), -1);
    EXPECT_EQ(send(QsciScintillaBase::SCI_GETMARGINWIDTHN, 1), 0);
    editor->setSendingLine(3);
    EXPECT_EQ(editor->sendingLine(), 3);
    EXPECT_GT(send(QsciScintillaBase::SCI_GETMARGINWIDTHN, 1), 0);
    editor->setSendingLine(4);
    EXPECT_EQ(editor->sendingLine(), 4);
    EXPECT_EQ(send(QsciScintillaBase::SCI_MARKERGET, 3), 0) << "the old mark stayed";

    editor->setCaret(0);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(editor, &enter);
    EXPECT_EQ(editor->sendingLine(), 5);
    editor->setSendingLine(2);
    EXPECT_EQ(send(QsciScintillaBase::SCI_MARKERGET, 5), 0) << "the moved mark stayed";
    editor->setSendingLine(-1);
    EXPECT_EQ(editor->sendingLine(), -1);
    EXPECT_EQ(send(QsciScintillaBase::SCI_GETMARGINWIDTHN, 1), 0);
}

} // namespace
