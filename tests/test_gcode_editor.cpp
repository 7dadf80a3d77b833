// The editor's G-code colours, line numbers and the mark of the line being
// sent, in an editor window as the main window shows one.
#include "doubles/scripted_dialogs.h"
#include "editor/editor_window.h"
#include "editor/gcode_colouring.h"
#include "editor/program_editor.h"
#include "settings/startup_paths.h"
#include "support/qt_printers.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMdiArea>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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
    // The text colour shown at `pos`: the colours' indicator's, or the
    // editor's text colour where there is none.
    QColor colourAt(qsizetype pos)
    {
        const long value =
            send(QsciScintillaBase::SCI_INDICATORVALUEAT, GcodeColouring::kIndicator, long(pos));
        if (!(value & QsciScintillaBase::SC_INDICVALUEBIT))
            return editor->textColour();
        return QColor(int(value & 0xff), int((value >> 8) & 0xff), int((value >> 16) & 0xff));
    }
    // The word kind whose colour is shown at `pos`; Plain for the text
    // colour.
    GcodeWordKind kindAt(qsizetype pos)
    {
        const QColor shown = colourAt(pos);
        if (shown == editor->textColour())
            return GcodeWordKind::Plain;
        for (int kind = 0; kind < kGcodeWordKinds; ++kind) {
            if (GcodeColouring::colour(GcodeWordKind(kind), editor->backgroundColour(),
                                       editor->textColour()) == shown)
                return GcodeWordKind(kind);
        }
        ADD_FAILURE() << "a colour of no kind at " << pos;
        return GcodeWordKind::Plain;
    }
    qsizetype positionOf(int line, const QByteArray &word)
    {
        const QByteArray text = editor->bytes(editor->lineStart(line), editor->lineEnd(line));
        const qsizetype at = text.indexOf(word);
        EXPECT_GE(at, 0) << word.constData() << " not on line " << line;
        return editor->lineStart(line) + at;
    }
    // The kind of the word that starts with `word` on line `line`.
    GcodeWordKind kindOf(int line, const QByteArray &word)
    {
        return kindAt(positionOf(line, word));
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

const struct {
    int line;
    const char *word;
    GcodeWordKind kind;
} kProgramWords[] = {
    {0, "%", GcodeWordKind::ProgramMark},    {1, "O1000", GcodeWordKind::ProgramNumber},
    {1, "(BRACKET", GcodeWordKind::Comment}, {1, "N5", GcodeWordKind::Comment},
    {2, "N10", GcodeWordKind::BlockNumber},  {2, "G21", GcodeWordKind::GCode},
    {2, "; N11", GcodeWordKind::Comment},    {3, "T1", GcodeWordKind::Technology},
    {3, "M06", GcodeWordKind::MCode},        {4, "/", GcodeWordKind::BlockSkip},
    {4, "X-30.", GcodeWordKind::Axis},       {4, "F300", GcodeWordKind::Technology},
    {5, "G ", GcodeWordKind::Unreadable},    {2, " G90", GcodeWordKind::Plain},
};

TEST_F(GcodeEditorTest, ShownWordsAreColouredByKind)
{
    window->SetText(kProgram);
    paint();
    for (const auto &c : kProgramWords)
        EXPECT_EQ(int(kindOf(c.line, c.word)), int(c.kind)) << c.word;
    // A word's colour is its kind's, not the text colour.
    EXPECT_NE(colourAt(positionOf(2, "G21")), editor->textColour());
    // The document keeps no style bytes, colours or not.
    EXPECT_EQ(send(QsciScintillaBase::SCI_GETDOCUMENTOPTIONS),
              QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE);
}

// What the window never showed is never coloured, and what comes into view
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
    // What left the view lost its colours: only a page's worth is kept,
    // however far the user scrolled.
    EXPECT_EQ(int(kindOf(last, "G01")), int(GcodeWordKind::Plain)) << "kept far from the view";
    EXPECT_EQ(int(kindOf(middle + 1, "G01")), int(GcodeWordKind::Plain))
        << "kept far from the view";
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

// Text that comes in by any path is coloured once shown: received lines at
// the end, a replacement, a paste of several lines above coloured ones.
TEST_F(GcodeEditorTest, ChangedAndReceivedLinesAreColouredAgain)
{
    const struct {
        const char *name;
        std::function<void(EditorWindow *, ProgramEditor *)> change;
        int line;
        const char *word;
        GcodeWordKind kind;
    } cases[] = {
        {"received",
         [](EditorWindow *w, ProgramEditor *) {
             w->AddReceivedText("N50 M30\r");
             w->ShowReceivedLines();
         },
         2, "M30", GcodeWordKind::MCode},
        {"replaced", [](EditorWindow *, ProgramEditor *e) { e->replaceRange(8, 9, "X5", 2); }, 0,
         "X5", GcodeWordKind::Axis},
        {"pasted above",
         [](EditorWindow *, ProgramEditor *e) {
             e->setCaret(0);
             e->SendScintilla(QsciScintillaBase::SCI_REPLACESEL, "(A)\rM3 ");
         },
         1, "M3", GcodeWordKind::MCode},
    };
    for (const auto &c : cases) {
        window->SetText("N10 G01 X\rN20 G00 Y1\r");
        paint();
        ASSERT_EQ(int(kindOf(0, "X")), int(GcodeWordKind::Unreadable));
        c.change(window, editor);
        paint();
        EXPECT_EQ(int(kindOf(c.line, c.word)), int(c.kind)) << c.name;
        // The line that was coloured before, wherever it went.
        int before = 0;
        while (before < editor->lineCount() &&
               !editor->bytes(editor->lineStart(before), editor->lineEnd(before)).startsWith("N20"))
            ++before;
        EXPECT_EQ(int(kindOf(before, "G00")), int(GcodeWordKind::GCode)) << c.name;
    }
}

// Off, the text looks as plain text; the text, the caret, the changed mark
// and the undo history survive the switch both ways.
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
    // The switches are no steps of their own: the first undo takes back
    // what was typed before them.
    editor->undo();
    EXPECT_EQ(window->Text(), kProgram);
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
    paint();
    for (const int state : {tsIdle, tsSending, tsReceiving, tsIdle}) {
        window->SetTransferState(state);
        paint();
        const QColor back = editor->backgroundColour();
        for (const auto &c : kProgramWords) {
            // The shown lines are coloured again for the new background.
            EXPECT_EQ(int(kindOf(c.line, c.word)), int(c.kind))
                << "state " << state << ", " << c.word;
            EXPECT_GE(contrast(colourAt(positionOf(c.line, c.word)), back), 3.0)
                << "state " << state << ", " << c.word;
        }
    }
}

// A printout is black on white: the colours of the lines on screen stay
// on the screen, and come back there after printing.
TEST_F(GcodeEditorTest, PrintsWithoutTheColoursAndKeepsThemOnScreen)
{
    if (QProcess::execute("pdftoppm", {"-v"}) < 0)
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    window->SetText(kProgram);
    paint();
    ASSERT_EQ(int(kindOf(2, "G21")), int(GcodeWordKind::GCode));
    const QString pdf = QDir(dir.path()).filePath("out.pdf");
    {
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        window->Print(printer);
    }
    const QString png = QDir(dir.path()).filePath("page");
    ASSERT_EQ(QProcess::execute("pdftoppm", {"-png", "-r", "100", "-singlefile", pdf, png}), 0);
    QImage page(png + ".png");
    ASSERT_FALSE(page.isNull());
    int dark = 0;
    int coloured = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            dark += c.lightness() < 128;
            coloured += std::max({c.red(), c.green(), c.blue()}) -
                            std::min({c.red(), c.green(), c.blue()}) >
                        60;
        }
    }
    EXPECT_GT(dark, 100) << "nothing printed";
    EXPECT_EQ(coloured, 0);
    paint();
    EXPECT_EQ(int(kindOf(2, "G21")), int(GcodeWordKind::GCode));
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
