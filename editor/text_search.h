#pragma once
// Finding text in a program's bytes (Latin-1, lines ending in CR): plain
// text or a regular expression, with or without case, optionally whole
// words only. Works on the editor's own buffer, so a search over a 100 MB
// program copies nothing but the chunk a regular expression looks at.
//
// A match never holds a line end: a regular expression is matched one
// line at a time as far as the user can tell (its ^ and $ are a line's
// start and end).
#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <functional>

struct SearchQuery {
    QByteArray pattern;
    bool matchCase = false;
    bool wholeWord = false;
    bool regularExpression = false;
};

struct TextMatch {
    qsizetype start = -1;
    qsizetype end = -1;
    bool found() const { return start >= 0; }
    bool operator==(const TextMatch &) const = default;
};

class TextSearch
{
public:
    explicit TextSearch(const SearchQuery &query);

    // False for an empty pattern or a regular expression that does not
    // compile; errorText() then says why.
    bool isValid() const { return valid_; }
    QString errorText() const { return error_; }

    // The first match starting at `from` or later.
    TextMatch findForward(const char *text, qsizetype size, qsizetype from) const;
    // The last match starting before `before`.
    TextMatch findBackward(const char *text, qsizetype size, qsizetype before) const;
    // Every match from the start, in order and not overlapping, with what
    // Replace puts in its place (`with` as typed: for a regular expression
    // \0..\9 and $0..$9 stand for its groups, \\ and \$ for themselves).
    // Stops when `hit` returns false.
    void forEach(const char *text, qsizetype size, const QByteArray &with,
                 const std::function<bool(TextMatch, const QByteArray &replacement)> &hit) const;
    // What replaces the match found at `match`.
    QByteArray replacementFor(const char *text, qsizetype size, TextMatch match,
                              const QByteArray &with) const;

    // Whether `c` is part of a word: letters, digits and the underscore.
    static bool isWordByte(unsigned char c);

private:
    TextMatch plainForward(const char *text, qsizetype size, qsizetype from) const;
    TextMatch plainBackward(const char *text, qsizetype before) const;
    // The first regular-expression match in [from, to) of the lines that
    // hold it; `groups`, when given, gets the match's groups.
    TextMatch regexForward(const char *text, qsizetype size, qsizetype from,
                           QRegularExpressionMatch *groups = nullptr) const;
    bool acceptable(const char *text, qsizetype size, TextMatch m) const;
    QByteArray expand(const QRegularExpressionMatch &groups, const QByteArray &with) const;

    SearchQuery query_;
    QByteArray folded_; // the pattern with case folded, for plain searches
    QRegularExpression regex_;
    bool valid_ = false;
    QString error_;
};
