/*
 * Builds a non-modal dialog that finds and replaces text in the active editor window and lists
 * matches from every open one. The button handlers read the fields afresh through query() and
 * replacement(), have checkQuery() reject a pattern that cannot be searched, and leave the search
 * itself to EditorSearch. The windows come from the callbacks activeEditor and openEditors, and an
 * unset callback counts as no window. Outcomes are reported through tell(), to the dialog's label
 * and to onNote when that is set. Rows in the results list outlive the search that made them, so
 * jumpTo() checks window and positions again before it uses them.
 */
#include "editor/find_replace_dialog.h"

#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "ui/command_guard.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace
{

// Results listed at most: more are no list anyone reads, and each costs a
// row of the list's memory.
constexpr qsizetype kResultLimit = 10000;

// The results list keeps, per row, the window and the match it jumps to.
constexpr int kEditorRole = Qt::UserRole;
// Start and end are positions in the window's text as it was at the time of the search; jumpTo()
// limits them to the current length.
constexpr int kStartRole = Qt::UserRole + 1;
constexpr int kEndRole = Qt::UserRole + 2;

} // namespace

FindReplaceDialog::FindReplaceDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(QStringLiteral("Find"));
    setModal(false);

    FindWhat = new QLineEdit(this);
    FindWhat->setObjectName(QStringLiteral("FindWhat"));
    ReplaceWith = new QLineEdit(this);
    ReplaceWith->setObjectName(QStringLiteral("ReplaceWith"));
    MatchCase = new QCheckBox(QStringLiteral("Match &case"), this);
    MatchCase->setObjectName(QStringLiteral("MatchCase"));
    WholeWord = new QCheckBox(QStringLiteral("&Whole word"), this);
    WholeWord->setObjectName(QStringLiteral("WholeWord"));
    RegularExpression = new QCheckBox(QStringLiteral("Regular e&xpression"), this);
    RegularExpression->setObjectName(QStringLiteral("RegularExpression"));

    // Makes a button whose click runs the given action inside CommandGuard. Auto-default is
    // switched off because a QDialog would otherwise let whichever button has the focus take over
    // the Enter key from Find Next.
    const auto button = [this](const char *name, const QString &text, std::function<void()> run) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [run = std::move(run)] { CommandGuard::run(run); });
        return b;
    };
    FindNextButton =
        button("FindNextButton", QStringLiteral("&Find Next"), [this] { findNext(true); });
    // Enter in either text field therefore searches forward.
    FindNextButton->setDefault(true);
    FindPreviousButton =
        button("FindPreviousButton", QStringLiteral("Find Pre&vious"), [this] { findNext(false); });
    ReplaceButton = button("ReplaceButton", QStringLiteral("&Replace"), [this] { replace(); });
    ReplaceAllButton =
        button("ReplaceAllButton", QStringLiteral("Replace &All"), [this] { replaceAll(); });
    FindAllButton = button("FindAllButton", QStringLiteral("Find in all open &editors"),
                           [this] { findInAllEditors(); });

    FindResults = new QListWidget(this);
    FindResults->setObjectName(QStringLiteral("FindResults"));
    FindResults->setMinimumHeight(120);
    // The list takes no room until the first search over all editors shows it.
    FindResults->hide();
    // Activation covers the keyboard and clicked covers a single mouse click. One gesture may
    // raise both signals; the second jump then just selects the same match again.
    connect(FindResults, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { CommandGuard::run([&] { jumpTo(item); }); });
    connect(FindResults, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { CommandGuard::run([&] { jumpTo(item); }); });

    FindNote = new QLabel(this);
    FindNote->setObjectName(QStringLiteral("FindNote"));
    FindNote->setWordWrap(true);

    auto *fields = new QFormLayout;
    fields->addRow(QStringLiteral("Fi&nd what:"), FindWhat);
    // Label and field share one widget so that showFor() can hide the whole row with a single
    // call.
    ReplaceRow = new QWidget(this);
    auto *replaceLayout = new QHBoxLayout(ReplaceRow);
    replaceLayout->setContentsMargins(0, 0, 0, 0);
    auto *replaceLabel = new QLabel(QStringLiteral("Re&place with:"), ReplaceRow);
    // The field is not added through the form layout, which would set the buddy itself, so the
    // label's shortcut key needs it set here.
    replaceLabel->setBuddy(ReplaceWith);
    replaceLayout->addWidget(replaceLabel);
    replaceLayout->addWidget(ReplaceWith, 1);
    auto *options = new QHBoxLayout;
    options->addWidget(MatchCase);
    options->addWidget(WholeWord);
    options->addWidget(RegularExpression);
    options->addStretch(1);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b :
         {FindNextButton, FindPreviousButton, ReplaceButton, ReplaceAllButton, FindAllButton})
        buttons->addWidget(b);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(ReplaceRow);
    layout->addLayout(options);
    layout->addLayout(buttons);
    layout->addWidget(FindNote);
    layout->addWidget(FindResults, 1);
}

SearchQuery FindReplaceDialog::query() const
{
    SearchQuery q;
    // The text is bytes, one character each (Latin-1).
    q.pattern = FindWhat->text().toLatin1();
    q.matchCase = MatchCase->isChecked();
    q.wholeWord = WholeWord->isChecked();
    q.regularExpression = RegularExpression->isChecked();
    return q;
}

QByteArray FindReplaceDialog::replacement() const
{
    return ReplaceWith->text().toLatin1();
}

void FindReplaceDialog::showFind()
{
    showFor(false);
}

void FindReplaceDialog::showReplace()
{
    showFor(true);
}

// Serves both forms of the dialog: the replace row and its two buttons follow the flag, while
// everything else, the typed text and options included, stays as it was. Calling it while the
// dialog is already open switches the form and brings it to the front.
void FindReplaceDialog::showFor(bool replacing)
{
    setWindowTitle(replacing ? QStringLiteral("Replace") : QStringLiteral("Find"));
    ReplaceRow->setVisible(replacing);
    ReplaceButton->setVisible(replacing);
    ReplaceAllButton->setVisible(replacing);
    // A selection within one line is what the user wants to look for.
    if (EditorWindow *editor = activeEditor ? activeEditor() : nullptr) {
        // The caret may lie before the anchor when the selection was made backwards: anchor 20 and
        // caret 12 give the bytes from 12 to 20. Equal positions mean there is no selection, and
        // the previous search text is kept.
        const qsizetype a = editor->Editor->anchorPosition();
        const qsizetype c = editor->Editor->caretPosition();
        if (a != c) {
            const QByteArray selected = editor->Editor->bytes(std::min(a, c), std::max(a, c));
            if (!selected.contains('\r') && selected.size() <= 1000)
                FindWhat->setText(QString::fromLatin1(selected));
        }
    }
    FindNote->clear();
    show();
    raise();
    activateWindow();
    FindWhat->setFocus();
    // With the text selected, typing replaces it at once, while Enter searches for it as it
    // stands.
    FindWhat->selectAll();
}

// An empty note is passed on as well; that is how a plain hit wipes the message of an earlier
// search.
void FindReplaceDialog::tell(const QString &note)
{
    FindNote->setText(note);
    if (onNote)
        onNote(note);
}

// Builds a search from the fields only to learn whether it is valid, and tells the reason when it
// is not. Callers run it before they touch any text.
bool FindReplaceDialog::checkQuery()
{
    const TextSearch search(query());
    if (search.isValid())
        return true;
    tell(FindWhat->text().isEmpty() ? QStringLiteral("Nothing to find")
                                    : QStringLiteral("Cannot search: ") + search.errorText());
    return false;
}

// With nothing to search for, this opens the dialog and returns false without searching, even if
// showFind() has just filled the field from a selection. The result is true only when a match was
// found.
bool FindReplaceDialog::findNext(bool forward)
{
    if (FindWhat->text().isEmpty()) {
        showFind();
        return false;
    }
    EditorWindow *editor = activeEditor ? activeEditor() : nullptr;
    if (!editor || !checkQuery())
        return false;
    // The outcome is tested from worst to best: an error first, then no match, then a match
    // reached by wrapping round. Only a plain hit clears the note.
    const FindOutcome outcome = EditorSearch::findNext(*editor, query(), forward);
    if (!outcome.error.isEmpty())
        tell(QStringLiteral("Cannot search: ") + outcome.error);
    else if (!outcome.found)
        tell(QStringLiteral("\"%1\" not found").arg(FindWhat->text()));
    else if (outcome.wrapped)
        tell(forward ? QStringLiteral("Passed the end of the text, went on from the start")
                     : QStringLiteral("Passed the start of the text, went on from the end"));
    else
        tell(QString());
    return outcome.found;
}

// Replaces one occurrence per call and always works forward, so the note on wrapping has a single
// wording, unlike in findNext().
void FindReplaceDialog::replace()
{
    EditorWindow *editor = activeEditor ? activeEditor() : nullptr;
    if (!editor || !checkQuery())
        return;
    const FindOutcome outcome = EditorSearch::replaceNext(*editor, query(), replacement());
    if (!outcome.error.isEmpty())
        tell(QStringLiteral("Cannot search: ") + outcome.error);
    else if (!outcome.found)
        tell(QStringLiteral("\"%1\" not found").arg(FindWhat->text()));
    else if (outcome.wrapped)
        tell(QStringLiteral("Passed the end of the text, went on from the start"));
    else
        tell(QString());
}

void FindReplaceDialog::replaceAll()
{
    EditorWindow *editor = activeEditor ? activeEditor() : nullptr;
    if (!editor || !checkQuery())
        return;
    const int count = EditorSearch::replaceAll(*editor, query(), replacement());
    tell(count == 0 ? QStringLiteral("\"%1\" not found").arg(FindWhat->text())
                    : QStringLiteral("%1 replaced").arg(count));
}

// Old results go before the query is checked, so a bad pattern leaves an empty list rather than
// rows belonging to another search.
void FindReplaceDialog::findInAllEditors()
{
    FindResults->clear();
    Hits.clear();
    if (!checkQuery())
        return;
    const QList<EditorWindow *> editors = openEditors ? openEditors() : QList<EditorWindow *>();
    bool truncated = false;
    // The limit is for all windows together; when it cuts the search short, the note says that
    // more matches are not listed.
    Hits = EditorSearch::findInEditors(editors, query(), kResultLimit, &truncated);
    for (const EditorHit &hit : Hits) {
        // Giving the list as parent appends the row and makes the list its owner, so clear()
        // deletes it. A row reads like "UNKNOWN3:12: G01 X10", with at most 200 characters of the
        // line.
        auto *row = new QListWidgetItem(QStringLiteral("%1:%2: %3")
                                            .arg(hit.editor->Caption())
                                            .arg(hit.line)
                                            .arg(QString::fromLatin1(hit.lineText.left(200))),
                                        FindResults);
        // A QPointer turns null when the window is destroyed, so a stale row never holds a
        // dangling address.
        row->setData(kEditorRole, QVariant::fromValue(QPointer<QObject>(hit.editor)));
        row->setData(kStartRole, hit.match.start);
        row->setData(kEndRole, hit.match.end);
    }
    FindResults->show();
    // The second number in the note is how many windows were searched, not how many had a match.
    if (Hits.empty())
        tell(QStringLiteral("\"%1\" not found in any open editor").arg(FindWhat->text()));
    else
        tell(QStringLiteral("%1 found in %2 open editor(s)%3")
                 .arg(Hits.size())
                 .arg(editors.size())
                 .arg(truncated ? QStringLiteral(", more not listed") : QString()));
}

// Brings the row's window to the front and selects its match. A closed window gives a note, and
// the row stays in the list.
void FindReplaceDialog::jumpTo(QListWidgetItem *item)
{
    if (!item)
        return;
    const auto target = item->data(kEditorRole).value<QPointer<QObject>>();
    auto *editor = qobject_cast<EditorWindow *>(target.data());
    // The window may have been closed since the search.
    if (!editor || (openEditors && !openEditors().contains(editor))) {
        tell(QStringLiteral("That window is closed"));
        return;
    }
    if (QMdiArea *area = editor->mdiArea())
        area->setActiveSubWindow(editor);
    TextMatch match;
    match.start = item->data(kStartRole).toLongLong();
    match.end = item->data(kEndRole).toLongLong();
    // The text may have changed since: a match past its end goes to the end.
    match.start = std::min<qsizetype>(match.start, editor->Editor->length());
    // With 92 bytes left, a match from 90 to 95 becomes 90 to 92; with 50 left, both ends become
    // 50 and nothing is selected.
    match.end = std::min<qsizetype>(match.end, editor->Editor->length());
    EditorSearch::showMatch(*editor, match);
    // The focus moves to the text so that the user can type at the match straight away.
    editor->Editor->setFocus();
}
