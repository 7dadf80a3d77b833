#pragma once
// Find, Replace and Go to on editor windows: what the Edit menu and the
// find dialog call. Each works on the window's whole text, received lines
// still waiting for their batch included.
#include "editor/text_search.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

class EditorWindow;

struct FindOutcome {
    bool found = false;
    // The search passed the end (or, going back, the start) of the text
    // and went on from the other end: the status panel says so.
    bool wrapped = false;
    TextMatch match;
    QString error; // an invalid query: why
};

struct EditorHit {
    EditorWindow *editor = nullptr;
    int line = 0; // 1-based, as the margin shows it
    TextMatch match;
    QByteArray lineText;
};

struct GoToTarget {
    enum Kind { Invalid, Line, Block } kind = Invalid;
    long number = 0;
};

namespace EditorSearch
{

// From the caret (forward: from the end of the selection; back: from its
// start), wrapping once around the text; a match found is selected and
// scrolled into view.
FindOutcome findNext(EditorWindow &window, const SearchQuery &query, bool forward = true);
// A selection that is a match of the query is replaced, as one undo step,
// then the next match is found as findNext does. `replaced` tells whether
// a replacement was made.
FindOutcome replaceNext(EditorWindow &window, const SearchQuery &query, const QByteArray &with,
                        bool *replaced = nullptr);
// Replaces every match in the text as one undo step; how many.
int replaceAll(EditorWindow &window, const SearchQuery &query, const QByteArray &with);
// Every match in each window, up to `limit` in all (`truncated` is set
// when there were more).
std::vector<EditorHit> findInEditors(const QList<EditorWindow *> &windows, const SearchQuery &query,
                                     qsizetype limit = 100000, bool *truncated = nullptr);
// Selects `match` in `window` and scrolls it into view.
void showMatch(EditorWindow &window, TextMatch match);

// "120" is line 120; "N2040" (or "n2040") the block numbered 2040.
GoToTarget parseGoToTarget(const QString &typed);
// The line index (0-based) a target names in `text`, or -1: a line
// number past the last line, or no block of that number. A block's number
// is the line's first N word outside comments ("(...)", "; ..."), its
// value compared as a number (N02040 is N2040).
int lineOfTarget(const char *text, qsizetype size, const GoToTarget &target);
// Puts the caret at the start of the target's line; false when there is
// no such line.
bool goTo(EditorWindow &window, const GoToTarget &target);

} // namespace EditorSearch
