#pragma once
// The Find and Replace dialog of the Edit menu: one modeless window, shown
// with or without its Replace row. It works on the active editor window
// (and, for "Find in all open editors", on every open one), which the main
// window hands in as calls, and tells the outcome of each search (the wrap
// note, "not found", a regular expression that does not compile) through
// onNote, which the main window shows in its status panel. The dialog
// shows the same words in a line of its own, so a user looking at it sees
// them too.
//
// Its controls carry objectNames (FindWhat, ReplaceWith, MatchCase,
// WholeWord, RegularExpression, FindNextButton, FindPreviousButton,
// ReplaceButton, ReplaceAllButton, FindAllButton, FindResults, FindNote)
// for the accessibility tree, UI scripts and tests.
#include "editor/editor_search.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <vector>

class EditorWindow;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;

class FindReplaceDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FindReplaceDialog(QWidget *parent = nullptr);

    // The windows searched: the active editor window (nullptr: none), and
    // every open one in the order the results list them.
    std::function<EditorWindow *()> activeEditor;
    std::function<QList<EditorWindow *>()> openEditors;
    // Where the outcome is told (the status panel); empty text clears it.
    std::function<void(const QString &note)> onNote;

    // Shows the dialog for Find (no Replace row) or Replace, its text the
    // active editor's selection when that is part of one line.
    void showFind();
    void showReplace();
    // Find Next (F3) and Find Previous (Shift+F3): with nothing to look for
    // yet they open the dialog instead. True when a match was found.
    bool findNext(bool forward = true);
    // Replace: the selected match replaced, the next one found.
    void replace();
    // Replace All in the active editor, one undo step.
    void replaceAll();
    // Every match in every open editor into the results list.
    void findInAllEditors();

    SearchQuery query() const;
    QByteArray replacement() const;

    QLineEdit *FindWhat;
    QLineEdit *ReplaceWith;
    QCheckBox *MatchCase;
    QCheckBox *WholeWord;
    QCheckBox *RegularExpression;
    QPushButton *FindNextButton;
    QPushButton *FindPreviousButton;
    QPushButton *ReplaceButton;
    QPushButton *ReplaceAllButton;
    QPushButton *FindAllButton;
    QListWidget *FindResults;
    QLabel *FindNote;

private:
    void showFor(bool replacing);
    void tell(const QString &note);
    // The query is usable; otherwise why not is told and false returned.
    bool checkQuery();
    void jumpTo(QListWidgetItem *item);

    QWidget *ReplaceRow;
    std::vector<EditorHit> Hits;
};
