// The monitor window: rendering, line assembly, the text box's 500-line
// rule, pause, logging and the Start/Stop sequences.
#include "monitor/monitor_window.h"
#include "monitor/time_stamp.h"
#include "os/app_error.h"
#include "os/ini_file.h"
#include "settings/startup_paths.h"
#include "support/monitor_fixture.h"
#include "support/qt_printers.h"
#include "support/temp_dir.h"
#include "support/user_actions.h"
#include "support/wait.h"
#include "widgets/activity_animation.h"
#include "widgets/flat_button.h"
#include "widgets/flat_memo.h"
#include "widgets/title_strip.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;

namespace
{

// The names the monitor shows for control bytes, by value.
const char *const controlNames[28] = {"NULL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK",
                                      "BEL",  "BS",  "HT",  "LF",  "VT",  "FF",  "CR",
                                      "SO",   "SI",  "DLE", "DC1", "DC2", "DC3", "DC4",
                                      "NAK",  "SYN", "ETB", "CAN", "EM",  "SUB", "ESC"};

// Splits the byte values into three ranges: 13 gives "[$0D-CR]", 65 gives "A" and 128 gives
// "[$80]". The values 28 to 31 and 127 go through as plain characters although ASCII calls them
// control codes, so the tests treat them as part of a line's text.
QString expectedRendering(int b)
{
    const QString hex = QString::asprintf("%02X", b);
    // The limit equals the length of controlNames. Raising it without adding names would index
    // past the end of the array.
    if (b < 28)
        return "[$" + hex + "-" + controlNames[b] + "]";
    if (b < 128)
        return QString(QChar(b));
    return "[$" + hex + "]";
}

// Uses the same TimeStampText class that the tests rely on throughout, so they check which moment
// a line is given and not how a moment is spelled.
QString stampAt(qint64 ms)
{
    return TimeStampText().stamp(ms);
}

// The exact text of the Lines label, with two blanks after the full stop and none after the last
// arrow: linesText(3, 4) is "Logged -> 3 lines.  Received ->4".
QString linesText(int logged, int received)
{
    return QString("Logged -> %1 lines.  Received ->%2").arg(logged).arg(received);
}

class MonitorWindowTest : public MonitorFixture
{
};

} // namespace

TEST_F(MonitorWindowTest, StartsStoppedNotLoggingAndNamedForItsPlacement)
{
    auto first = makeMonitor();
    auto second = makeMonitor();
    EXPECT_EQ(first->objectName(), "Ruduvov1");
    // Both windows are alive here, so the second cannot share the first one's name. The name
    // matters beyond the widget tree, since the placement is kept in an ini section called the
    // same.
    EXPECT_EQ(second->objectName(), "Ruduvov1_1");
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->StopButton->isChecked());
    EXPECT_FALSE(first->StartButton->isChecked());
    EXPECT_FALSE(first->SaveButt->isChecked());
    EXPECT_FALSE(first->PauseButt->isChecked());
    EXPECT_FALSE(first->Activity->isPlaying());
    EXPECT_EQ(first->TitleBar->text(), "Monitor");
    EXPECT_EQ(first->SavingTo->text(), "Not Logging");
    // Empty, not a count of zero: the label gets its text with the first completed line.
    EXPECT_EQ(first->Lines->text(), "");
    EXPECT_EQ(first->SaveDialog.initialDir, GetAppDir());
    EXPECT_EQ(first->windowTitle(), "");
    // No close box, no system menu, nothing to minimise or maximise.
    const Qt::WindowFlags f = first->windowFlags();
    EXPECT_FALSE(f & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                      Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

TEST_F(MonitorWindowTest, RendersEveryByteValueAndEndsLinesOnControlAndHighBytes)
{
    auto m = makeMonitor();
    int completed = 0;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // Read before the byte goes in, because afterwards the unfinished line is either longer or
        // gone. Whether it was empty also decides which stamp is expected.
        const QString before = m->CurrentLine();
        // A second passes before each byte, so a stamp taken at the wrong byte shows up. Bytes 28
        // to 127 build one line, which byte 128 ends; its stamp must be that of byte 28, 29000 ms
        // after the start, and not that of the byte that ended it.
        clock += 1000;
        m->AddReceivedData(QByteArray(1, char(b)));
        // A line begins with the moment of its first byte.
        const QString line = (before.isEmpty() ? stampAt(clock) : before) + expectedRendering(b);
        // 28 low values and 128 high ones end a line, which makes 156 lines. Counting upwards puts
        // LF (10) before CR (13), so no CR LF pair forms and no two ending bytes share a line.
        const bool ends = b < 28 || b > 127;
        if (ends) {
            ++completed;
            EXPECT_EQ(memoLines(*m).constLast(), line);
            EXPECT_EQ(m->CurrentLine(), "");
        } else {
            EXPECT_EQ(m->CurrentLine(), line);
        }
        EXPECT_EQ(m->ReceivedCount(), completed);
    }
    EXPECT_EQ(memoLines(*m).size(), completed);
}

TEST_F(MonitorWindowTest, StampsEachLineWithTheMomentOfItsFirstByte)
{
    // Byte chunks arriving at given moments (ms after the start) and the
    // lines they make, each behind the stamp of its moment; CR LF ends one
    // line, LF CR two. Fed as the chunks came and one byte at a time, with
    // logging off (where whole lines stay bytes until shown) and on (where
    // the log holds a line that ended on a CR until the next byte).
    struct Chunk {
        // Counted from the start of the case and added to the fixture's clock before the chunk is
        // fed, so the bytes of one chunk share one moment.
        qint64 at;
        QByteArray bytes;
    };
    struct Line {
        qint64 at;
        QString text;
    };
    struct Case {
        const char *name;
        std::vector<Chunk> chunks;
        std::vector<Line> lines;
        Line current; // text empty: no line begun
    };
    const QString CR = "[$0D-CR]", LF = "[$0A-LF]";
    // In "CR CR LF" the first CR ends "A" at 0; the second, at 1000, begins a line with no text,
    // and the LF joins it. In "binary" the last LF follows byte 01 and not a CR, so it makes a
    // line of its own. The literal there is split after \x81 because A and B are hex digits and
    // would otherwise be read as part of the escape.
    const Case cases[] = {
        {"the first line", {{0, "N1 LINE ONE\r\n"}}, {{0, "N1 LINE ONE" + CR + LF}}, {}},
        {"a line after a pause",
         {{0, "N1\r\n"}, {34000, "N2 LINE TWO\r\n"}},
         {{0, "N1" + CR + LF}, {34000, "N2 LINE TWO" + CR + LF}},
         {}},
        {"a line over several chunks",
         {{0, "N1 X"}, {5000, "10\r\n"}},
         {{0, "N1 X10" + CR + LF}},
         {}},
        {"CR and LF in chunks of their own",
         {{0, "N1\r"}, {1000, "\nN2"}, {2000, "\r"}, {3000, "\n"}},
         {{0, "N1" + CR + LF}, {1000, "N2" + CR + LF}},
         {}},
        {"CR alone", {{0, "A\rB\r"}, {2000, "C"}}, {{0, "A" + CR}, {0, "B" + CR}}, {2000, "C"}},
        {"LF alone, then after a CR", {{0, "A\n\rB"}}, {{0, "A" + LF}, {0, CR}}, {0, "B"}},
        {"CR CR LF", {{0, "A\r"}, {1000, "\r\n"}}, {{0, "A" + CR}, {1000, CR + LF}}, {}},
        {"a CR, then a line", {{0, "A\r"}, {7000, "B\n"}}, {{0, "A" + CR}, {7000, "B" + LF}}, {}},
        {"binary",
         {{0, "\x80\x81"
              "AB\r\n\x01"},
          {1000, "\n"}},
         {{0, "[$80]"}, {0, "[$81]"}, {0, "AB" + CR + LF}, {0, "[$01-SOH]"}, {1000, LF}},
         {}},
    };
    using Feed = std::function<void(MonitorWindow &, const QByteArray &)>;
    // Both ways deliver the same bytes at the same clock value, so one list of wanted lines serves
    // for both.
    const std::pair<const char *, Feed> feeds[] = {
        {"as the chunks came", [](MonitorWindow &w, const QByteArray &b) { w.AddReceivedData(b); }},
        {"byte by byte", [](MonitorWindow &w, const QByteArray &b) { feedBytewise(w, b); }},
    };
    int logs = 0;
    for (const Case &c : cases) {
        for (const auto &[feedName, feed] : feeds) {
            for (const bool logging : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + feedName + (logging ? ", logging" : ""));
                auto m = makeMonitor();
                const qint64 start = clock;
                // The number goes up for runs without logging too. Nine cases, two feeds and two
                // logging states make 36 windows, and no two of them share a file name.
                const QString log = dir.filePath(QString("log%1.txt").arg(++logs));
                if (logging) {
                    // The answer has to be queued before the click, since the click opens the
                    // dialog that takes it. With no answer queued the dialog counts as cancelled.
                    dialogs.fileNames.push_back(log);
                    m->SaveButt->click();
                }
                for (const Chunk &chunk : c.chunks) {
                    clock = start + chunk.at;
                    feed(*m, chunk.bytes);
                }
                QStringList want;
                for (const Line &line : c.lines)
                    want << stampAt(start + line.at) + line.text;
                EXPECT_EQ(memoLines(*m), want);
                // An unfinished line is checked here and nowhere else: it is not in the box, not
                // in the count and not in the saved file.
                EXPECT_EQ(m->CurrentLine(), c.current.text.isEmpty()
                                                ? QString()
                                                : stampAt(start + c.current.at) + c.current.text);
                EXPECT_EQ(m->ReceivedCount(), int(c.lines.size()));
                EXPECT_EQ(m->Lines->text(),
                          linesText(logging ? int(c.lines.size()) : 0, int(c.lines.size())));
                if (logging) {
                    m->SaveButt->click();
                    // The rendered "[$0D-CR]" marks are plain text; the real CR LF after each line
                    // is added by the log. In "CR alone" the file therefore holds the A and B
                    // lines, and the unfinished C is left out.
                    EXPECT_EQ(readFile(log), (want.join("\r\n") + "\r\n").toLatin1());
                }
                // The clock belongs to the fixture and outlives the window, so it is put back for
                // the next combination to begin at the same moment.
                clock = start;
            }
        }
    }
}

TEST_F(MonitorWindowTest, ARunOfOneByteBlocksShowsCountsAndLogsAsTheBlocksOneByOne)
{
    // Every byte value, a line of text, a CR LF pair: given as one run, and
    // as one AddReceivedData per byte, with logging on and while paused.
    QByteArray bytes("N10 G01\r\nX1");
    // Byte 0 ends the "X1" begun above, so the run goes straight from text into bytes that end
    // lines. The "tail" added afterwards is never ended and must be found in CurrentLine.
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    bytes.append("tail");
    for (const bool paused : {false, true}) {
        auto run = makeMonitor();
        auto one = makeMonitor();
        for (MonitorWindow *m : {run.get(), one.get()}) {
            m->PauseButt->setChecked(paused);
            // A name set directly turns logging on without the dialog. The file is never meant to
            // be written, which is why the name is cleared again before the windows go.
            m->LogFileName = QStringLiteral("unused.txt");
        }
        run->AddReceivedBytes(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                              std::size_t(bytes.size()));
        feedBytewise(*one, bytes);
        run->FlushDisplay();
        one->FlushDisplay();
        EXPECT_EQ(memoLines(*run), memoLines(*one)) << "paused " << paused;
        EXPECT_EQ(run->CurrentLine(), one->CurrentLine());
        EXPECT_EQ(run->ReceivedCount(), one->ReceivedCount());
        EXPECT_EQ(run->Lines->text(), one->Lines->text());
        EXPECT_EQ(run->LogLines.count(), one->LogLines.count());
        // Comparing two windows would also succeed if both had ignored the input. The bytes make
        // 157 lines: one from the CR LF pair, 28 from the low values and 128 from the high ones.
        EXPECT_GT(run->ReceivedCount(), 150);
        // A window destroyed while it has a log name saves its log, so without this the test would
        // leave an "unused.txt" behind.
        run->LogFileName.clear();
        one->LogFileName.clear();
    }
}

TEST_F(MonitorWindowTest, ManyLinesInOneRunShowAsTheyDoByteByByte)
{
    // Runs of random length, each with many lines (a flood of binary data
    // ends one at most bytes) or a few long ones that wrap, enough to empty
    // the box several times, the clock moving on now and then: a window fed
    // the runs shows, counts and holds what a window fed byte by byte does,
    // brought up to date at any point, logging or not, paused or not.
    struct Case {
        const char *name;
        bool logging;
        bool paused;
    };
    for (const Case &c : {Case{"showing", false, false}, Case{"logging", true, false},
                          Case{"paused", false, true}}) {
        SCOPED_TRACE(c.name);
        auto run = makeMonitor();
        auto one = makeMonitor();
        for (MonitorWindow *m : {run.get(), one.get()}) {
            // Narrow enough for the longer lines to wrap, so that rows and lines are different
            // numbers.
            m->resize(400, 300);
            m->PauseButt->setChecked(c.paused);
            if (c.logging)
                m->LogFileName = QStringLiteral("unused.txt");
        }
        // A fixed seed gives the same runs again, so the run number in a failure message can be
        // used to repeat it.
        std::mt19937 rng(11);
        // One byte in 2, 3, 40 or 400 ends a line on average. The first two give floods of tiny
        // lines; the last gives lines that often stretch over several runs.
        const int lineEndsIn[] = {2, 3, 40, 400};
        for (int k = 0; k < 300; ++k) {
            QByteArray bytes;
            const int n = int(rng() % 900) + 1;
            const int ends = lineEndsIn[rng() % std::size(lineEndsIn)];
            // An ending byte is 0 to 27 or 200 to 227, any other is 28 to 127. CR and LF are among
            // the low ones, so pairs can turn up by chance, also split between two runs.
            for (int i = 0; i < n; ++i)
                bytes += rng() % ends == 0 ? char(rng() % 28 + (rng() % 2 ? 0 : 200))
                                           : char(rng() % 100 + 28);
            // Moved before either window is fed, so both see the same moment. A line left
            // unfinished by the run before must keep its older stamp.
            if (k % 40 == 39)
                clock += 1000;
            run->AddReceivedBytes(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                  std::size_t(bytes.size()));
            feedBytewise(*one, bytes);
            // The box is compared only now and then, so that lines of several runs pile up before
            // they are shown; looking after each run would never test that. The last run is named
            // because 299 is not a multiple of 7.
            if (k % 7 == 0 || k == 299) {
                ASSERT_EQ(memoLines(*run), memoLines(*one)) << "run " << k;
                ASSERT_LE(rowsByLayout(run->Memo), MonitorWindow::MaxMemoLines) << "run " << k;
            }
            // Outside the condition on purpose: the unfinished line and the count must be right
            // after each run, whether or not the box has been brought up to date.
            ASSERT_EQ(run->CurrentLine(), one->CurrentLine()) << "run " << k;
            ASSERT_EQ(run->ReceivedCount(), one->ReceivedCount()) << "run " << k;
        }
        EXPECT_EQ(run->Lines->text(), one->Lines->text());
        EXPECT_EQ(run->LogLines.count(), one->LogLines.count());
        // Shows that the box had to be emptied many times in the cases that show lines, since a
        // shown line takes at least one row. A weaker flood could pass without reaching the limit.
        EXPECT_GT(run->ReceivedCount(), 20 * MonitorWindow::MaxMemoLines);
        run->LogFileName.clear();
        one->LogFileName.clear();
    }
}

TEST_F(MonitorWindowTest, PrintableBlocksWaitInTheCurrentLineAndCountNothing)
{
    auto m = makeMonitor();
    m->AddReceivedData("G01 X10");
    // Byte 127 is the highest value that does not end a line; 128 would.
    m->AddReceivedData(QByteArray(1, '\x7f'));
    EXPECT_EQ(m->CurrentLine(), stampAt(clock) + "G01 X10\x7f");
    EXPECT_EQ(m->ReceivedCount(), 0);
    EXPECT_TRUE(memoLines(*m).isEmpty());
    EXPECT_EQ(m->Lines->text(), "");
}

TEST_F(MonitorWindowTest, ReachesTheScreenWithoutBeingAsked)
{
    auto m = makeMonitor();
    m->AddReceivedData("N10\r");
    // The box and the label are read directly, with neither FlushDisplay nor memoLines, because
    // those would do the very update the window must make by itself here.
    EXPECT_TRUE(waitUntil([&] {
        return m->Memo->document()->firstBlock().text() == stampAt(clock) + "N10[$0D-CR]" &&
               m->Lines->text() == linesText(0, 1);
    }));
    // Once the lines are on screen no further update may be left waiting.
    EXPECT_FALSE(m->DisplayPending());
}

// The text box holds at most 500 rows as it lays them out: a wrapped line
// counts once per row, and the line that goes past the limit empties it.
class MemoLimit : public MonitorFixture
{
protected:
    // Makes text[1] and text[2], lines that take exactly one and two rows with the stamp and the
    // CR mark included. They are found by trial in the real box, since how much fits on a row
    // depends on the font and the viewport.
    void SetUp() override
    {
        m = makeMonitor();
        m->resize(452, 321);
        QCoreApplication::sendPostedEvents(); // lets the window lay out its controls
        // A line that fills exactly `rows` rows of the box as it stands; it
        // is shown behind the stamp of the line before.
        const QString stamp = stampAt(clock);
        for (int rows : {1, 2}) {
            QString line;
            // Adds words until the line needs one row too many, then takes the last one back. If
            // ten words fit and the eleventh wraps, ten are kept; the 5 chopped is the length of
            // "WORD " with its blank.
            while (true) {
                line += "WORD ";
                m->Memo->setPlainText(stamp + line + "[$0D-CR]");
                if (rowsByLayout(m->Memo) > rows) {
                    line.chop(5);
                    break;
                }
            }
            m->Memo->setPlainText(stamp + line + "[$0D-CR]");
            // The tests below count to exactly 500 and 501 rows, so a line that came out a row
            // short after the chop must stop them here.
            ASSERT_EQ(rowsByLayout(m->Memo), rows);
            // Indexed by the number of rows, so text[0] stays empty. The CR ends the line and is
            // shown as the mark that was measured with it.
            text[rows] = line.toLatin1() + '\r';
        }
        m->Memo->clear();
        m->AddReceivedData("\r"); // so that every line from now on has a stamp
        m->FlushDisplay();
        // The flush has to come first. Clearing with the CR line still waiting would let it into
        // the box later, where it would use up one of the 500 rows.
        m->Memo->clear();
    }

    std::unique_ptr<MonitorWindow> m;
    QByteArray text[3];
};

TEST_F(MemoLimit, KeepsFiveHundredRowsAndEmptiesOnTheNext)
{
    struct Case {
        const char *name;
        int rowsPerLine;
        int linesThatFit;
    };
    // Both cases fill the box to the last row: 500 lines of one row, or 250 lines of two.
    for (const Case c : {Case{"single rows", 1, 500}, Case{"wrapped", 2, 250}}) {
        SCOPED_TRACE(c.name);
        // Whatever is still waiting from the case before is shown first and then removed, so the
        // count starts from an empty box.
        m->FlushDisplay();
        m->Memo->clear();
        for (int i = 0; i < c.linesThatFit; ++i)
            m->AddReceivedData(text[c.rowsPerLine]);
        ASSERT_EQ(memoLines(*m).size(), c.linesThatFit);
        EXPECT_EQ(rowsByLayout(m->Memo), 500);
        // Would make 501 rows, or 502 with wrapped lines. The box is emptied and this line is
        // dropped with the rest, so it is the next one that appears first in the empty box.
        m->AddReceivedData(text[c.rowsPerLine]);
        EXPECT_TRUE(memoLines(*m).isEmpty()) << "the line past the limit is never seen";
        m->AddReceivedData(text[c.rowsPerLine]);
        EXPECT_EQ(memoLines(*m).size(), 1);
    }
}

// 499 single rows and one double row make 501. A limit that counted lines would stand at exactly
// 500 here and wrongly keep the box.
TEST_F(MemoLimit, CountsRowsNotLines)
{
    for (int i = 0; i < 499; ++i)
        m->AddReceivedData(text[1]);
    m->AddReceivedData(text[2]); // 501 rows in 500 lines
    EXPECT_TRUE(memoLines(*m).isEmpty());
}

TEST_F(MemoLimit, FollowsTheBoxWhenItsWrappingChanges)
{
    struct Case {
        const char *name;
        std::function<void(MonitorWindow &)> change;
    };
    const Case cases[] = {
        {"narrower window", [](MonitorWindow &w) { w.resize(300, 321); }},
        {"larger text", [](MonitorWindow &w) { w.SetTextSize(14); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A window of its own for each change, so that a new width or text size does not reach the
        // next case or the fixture's window.
        auto w = makeMonitor();
        w->resize(452, 321);
        QCoreApplication::sendPostedEvents();
        // text[1] was measured in the fixture's window and fills one row only in a box of the same
        // width.
        ASSERT_EQ(w->Memo->viewport()->width(), m->Memo->viewport()->width());
        for (int i = 0; i < 300; ++i)
            w->AddReceivedData(text[1]);
        ASSERT_EQ(memoLines(*w).size(), 300);
        c.change(*w);
        // Delivers the posted layout events, so the box has its new shape before its rows are
        // counted.
        QCoreApplication::sendPostedEvents();
        // The change alone does not empty the box: 300 lines may stand at more than 500 rows until
        // another line arrives, and only then is the limit applied.
        ASSERT_GT(rowsByLayout(w->Memo), 500) << "the change must make the lines wrap";
        w->AddReceivedData(text[1]);
        EXPECT_TRUE(memoLines(*w).isEmpty());
    }
}

TEST_F(MemoLimit, CountsWhatTheUserTypedIntoTheBox)
{
    for (int i = 0; i < 490; ++i)
        m->AddReceivedData(text[1]);
    // The result is dropped; the call is here to bring the waiting lines into the box, so that the
    // notes are written after them.
    memoLines(*m);
    // Edits the document directly, as typing does, without going through the window. A row count
    // kept only from received lines would miss these ten rows and stand at 490.
    QTextCursor cursor(m->Memo->document());
    cursor.movePosition(QTextCursor::End);
    for (int i = 0; i < 10; ++i)
        cursor.insertText("\nnote");
    ASSERT_EQ(rowsByLayout(m->Memo), 500);
    m->AddReceivedData(text[1]);
    EXPECT_TRUE(memoLines(*m).isEmpty());
}

// Checks the window's row count against the real layout from both sides: too low a count would
// leave more than 500 rows, too high a one would empty the box early.
TEST_F(MonitorWindowTest, RandomLinesNeverLeaveMoreThanFiveHundredRows)
{
    // Lines of many lengths and byte values against the box's own layout:
    // after every line the box holds at most 500 rows, and it holds the new
    // line unless that line was the one that emptied it. The same through a
    // run of one-byte blocks, where the window adds up each line's width as
    // the bytes come instead of measuring the finished line.
    struct Feed {
        const char *name;
        std::function<void(MonitorWindow &, const QByteArray &)> add;
    };
    const Feed feeds[] = {
        {"one block per line", [](MonitorWindow &w, const QByteArray &b) { w.AddReceivedData(b); }},
        {"a run of one-byte blocks",
         [](MonitorWindow &w, const QByteArray &b) {
             w.AddReceivedBytes(reinterpret_cast<const std::uint8_t *>(b.constData()),
                                std::size_t(b.size()));
         }},
    };
    for (const Feed &feed : feeds) {
        SCOPED_TRACE(feed.name);
        auto m = makeMonitor();
        m->resize(400, 300);
        std::mt19937 rng(7);
        // Length 0 gives a line of nothing but its stamp and LF mark, and 160 one that wraps. The
        // values stay within 28 to 127, so only the LF added at the end finishes a line.
        std::uniform_int_distribution<int> length(0, 160), printable(28, 127);
        int rowsBefore = 0;
        int emptied = 0;
        for (int i = 0; i < 3000; ++i) {
            QByteArray block;
            const int n = length(rng);
            // About one character in nine is a blank, so lines break between words as well as
            // inside long stretches without any.
            for (int k = 0; k < n; ++k)
                block += rng() % 9 == 0 ? ' ' : char(printable(rng));
            block += '\n';
            // The LF is cut off and its mark put in its place, since the box shows the mark and
            // not the byte.
            const QString expectedLine =
                stampAt(clock) + QString::fromLatin1(block.chopped(1)) + "[$0A-LF]";
            feed.add(*m, block);
            const QStringList shown = memoLines(*m);
            const int rows = rowsByLayout(m->Memo);
            ASSERT_LE(rows, 500) << "line " << i;
            if (shown.isEmpty()) {
                ++emptied;
                // Emptied: the line did not fit beside what was shown.
                m->Memo->setPlainText(expectedLine);
                // Measures the line alone in the same box, at the same width and font, then clears
                // it so that the measuring text does not count as shown.
                const int lineRows = rowsByLayout(m->Memo);
                m->Memo->clear();
                // Emptying is right only if the line really did not fit: 498 rows and a line of 3
                // make 501, while 497 and 3 would just have fitted.
                ASSERT_GT(rowsBefore + lineRows, 500) << "line " << i;
                rowsBefore = 0;
            } else {
                ASSERT_EQ(shown.constLast(), expectedLine) << "line " << i;
                rowsBefore = rows;
            }
        }
        // Even at one row a line, 3000 lines go past the limit five times. Without this the branch
        // above might never have run.
        EXPECT_GT(emptied, 3);
    }
}

TEST_F(MonitorWindowTest, LinesCompletedWhilePausedAreCountedAndLoggedButNeverShown)
{
    auto m = makeMonitor();
    const QString log = dir.filePath("paused.txt");
    dialogs.fileNames.push_back(log);
    m->SaveButt->click();
    m->AddReceivedData("shown\r");
    m->PauseButt->click();
    ASSERT_TRUE(m->PauseButt->isChecked());
    // Completed between the two clicks on Pause, so this is the one line the box must leave out
    // for good; ending the pause does not bring it back.
    m->AddReceivedData("hidden\r");
    m->PauseButt->click();
    ASSERT_FALSE(m->PauseButt->isChecked());
    m->AddReceivedData("again\r");
    const QStringList shown = memoLines(*m);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], stampAt(clock) + "shown[$0D-CR]");
    // The ">" is the last character of the stamp, so nothing of the hidden line may stand between
    // the stamp and "again".
    EXPECT_TRUE(shown[1].endsWith(">again[$0D-CR]"));
    EXPECT_EQ(m->Lines->text(), linesText(3, 3));
    m->SaveButt->click();
    const QByteArray logged = readFile(log);
    EXPECT_TRUE(logged.contains("hidden[$0D-CR]\r\n"));
    // Control bytes are logged as printed marks, so the real CR LF pairs in the file are line ends
    // only, and counting them counts lines.
    EXPECT_EQ(logged.count("\r\n"), 3);
}

// Saving does not empty the log. The second file therefore repeats what went into the first and
// adds what was logged since; a line received while logging was off is in neither.
TEST_F(MonitorWindowTest, EachLogFileGetsEveryLineLoggedSinceCreation)
{
    auto m = makeMonitor();
    const QString a = dir.filePath("a.txt"), b = dir.filePath("b.txt");

    dialogs.fileNames.push_back(a);
    m->SaveButt->click();
    EXPECT_EQ(m->SavingTo->text(), "Logging to file : " + a);
    m->AddReceivedData("one\r");
    m->AddReceivedData("two\r");
    m->SaveButt->click();
    EXPECT_FALSE(m->SaveButt->isChecked());
    EXPECT_EQ(m->SavingTo->text(), "Not Logging");
    const QByteArray first = readFile(a);
    const QByteArray stamp = stampAt(clock).toLatin1();
    EXPECT_EQ(first, stamp + "one[$0D-CR]\r\n" + stamp + "two[$0D-CR]\r\n");

    m->AddReceivedData("not logged\r");
    dialogs.fileNames.push_back(b);
    m->SaveButt->click();
    m->AddReceivedData("three\r");
    m->SaveButt->click();
    const QByteArray second = readFile(b);
    EXPECT_EQ(second, first + stampAt(clock).toLatin1() + "three[$0D-CR]\r\n");
    EXPECT_FALSE(second.contains("not logged"));
    EXPECT_EQ(readFile(a), first) << "the first file is left alone";
    // The label changes with the display, so it has to be brought up to date first. "not logged"
    // makes the difference between 3 logged and 4 received.
    m->FlushDisplay();
    EXPECT_EQ(m->Lines->text(), linesText(3, 4));
}

TEST_F(MonitorWindowTest, CancellingTheDialogLeavesLoggingOffAndTheButtonDown)
{
    auto m = makeMonitor();
    // The click lowers the button before the dialog opens, and cancelling does not raise it again.
    // A down button therefore does not prove that logging is on.
    m->SaveButt->click(); // no answer scripted: cancelled
    EXPECT_TRUE(m->SaveButt->isChecked());
    EXPECT_EQ(m->SavingTo->text(), "Not Logging");
    m->SaveButt->click(); // raised, nothing to save
    EXPECT_FALSE(m->SaveButt->isChecked());
    // Still one dialog after two clicks: only the click that lowers the button asks for a name.
    EXPECT_EQ(dialogs.texts("save").size(), 1);
    m->SaveButt->click(); // and the dialog again
    EXPECT_EQ(dialogs.texts("save"), QStringList({"Save Log of Monitor", "Save Log of Monitor"}));
    EXPECT_EQ(dialogs.shown.back().options.defaultSuffix, "txt");
    EXPECT_FALSE(dialogs.shown.back().options.confirmOverwrite);
    EXPECT_EQ(dialogs.shown.back().options.filter, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
}

TEST_F(MonitorWindowTest, StopSavesTheLogThenStopsTheOwnerThenTheAnimation)
{
    auto m = makeMonitor();
    const QString log = dir.filePath("stop.txt");
    QStringList calls;
    // The handler runs before the animation starts, so a start that throws never leaves it
    // playing.
    m->OnStart = [&](QObject *sender) {
        EXPECT_EQ(sender, m.get());
        EXPECT_FALSE(m->Activity->isPlaying());
        calls << "start";
    };
    // The order can only be seen from inside the handler, as everything is done by the time the
    // click returns. At this point the log is on disk and its name cleared, while the animation
    // still plays.
    m->OnStop = [&](QObject *sender) {
        EXPECT_EQ(sender, m.get());
        EXPECT_TRUE(m->LogFileName.isEmpty());
        EXPECT_EQ(m->SavingTo->text(), "Not Logging");
        EXPECT_EQ(readFile(log), stampAt(clock).toLatin1() + "G0[$0D-CR]\r\n");
        EXPECT_TRUE(m->Activity->isPlaying());
        calls << "stop";
    };
    m->StartButton->click();
    EXPECT_TRUE(m->Activity->isPlaying());
    EXPECT_TRUE(m->StartButton->isChecked());
    EXPECT_FALSE(m->StopButton->isChecked());
    dialogs.fileNames.push_back(log);
    m->SaveButt->click();
    m->AddReceivedData("G0\r");
    m->StopButton->click();
    EXPECT_EQ(calls, QStringList({"start", "stop"}));
    EXPECT_FALSE(m->Activity->isPlaying());
    EXPECT_TRUE(m->StopButton->isChecked());
    // Stopping sets the count back to zero, though the label goes on showing the old one until
    // another line arrives.
    EXPECT_EQ(m->ReceivedCount(), 0);
    EXPECT_TRUE(m->SaveButt->isChecked()) << "Save Log keeps its state";

    // The raised Save Log has nothing to save: the file is not written again.
    QFile::remove(log);
    // The file was just removed, so a second save would be noticed by its coming back.
    m->SaveButt->click();
    EXPECT_FALSE(m->SaveButt->isChecked());
    EXPECT_FALSE(QFile::exists(log));
}

TEST_F(MonitorWindowTest, AfterStopTheOldCountStaysUntilTheNextLine)
{
    auto m = makeMonitor();
    m->AddReceivedData("a\r");
    m->AddReceivedData("b\r");
    m->StopButton->click();
    m->FlushDisplay();
    EXPECT_EQ(m->Lines->text(), linesText(0, 2));
    // Gives 1 and not 3, because the stop had already reset the count behind the label's unchanged
    // text.
    m->AddReceivedData("c\r");
    m->FlushDisplay();
    EXPECT_EQ(m->Lines->text(), linesText(0, 1));
}

TEST_F(MonitorWindowTest, RepeatedStartAndStopRunTheirWholeSequenceAgain)
{
    auto m = makeMonitor();
    int starts = 0, stops = 0;
    m->OnStart = [&](QObject *) { ++starts; };
    m->OnStop = [&](QObject *) { ++stops; };
    m->StopButton->click();
    // Stop is already down, yet the click must run OnStop again: the handlers follow the click,
    // not a change of state.
    m->StopButton->click();
    EXPECT_EQ(stops, 2);
    EXPECT_TRUE(m->StopButton->isChecked()) << "a down button of the group stays down";
    m->StartButton->click();
    m->StartButton->click();
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(m->StartButton->isChecked());
    EXPECT_TRUE(m->Activity->isPlaying());
}

TEST_F(MonitorWindowTest, AFailingStartIsShownAndLeavesStartDownWithoutAnimation)
{
    auto m = makeMonitor();
    m->OnStart = [](QObject *) { throw AppError("Error opening com port"); };
    m->StartButton->click();
    // The message is thrown without a full stop and shown with one.
    EXPECT_EQ(dialogs.texts("error"), QStringList({"Error opening com port."}));
    EXPECT_TRUE(m->StartButton->isChecked());
    EXPECT_FALSE(m->Activity->isPlaying());
    // Stop must still work after the failure, since it is the way to raise the Start button again.
    m->StopButton->click();
    EXPECT_TRUE(m->StopButton->isChecked());
    EXPECT_FALSE(m->StartButton->isChecked());
}

TEST_F(MonitorWindowTest, DestroyingTheWindowWhileLoggingSavesTheLog)
{
    const QString log = dir.filePath("end.txt");
    {
        auto m = makeMonitor();
        dialogs.fileNames.push_back(log);
        m->SaveButt->click();
        m->AddReceivedData("M30\r");
        // No file yet, so the one found after the closing brace can only have been written as the
        // window was destroyed.
        EXPECT_FALSE(QFile::exists(log));
    }
    EXPECT_EQ(readFile(log), stampAt(clock).toLatin1() + "M30[$0D-CR]\r\n");
    // Its placement went to its own section.
    EXPECT_TRUE(IniFile(GetIniFileName()).sectionExists("Ruduvov1"));
}

TEST_F(MonitorWindowTest, AnUncreatableLogIsReportedAndLosesNoLine)
{
    auto m = makeMonitor();
    // The folder is not there, so the file cannot be created whatever the rights of the user.
    const QString bad = dir.filePath("no such folder/log.txt");
    dialogs.fileNames.push_back(bad);
    m->SaveButt->click();
    m->AddReceivedData("N1\r");
    m->SaveButt->click();
    EXPECT_EQ(dialogs.texts("error"), QStringList({"Cannot create file " + bad + "."}));
    EXPECT_FALSE(QFile::exists(bad));
    // Logging stays on to that name, so nothing is lost meanwhile...
    EXPECT_EQ(m->SavingTo->text(), "Logging to file : " + bad);
    m->AddReceivedData("N2\r");
    // ...and a new file chosen gets every line.
    const QString good = dir.filePath("good.txt");
    dialogs.fileNames.push_back(good);
    // The failed save left the button up, so this click lowers it and takes the new name, and the
    // next one raises it and saves. N2 came in between and is kept because the old log name was
    // still set.
    m->SaveButt->click();
    m->SaveButt->click();
    EXPECT_EQ(readFile(good).count("\r\n"), 2);
    EXPECT_EQ(m->SavingTo->text(), "Not Logging");
}

TEST_F(MonitorWindowTest, AFailedSaveAtStopStillStopsAndKeepsThePreviousLog)
{
    auto m = makeMonitor();
    const QString log = dir.filePath("kept.txt");
    writeFile(log, "previous\r\n");
    QFile::setPermissions(log, QFile::ReadOwner | QFile::ReadGroup);
    bool stopped = false;
    m->OnStop = [&](QObject *) { stopped = true; };
    m->StartButton->click();
    dialogs.fileNames.push_back(log);
    m->SaveButt->click();
    m->AddReceivedData("X\r");
    m->StopButton->click();
    EXPECT_EQ(dialogs.texts("error"), QStringList({"Cannot create file " + log + "."}));
    // The owner must be told to stop even though the save before it failed; otherwise a log that
    // cannot be written would keep the monitor running.
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(m->Activity->isPlaying());
    EXPECT_EQ(readFile(log), "previous\r\n");
    // Cleared only by a save that worked, so the name still stands here.
    EXPECT_EQ(m->LogFileName, log);
}

TEST_F(MonitorWindowTest, RefusesToClose)
{
    auto m = makeMonitor();
    area->closeAllSubWindows();
    // Asked directly as well as through the area, since both ways must be refused.
    EXPECT_FALSE(m->close());
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(area->subWindowList().size(), 1);
}

TEST_F(MonitorWindowTest, ComesBackWhereItWasLeft)
{
    {
        auto m = makeMonitor();
        // The placement is stored as this window is destroyed at the end of the block. The next
        // one can take the same name, as no other is alive, and so reads the same section.
        m->setGeometry(40, 30, 500, 350);
    }
    auto again = makeMonitor();
    EXPECT_EQ(again->geometry(), QRect(40, 30, 500, 350));
}

// A screen reader's or UI automation's Press and Toggle on any button of the
// monitor do what a mouse click does: the same handlers run (Start raises
// OnStart and plays the animation, Save Log opens its dialog), from either
// state of the button.
TEST_F(MonitorWindowTest, AccessibilityActionsDoWhatAClickDoes)
{
    struct Outcome {
        // Filled in findChildren order, which is the same for windows built alike, so the lists of
        // two monitors can be compared place by place.
        QList<bool> down;
        bool playing = false;
        QString savingTo;
        int starts = 0, stops = 0;
        std::size_t boxes = 0;
        // Being defaulted, it compares the fields one by one, and a field added later is included
        // without further work.
        bool operator==(const Outcome &) const = default;
    };
    // One monitor, its button `name` first put into the state `down` by
    // clicks, then worked by `act`; what the window shows and raised after.
    auto outcome = [&](const QString &name, bool down,
                       const std::function<void(FlatButton *)> &act) {
        auto m = makeMonitor();
        Outcome o;
        m->OnStart = [&](QObject *) { ++o.starts; };
        m->OnStop = [&](QObject *) { ++o.stops; };
        auto *button = m->findChild<FlatButton *>(name);
        EXPECT_NE(button, nullptr) << name.toStdString();
        if (!button)
            return o;
        if (button->isChecked() != down)
            mouseClick(button);
        // Forgets the starts and stops raised while the button was being prepared. The object is
        // assigned to and not replaced, so the references held by the two handlers stay good.
        o = Outcome{};
        // The list of dialogs is shared by all the monitors of this test, so only the growth
        // during the action counts.
        const std::size_t shownBefore = dialogs.shown.size();
        act(button);
        for (FlatButton *b : m->findChildren<FlatButton *>())
            o.down << b->isChecked();
        o.playing = m->Activity->isPlaying();
        o.savingTo = m->SavingTo->text();
        o.boxes = dialogs.shown.size() - shownBefore;
        return o;
    };

    QStringList checkable;
    {
        auto m = makeMonitor();
        for (FlatButton *b : m->findChildren<FlatButton *>()) {
            if (b->isCheckable())
                checkable << b->objectName();
        }
    }
    EXPECT_EQ(checkable.size(), 4); // Start, Stop, Save Log, Pause
    for (const QString &name : checkable) {
        for (const bool down : {false, true}) {
            // The mouse click is the yardstick: Press and Toggle are each run on a fresh monitor
            // and must leave the same outcome.
            const Outcome clicked = outcome(name, down, [](FlatButton *b) { mouseClick(b); });
            for (const QString &action : {QStringLiteral("Press"), QStringLiteral("Toggle")}) {
                const Outcome acted = outcome(name, down, [&](FlatButton *b) {
                    EXPECT_TRUE(accessibleAction(b, action)) << action.toStdString();
                });
                EXPECT_TRUE(acted == clicked)
                    << name.toStdString() << (down ? " down, " : " up, ") << action.toStdString();
            }
        }
    }
    // The click itself did what the design says, so the comparison means
    // something: Start from up raises OnStart and plays.
    const Outcome start = outcome("FlatSpeedButton1", false, [](FlatButton *b) {
        // ASSERT_TRUE returns from the function it stands in, here only the lambda, which is why
        // that has to return void.
        ASSERT_TRUE(accessibleAction(b, "Toggle"));
    });
    EXPECT_EQ(start.starts, 1);
    EXPECT_TRUE(start.playing);
}

TEST_F(MonitorWindowTest, AnLfAfterTheShowingOfItsCrStillEndsTheSameLine)
{
    // The box shows the line at its CR; the LF that comes after the showing
    // goes onto the same row, for the box and the log alike.
    auto m = makeMonitor();
    const QString log = dir.filePath("split.txt");
    dialogs.fileNames.push_back(log);
    m->SaveButt->click();
    const QString stamp = stampAt(clock);
    m->AddReceivedData("N1\r");
    EXPECT_EQ(memoLines(*m), QStringList({stamp + "N1[$0D-CR]"}));
    // The line is already in the box, so the LF has to be added to a row shown earlier instead of
    // waiting for the next line.
    m->AddReceivedData("\n");
    EXPECT_EQ(memoLines(*m), QStringList({stamp + "N1[$0D-CR][$0A-LF]"}));
    m->PauseButt->click();
    m->AddReceivedData("N2\r");
    m->PauseButt->click();
    // The LF belongs to N2, which ended on its CR during the pause. It arrives with the pause
    // over, yet must not be added to N1, the last line the box shows; the log still joins it to
    // N2.
    m->AddReceivedData("\nN3\r\n");
    EXPECT_EQ(memoLines(*m),
              QStringList({stamp + "N1[$0D-CR][$0A-LF]", stamp + "N3[$0D-CR][$0A-LF]"}))
        << "a paused line's LF is not shown on the line before";
    // The late LF mark lengthens a row and must not be laid out as a third.
    EXPECT_EQ(rowsByLayout(m->Memo), 2);
    m->SaveButt->click();
    EXPECT_EQ(readFile(log), (stamp + "N1[$0D-CR][$0A-LF]\r\n" + stamp + "N2[$0D-CR][$0A-LF]\r\n" +
                              stamp + "N3[$0D-CR][$0A-LF]\r\n")
                                 .toLatin1());
}
