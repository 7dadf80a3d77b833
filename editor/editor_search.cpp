/*
 * Runs text searches and line lookups over an editor's raw bytes and turns the resulting offsets
 * into selections, edits, hit lists or caret moves. The entry points that read the text go through
 * editorOf first, then take the text pointer and length, which hold only until the text changes.
 * Replacing one match ends in findNext, while replacing all collects its edits before applying
 * them together. A typed target is parsed into a GoToTarget, which goTo resolves to a 0-based line
 * index.
 */
#include "editor/editor_search.h"

#include "editor/editor_window.h"
#include "editor/program_editor.h"

#include <algorithm>
#include <cstring>

namespace
{

ProgramEditor &editorOf(EditorWindow &window)
{
    // Appends the waiting lines now, so a text pointer or length must be taken after this call,
    // not before it.
    window.ShowReceivedLines();
    return *window.Editor;
}

} // namespace

namespace EditorSearch
{

void showMatch(EditorWindow &window, TextMatch match)
{
    window.Editor->selectRange(match.start, match.end);
}

FindOutcome findNext(EditorWindow &window, const SearchQuery &query, bool forward)
{
    FindOutcome out;
    const TextSearch search(query);
    if (!search.isValid()) {
        out.error = search.errorText();
        return out;
    }
    ProgramEditor &editor = editorOf(window);
    const char *text = editor.textPointer();
    const qsizetype size = editor.length();
    const qsizetype caret = editor.caretPosition();
    const qsizetype anchor = editor.anchorPosition();
    const qsizetype selStart = std::min(caret, anchor), selEnd = std::max(caret, anchor);
    TextMatch m;
    if (forward) {
        // An empty match where the last one was would be found forever.
        const qsizetype from = selEnd;
        m = search.findForward(text, size, from);
        // With the caret at 10 and an empty match at 10..10, the search is repeated from 11. After
        // a selection 5..10 an empty match at 10 is new and is kept.
        if (m.found() && m.start == m.end && m.start == selStart && selStart == selEnd)
            m = search.findForward(text, size, from + 1);
        if (!m.found()) {
            // The second pass covers the whole text, so a sole match that is already selected is
            // found again and reported as wrapped.
            m = search.findForward(text, size, 0);
            out.wrapped = m.found();
        }
    } else {
        m = search.findBackward(text, size, selStart);
        if (!m.found()) {
            m = search.findBackward(text, size, size + 1);
            out.wrapped = m.found();
        }
    }
    if (!m.found()) {
        out.wrapped = false;
        return out;
    }
    out.found = true;
    out.match = m;
    showMatch(window, m);
    return out;
}

FindOutcome replaceNext(EditorWindow &window, const SearchQuery &query, const QByteArray &with,
                        bool *replaced)
{
    if (replaced)
        *replaced = false;
    const TextSearch search(query);
    if (!search.isValid()) {
        FindOutcome out;
        out.error = search.errorText();
        return out;
    }
    ProgramEditor &editor = editorOf(window);
    const qsizetype selStart = std::min(editor.caretPosition(), editor.anchorPosition());
    const qsizetype selEnd = std::max(editor.caretPosition(), editor.anchorPosition());
    const char *text = editor.textPointer();
    const qsizetype size = editor.length();
    const TextMatch selected{selStart, selEnd};
    // The selection must be exactly what the query matches at its start: if 5..8 is selected but
    // the match there is 5..9, nothing is replaced and only the search below runs.
    if (selEnd > selStart && search.findForward(text, size, selStart) == selected) {
        const QByteArray by = search.replacementFor(text, size, selected, with);
        editor.beginUndoStep();
        editor.replaceRange(selStart, selEnd, by.constData(), by.size());
        editor.endUndoStep();
        // The next search starts behind the inserted text, so replacing A with AA at 5 goes on
        // from 7 and does not match its own result before wrapping.
        editor.setCaret(selStart + by.size());
        if (replaced)
            *replaced = true;
    }
    return findNext(window, query, true);
}

int replaceAll(EditorWindow &window, const SearchQuery &query, const QByteArray &with)
{
    const TextSearch search(query);
    if (!search.isValid())
        return 0;
    ProgramEditor &editor = editorOf(window);
    const char *text = editor.textPointer();
    const qsizetype size = editor.length();
    // Found before anything changes (the text moves with the first change).
    TextEdits edits;
    search.forEach(text, size, with, [&](TextMatch m, const QByteArray &replacement) {
        edits.add(m.start, QByteArrayView(text + m.start, m.end - m.start), replacement);
        return true;
    });
    const int count = int(edits.count());
    // Zero stands for no match as well as for an invalid query; the editor is left untouched in
    // both cases.
    if (count == 0)
        return 0;
    editor.replaceEdits(std::move(edits), editor.caretPosition());
    return count;
}

std::vector<EditorHit> findInEditors(const QList<EditorWindow *> &windows, const SearchQuery &query,
                                     qsizetype limit, bool *truncated)
{
    std::vector<EditorHit> hits;
    if (truncated)
        *truncated = false;
    const TextSearch search(query);
    if (!search.isValid())
        return hits;
    for (EditorWindow *window : windows) {
        if (!window)
            continue;
        ProgramEditor &editor = editorOf(*window);
        const char *text = editor.textPointer();
        const qsizetype size = editor.length();
        search.forEach(text, size, {}, [&](TextMatch m, const QByteArray &) {
            // Checked before adding, so with a limit of 3 exactly three matches are not truncated;
            // only a fourth sets the flag.
            if (qsizetype(hits.size()) >= limit) {
                if (truncated)
                    *truncated = true;
                return false;
            }
            // A match that spans several lines is listed under the line it starts on, with a copy
            // of that line's text.
            const int line = editor.lineAt(m.start);
            const qsizetype start = editor.lineStart(line);
            hits.push_back(
                {window, line + 1, m, QByteArray(text + start, editor.lineEnd(line) - start)});
            return true;
        });
        // Without the flag the loop visits the remaining windows too, but adds nothing, as the
        // limit check stops each at its first match.
        if (truncated && *truncated)
            break;
    }
    return hits;
}

GoToTarget parseGoToTarget(const QString &typed)
{
    QString t = typed.trimmed();
    GoToTarget target;
    GoToTarget::Kind kind = GoToTarget::Line;
    if (t.startsWith(QLatin1Char('N'), Qt::CaseInsensitive)) {
        kind = GoToTarget::Block;
        t = t.mid(1).trimmed();
    }
    if (t.isEmpty())
        return target;
    // Refuses signs, which toLong would accept, and digits of other scripts, which isDigit
    // accepts.
    for (QChar c : t)
        if (!c.isDigit() || c.unicode() > '9')
            return target;
    bool ok = false;
    const long number = t.toLong(&ok);
    if (!ok || (kind == GoToTarget::Line && number < 1))
        return target;
    target.kind = kind;
    target.number = number;
    return target;
}

int lineOfTarget(const char *text, qsizetype size, const GoToTarget &target)
{
    if (target.kind == GoToTarget::Line) {
        long line = 1;
        // Each CR passed moves one line on. In "A\rB", target 2 finds the CR at 1 and returns
        // index 1; target 3 finds no further CR and returns -1.
        for (qsizetype pos = 0; line < target.number; ++line) {
            const void *cr = std::memchr(text + pos, '\r', size_t(size - pos));
            if (!cr)
                return -1;
            pos = static_cast<const char *>(cr) - text + 1;
        }
        return int(line - 1);
    }
    if (target.kind != GoToTarget::Block)
        return -1;
    int line = 0;
    for (qsizetype pos = 0; pos <= size; ++line) {
        const void *cr = std::memchr(text + pos, '\r', size_t(size - pos));
        const qsizetype end = cr ? static_cast<const char *>(cr) - text : size;
        // Starts afresh on each line, so an unclosed "(" hides only the rest of its own line.
        bool inComment = false;
        for (qsizetype i = pos; i < end; ++i) {
            const char c = text[i];
            if (inComment) {
                inComment = c != ')';
                continue;
            }
            // An N counts only with a digit right after it, and a word byte before it rules it out
            // unless that is a digit: "10N20" gives 20.
            if (c == '(') {
                inComment = true;
            } else if (c == ';') {
                break;
            } else if ((c == 'N' || c == 'n') && i + 1 < end && text[i + 1] >= '0' &&
                       text[i + 1] <= '9' &&
                       (i == pos ||
                        !TextSearch::isWordByte(static_cast<unsigned char>(text[i - 1])) ||
                        (text[i - 1] >= '0' && text[i - 1] <= '9'))) {
                long value = 0;
                qsizetype j = i + 1;
                for (; j < end && text[j] >= '0' && text[j] <= '9' && value <= 1000000000L; ++j)
                    value = value * 10 + (text[j] - '0');
                // When blocks share a number, the first from the top wins.
                if (value == target.number)
                    return line;
                break; // only the line's first N word is its number
            }
        }
        if (!cr)
            break;
        pos = end + 1;
    }
    return -1;
}

bool goTo(EditorWindow &window, const GoToTarget &target)
{
    ProgramEditor &editor = editorOf(window);
    int line = -1;
    // The editor's own line count replaces a scan of the text here; an Invalid target takes the
    // other branch and comes back as -1.
    if (target.kind == GoToTarget::Line)
        line = target.number <= editor.lineCount() ? int(target.number - 1) : -1;
    else
        line = lineOfTarget(editor.textPointer(), editor.length(), target);
    if (line < 0)
        return false;
    editor.setCaret(editor.lineStart(line));
    return true;
}

} // namespace EditorSearch
