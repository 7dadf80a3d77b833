/*
 * Builds the text to send when a program is to begin at a later point than its first block.
 * planRestart() splits the program into lines, measures its start, lets findRestart() choose the
 * line to go on from, and joins the start, an optional state block and the rest. modalStateBlock()
 * makes that block by running the lines before the restart through ModalState, where a later word
 * replaces an earlier one of its group. Indexes are 0-based inside; fromLine and the line numbers
 * in messages count from 1.
 */
#include "dnc/program_restart.h"

#include "text/program_text.h"

#include <optional>

namespace
{

// One address word: its letter, its number's text as written and its
// value in tenths (G59.1 is 591, G1 is 10), the form the groups compare.
struct Word {
    // Always a capital, since wordsOf() folds lower case before it stores the letter.
    char letter = 0;
    // Kept beside the value so that F, S, T, H and P go out again just as the program wrote them.
    QByteArray text;
    qint64 tenths = 0;
};

// The words of a block, comments left out; a block-delete '/' is read as
// if the switch were off. Macro text and anything else that is not an
// address with a number is skipped.
QList<Word> wordsOf(const QByteArray &line)
{
    QList<Word> words;
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n;) {
        const char c = line[i];
        if (c == '(') {
            const qsizetype close = line.indexOf(')', i + 1);
            // An unclosed comment swallows the rest of the line.
            i = close < 0 ? n : close + 1;
            continue;
        }
        if (c == ';')
            break;
        const char up = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (up < 'A' || up > 'Z') {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        // Blanks between letter and number are allowed, so "G 1" reads as G1.
        while (j < n && line[j] == ' ')
            ++j;
        const qsizetype numberStart = j;
        if (j < n && (line[j] == '-' || line[j] == '+'))
            ++j;
        qsizetype digits = 0;
        while (j < n && ((line[j] >= '0' && line[j] <= '9') || line[j] == '.')) {
            ++j;
            ++digits;
        }
        // Only the letter is stepped over. The digits that follow an overlong number are then
        // skipped one by one, since they are not letters.
        if (digits == 0 || j - numberStart > 16) {
            i = i + 1;
            continue;
        }
        Word w;
        w.letter = up;
        w.text = line.mid(numberStart, j - numberStart);
        bool ok = false;
        const double v = w.text.toDouble(&ok);
        // Rounding is needed because 59.1 has no exact binary form; the product must land on 591
        // to match the lists in take().
        w.tenths = ok ? qRound64(v * 10) : 0;
        words << w;
        i = j;
    }
    return words;
}

// Turns tenths back into a code: 591 gives "G59.1", 10 gives "G1".
QByteArray gText(qint64 tenths)
{
    return tenths % 10 == 0
               ? "G" + QByteArray::number(tenths / 10)
               : "G" + QByteArray::number(tenths / 10) + '.' + QByteArray::number(tenths % 10);
}

bool inList(qint64 v, std::initializer_list<qint64> list)
{
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The modal groups a restart restores, after RS274/NGC (docs/DNC.md).
struct ModalState {
    // An empty optional means that the program has not named the group yet, and modalStateBlock()
    // then writes nothing for it.
    std::optional<qint64> motion, plane, distance, feedMode, units, workOffset, toolLength;
    QByteArray workOffsetP; // G54.1 P n
    QByteArray lengthH;     // G43 H n
    QByteArray feed, speed;
    std::optional<int> spindle; // 3, 4 or 5
    // coolantSet tells "switched off by M9" from "never mentioned"; both flags are false in either
    // case.
    bool mist = false, flood = false, coolantSet = false;
    QByteArray selected;  // the last T word
    QByteArray inSpindle; // the tool the last M6 put in the spindle
    bool usesToolChange = false;
    qsizetype motionLine = -1;

    // Applies one block to the state. Blocks must come in program order, as the last word of a
    // group is the one that stays.
    void take(const QList<Word> &words, qsizetype lineIndex)
    {
        std::optional<QByteArray> lineTool;
        bool change = false;
        for (qsizetype k = 0; k < words.size(); ++k) {
            const Word &w = words[k];
            switch (w.letter) {
            case 'G': {
                const qint64 g = w.tenths;
                if (inList(g, {0,   10,  20,  30,  330, 382, 383, 384, 385, 730, 760,
                               800, 810, 820, 830, 840, 850, 860, 870, 880, 890})) {
                    motion = g;
                    motionLine = lineIndex;
                } else if (inList(g, {170, 180, 190})) {
                    plane = g;
                } else if (inList(g, {900, 910})) {
                    distance = g;
                } else if (inList(g, {930, 940, 950})) {
                    feedMode = g;
                } else if (inList(g, {200, 210})) {
                    units = g;
                } else if (inList(g, {540, 550, 560, 570, 580, 590, 591, 592, 593, 541})) {
                    workOffset = g;
                    // Cleared with each new offset, so a P from an earlier G54.1 does not survive
                    // into a later G55.
                    workOffsetP.clear();
                    if (g == 541) {
                        // The whole block is searched, because P may stand before the G54.1 it
                        // belongs to.
                        for (const Word &p : words) {
                            if (p.letter == 'P')
                                workOffsetP = p.text;
                        }
                    }
                } else if (inList(g, {430, 440, 490})) {
                    toolLength = g;
                    // G49 leaves H empty, while G43 and G44 take the H of their own block,
                    // wherever it stands there.
                    lengthH.clear();
                    if (g != 490) {
                        for (const Word &h : words) {
                            if (h.letter == 'H')
                                lengthH = h.text;
                        }
                    }
                }
                break;
            }
            case 'F':
                feed = w.text;
                break;
            case 'S':
                speed = w.text;
                break;
            case 'T':
                // The first T of the block is the one M6 loads, the last one stays selected: "T5
                // M6 T6" puts 5 in the spindle and leaves 6 waiting.
                if (!lineTool)
                    lineTool = w.text;
                selected = w.text;
                break;
            case 'M': {
                const qint64 m = w.tenths;
                if (m == 30 || m == 40 || m == 50)
                    spindle = static_cast<int>(m / 10);
                else if (m == 70) {
                    // M7 and M8 add up, so mist and flood can both be on until M9 clears the two.
                    mist = true;
                    coolantSet = true;
                } else if (m == 80) {
                    flood = true;
                    coolantSet = true;
                } else if (m == 90) {
                    mist = flood = false;
                    coolantSet = true;
                } else if (m == 60) {
                    change = true;
                }
                break;
            }
            default:
                break;
            }
        }
        // Handled after all words are seen, since T may stand on either side of M6 in the block.
        if (change) {
            usesToolChange = true;
            // M6 changes to the tool of its own block, else to the one
            // selected before it.
            inSpindle = lineTool ? *lineTool : selected;
        }
    }
};

bool isStartLine(const QByteArray &trimmed)
{
    return trimmed.isEmpty() || trimmed.startsWith('%') || trimmed.startsWith(";$PATH");
}

// Recognises "O1234", ":1234" and "0 BEGIN PGM"; before BEGIN PGM only digits and blanks may
// stand.
bool isProgramNumberLine(const QByteArray &trimmed)
{
    if (trimmed.size() >= 2 && (trimmed[0] == 'O' || trimmed[0] == 'o' || trimmed[0] == ':') &&
        trimmed[1] >= '0' && trimmed[1] <= '9')
        return true;
    const QByteArray up = trimmed.toUpper();
    const qsizetype begin = up.indexOf("BEGIN PGM");
    if (begin < 0)
        return false;
    for (qsizetype i = 0; i < begin; ++i) {
        if (!(up[i] >= '0' && up[i] <= '9') && up[i] != ' ')
            return false;
    }
    return true;
}

// How many lines from the top are the program's start.
qsizetype startLength(const QByteArrayList &lines)
{
    qsizetype i = 0;
    while (i < lines.size() && isStartLine(lines[i].trimmed()))
        ++i;
    if (i < lines.size() && isProgramNumberLine(lines[i].trimmed())) {
        ++i;
        // A Siemens path after its name line.
        while (i < lines.size() && lines[i].trimmed().startsWith(";$PATH"))
            ++i;
    }
    return i;
}

QByteArrayList splitLines(const QByteArray &program)
{
    QByteArray text = fileTextToEditorText(program);
    // The last line end is taken off so that it does not count as one more empty line: "A\rB\r"
    // gives two lines.
    if (text.endsWith('\r'))
        text.chop(1);
    return text.isEmpty() ? QByteArrayList() : text.split('\r');
}

// Leading zeros do not matter, but a decimal point does: "05" is 5, while "5." is no number.
std::optional<qint64> numberOf(const QByteArray &text)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Whether the T word `text` calls tool `t`: T5, T05; on a lathe (no M6 in
// the program) T0505 too, tool and offset.
bool callsTool(const QByteArray &text, qint64 t, bool lathe)
{
    if (numberOf(text) == t)
        return true;
    // For "0505" the left half "05" is tool 5. With an M6 in the program the same word is read as
    // tool 505 only.
    return lathe && text.size() == 4 && numberOf(text.left(2)) == t;
}

bool programUsesToolChange(const QByteArrayList &lines)
{
    for (const QByteArray &line : lines) {
        for (const Word &w : wordsOf(line)) {
            if (w.letter == 'M' && w.tenths == 60)
                return true;
        }
    }
    return false;
}

std::optional<qsizetype> findRestart(const QByteArrayList &lines, qsizetype from,
                                     const RestartPoint &at, QString &error)
{
    switch (at.by) {
    case RestartPoint::By::None:
        return from;
    case RestartPoint::By::Line:
        if (at.value > lines.size()) {
            error = QStringLiteral("the program has %1 lines, no line %2")
                        .arg(lines.size())
                        .arg(at.value);
            return std::nullopt;
        }
        // A line inside the program's start is moved down to the first line after it, because
        // planRestart() sends the start anyway and would repeat it.
        return std::max<qsizetype>(from, at.value - 1);
    case RestartPoint::By::Block:
        for (qsizetype i = from; i < lines.size(); ++i) {
            const QList<Word> words = wordsOf(lines[i]);
            if (!words.isEmpty() && words.first().letter == 'N' &&
                numberOf(words.first().text) == at.value)
                return i;
        }
        error = QStringLiteral("no block N%1 in the program").arg(at.value);
        return std::nullopt;
    case RestartPoint::By::Tool: {
        // Asked of the whole program and not only of the part searched, as it decides whether a T
        // word alone counts as a change.
        const bool changes = programUsesToolChange(lines);
        QByteArray selected;
        for (qsizetype i = from; i < lines.size(); ++i) {
            std::optional<QByteArray> lineTool;
            bool change = false;
            for (const Word &w : wordsOf(lines[i])) {
                if (w.letter == 'T') {
                    if (!lineTool)
                        lineTool = w.text;
                    selected = w.text;
                } else if (w.letter == 'M' && w.tenths == 60) {
                    change = true;
                }
            }
            // The restart is the block with M6, not the one that selected the tool: with "T2" on
            // one line and "M6" further down, the M6 line is chosen and T2 comes back through the
            // state block.
            if (changes && change && callsTool(lineTool ? *lineTool : selected, at.value, false))
                return i;
            if (!changes && lineTool && callsTool(*lineTool, at.value, true))
                return i;
        }
        error = QStringLiteral("no change to tool %1 in the program").arg(at.value);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

} // namespace

// Gathers the state left by the lines before index; the line at index is not included, as it will
// run itself. Gives nothing, one line, or two when a waiting tool must be selected again. For "G21
// G90", "T1 M6", "S1200 M3", "G1 F200" the result is "F200 S1200 T1 M6 M3 G21 G40 G90 G1".
QByteArrayList modalStateBlock(const QByteArrayList &lines, qsizetype index, QStringList &warnings)
{
    ModalState s;
    for (qsizetype i = 0; i < index && i < lines.size(); ++i)
        s.take(wordsOf(lines[i]), i);

    // In RS274/NGC's order of execution within a block, so that the block
    // reads as it runs: feed mode, F, S, T, M6, spindle, coolant, plane,
    // units, cutter compensation, tool length, work offset, distance,
    // motion.
    QByteArrayList w;
    if (s.feedMode)
        w << gText(*s.feedMode);
    if (!s.feed.isEmpty())
        w << "F" + s.feed;
    if (!s.speed.isEmpty())
        w << "S" + s.speed;
    // Held back for a line of its own: a second T beside T and M6 in one block would be ambiguous
    // about which tool to load.
    QByteArray preselect;
    if (s.usesToolChange) {
        if (!s.inSpindle.isEmpty())
            w << "T" + s.inSpindle << "M6";
        if (!s.selected.isEmpty() && s.selected != s.inSpindle)
            preselect = "T" + s.selected;
    } else if (!s.selected.isEmpty()) {
        w << "T" + s.selected;
    }
    if (s.spindle)
        w << "M" + QByteArray::number(*s.spindle);
    if (s.coolantSet) {
        if (s.mist)
            w << "M7";
        if (s.flood)
            w << "M8";
        if (!s.mist && !s.flood)
            w << "M9";
    }
    if (s.plane)
        w << gText(*s.plane);
    if (s.units)
        w << gText(*s.units);
    const bool anyModal = !w.isEmpty() || s.plane || s.units || s.toolLength || s.workOffset ||
                          s.distance || s.motion;
    // Without this an otherwise empty state would still send a lone G40.
    if (!anyModal)
        return {};
    // G41 and G42 are not tracked by ModalState, so the restart begins with cutter compensation
    // off.
    w << "G40";
    if (s.toolLength) {
        w << gText(*s.toolLength);
        if (!s.lengthH.isEmpty())
            w << "H" + s.lengthH;
    }
    if (s.workOffset) {
        w << gText(*s.workOffset);
        if (!s.workOffsetP.isEmpty())
            w << "P" + s.workOffsetP;
    }
    if (s.distance)
        w << gText(*s.distance);
    if (s.motion) {
        // From 730 up the motion codes are the canned cycles, except G80, which is itself the
        // cancel and goes out below like G0 or G1.
        if (*s.motion >= 730 && *s.motion != 800) {
            // A cycle's Z, R and Q are in the block that began it; G81
            // alone would drill wherever the tool stands.
            w << "G80";
            warnings << QStringLiteral("the restart is inside a canned cycle (%1 on line %2): the "
                                       "cycle is cancelled, so its holes before the next %1 block "
                                       "are not made")
                            .arg(QString::fromLatin1(gText(*s.motion)))
                            .arg(s.motionLine + 1);
        } else {
            w << gText(*s.motion);
        }
    }
    // All words share one block; only the waiting tool follows on a second line.
    QByteArrayList out{w.join(' ')};
    if (!preselect.isEmpty())
        out << preselect;
    return out;
}

RestartPlan planRestart(const QByteArray &program, const RestartPoint &at, bool withState)
{
    RestartPlan plan;
    const QByteArrayList lines = splitLines(program);
    const qsizetype start = startLength(lines);
    const std::optional<qsizetype> from = findRestart(lines, start, at, plan.error);
    if (!from)
        return plan;
    plan.lines = lines.mid(0, start);
    plan.startLines = start;
    // A restart right after the start has no blocks to make up for, so the program goes out
    // without a state block.
    if (withState && *from > start) {
        const QByteArrayList state = modalStateBlock(lines, *from, plan.warnings);
        plan.lines << state;
        plan.stateLines = state.size();
    }
    plan.lines << lines.mid(*from);
    plan.fromLine = *from + 1;
    plan.ok = true;
    return plan;
}
