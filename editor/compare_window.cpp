/*
 * Compares two programs line by line and shows them side by side with the differing lines
 * coloured. The texts come from open editors or, on the right, from a file; compare and
 * compareWithFile fetch them and both end in compareTexts, which computes the differences, fills
 * the panes, marks them and goes to the first. Differences holds indexes into LeftLines and
 * RightLines, so the three must be replaced together. Next, Previous and the summary work from
 * that stored result and don't notice later edits in the editors.
 */
#include "editor/compare_window.h"

#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "text/program_text.h"
#include "ui/command_guard.h"
#include "ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace
{

// The marker of a differing line: a background of its own, so the text
// keeps its colours. Numbers 0 and 1 are the editor's (its margins').
constexpr int kDifferenceMarker = 3;
// Lines marked at most per side: two unrelated huge programs differ
// everywhere, and a marker per line of them is memory and time for nothing
// (Next and Previous still go through every difference).
constexpr qsizetype kMarkedLinesLimit = 200000;

// Markers are defined per view, so each pane needs this before compareTexts can mark lines in it.
ProgramEditor *sideView(QWidget *parent, const char *name)
{
    auto *view = new ProgramEditor(parent);
    view->setObjectName(QLatin1String(name));
    view->setReadOnly(true);
    view->markerDefine(QsciScintilla::Background, kDifferenceMarker);
    view->setMarkerBackgroundColor(QColor(255, 220, 220), kDifferenceMarker);
    return view;
}

} // namespace

CompareWindow::CompareWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("CompareWindow"));
    setWindowTitle(QStringLiteral("Compare"));
    resize(900, 600);

    CompareLeft = new QComboBox(this);
    CompareLeft->setObjectName(QStringLiteral("CompareLeft"));
    CompareRight = new QComboBox(this);
    CompareRight->setObjectName(QStringLiteral("CompareRight"));
    IgnoreBlockNumbers = new QCheckBox(QStringLiteral("Ignore &block numbers"), this);
    IgnoreBlockNumbers->setObjectName(QStringLiteral("IgnoreBlockNumbers"));
    // The action is moved into the connected lambda because the parameter is gone once the button
    // is made. With the window as context, the connection ends when the window does.
    const auto button = [this](const char *name, const QString &text, std::function<void()> run) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        connect(b, &QPushButton::clicked, this, [run = std::move(run)] { CommandGuard::run(run); });
        return b;
    };
    CompareButton = button("CompareButton", QStringLiteral("&Compare"), [this] { compare(); });
    PreviousDifference = button("PreviousDifference", QStringLiteral("&Previous difference"),
                                [this] { previousDifference(); });
    NextDifference =
        button("NextDifference", QStringLiteral("&Next difference"), [this] { nextDifference(); });
    CompareSummary = new QLabel(this);
    CompareSummary->setObjectName(QStringLiteral("CompareSummary"));
    CompareLeftText = sideView(this, "CompareLeftText");
    CompareRightText = sideView(this, "CompareRightText");

    auto *choices = new QHBoxLayout;
    choices->addWidget(CompareLeft, 1);
    choices->addWidget(new QLabel(QStringLiteral("with"), this));
    choices->addWidget(CompareRight, 1);
    choices->addWidget(IgnoreBlockNumbers);
    choices->addWidget(CompareButton);
    auto *moves = new QHBoxLayout;
    moves->addWidget(PreviousDifference);
    moves->addWidget(NextDifference);
    moves->addWidget(CompareSummary, 1);
    auto *sides = new QSplitter(Qt::Horizontal, this);
    sides->addWidget(CompareLeftText);
    sides->addWidget(CompareRightText);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(choices);
    layout->addLayout(moves);
    layout->addWidget(sides, 1);
}

// Entry i of both boxes is Choices[i], and compare relies on that. The right box has one entry
// more, the file, whose index equals Choices.size(); adding an entry before it or sorting a box
// would break the match.
void CompareWindow::fillChoices(EditorWindow *left)
{
    Choices.clear();
    CompareLeft->clear();
    CompareRight->clear();
    // Without the openEditors callback there are no editors to offer, and only the file entry
    // remains.
    const QList<EditorWindow *> editors = openEditors ? openEditors() : QList<EditorWindow *>();
    for (EditorWindow *e : editors) {
        Choices << e;
        CompareLeft->addItem(e->Caption());
        CompareRight->addItem(e->Caption());
    }
    CompareRight->addItem(QStringLiteral("File on disk..."));
    // indexOf gives -1 for an editor that isn't in the list, which becomes the first entry. With
    // no editors at all the left box stays without a selection, and compare then asks for a
    // program to be opened.
    const int leftIndex = std::max(0, int(editors.indexOf(left)));
    CompareLeft->setCurrentIndex(leftIndex);
    // The other editor when there is one, else a file.
    int rightIndex = int(editors.size());
    // With three editors and the second on the left, the right gets the first; with a single
    // editor the loop finds none and the right stays on the file entry, index 1.
    for (int i = 0; i < editors.size(); ++i) {
        if (i != leftIndex) {
            rightIndex = i;
            break;
        }
    }
    CompareRight->setCurrentIndex(rightIndex);
}

// The boxes are filled anew at each call, so they follow the editors open now; the panes keep the
// last comparison until the next one.
void CompareWindow::showFor(EditorWindow *left)
{
    fillChoices(left);
    show();
    raise();
    activateWindow();
}

// True only when a comparison was made; a cancelled file dialog or a missing program gives false
// and leaves the earlier result in place.
bool CompareWindow::compare()
{
    const int l = CompareLeft->currentIndex();
    const int r = CompareRight->currentIndex();
    if (l < 0 || l >= Choices.size() || !Choices[l]) {
        CompareSummary->setText(QStringLiteral("Open a program to compare first"));
        return false;
    }
    // An index past the editors is the "File on disk..." entry.
    if (r < 0 || r >= Choices.size()) {
        FileDialogOptions options;
        options.title = QStringLiteral("Compare with");
        options.filter =
            QStringLiteral("Part programs (*.nc *.fnc *.fnl *.rob *.tap *.mpf *.h)|"
                           "*.nc *.fnc *.fnl *.rob *.tap *.mpf *.h|All Files (*.*)|*.*");
        const std::optional<QString> name = dialogs().openFileName(options);
        if (!name)
            return false;
        return compareWithFile(*name);
    }
    if (!Choices[r])
        return false;
    return compareTexts(Choices[l]->Text(), Choices[l]->Caption(), Choices[r]->Text(),
                        Choices[r]->Caption());
}

// The left choice is checked here too, so this doesn't depend on compare having done it. The file
// is always the right side.
bool CompareWindow::compareWithFile(const QString &fileName)
{
    const int l = CompareLeft->currentIndex();
    if (l < 0 || l >= Choices.size() || !Choices[l])
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        dialogs().message(QStringLiteral("File open error !"),
                          fileName + QLatin1Char('\n') + file.errorString());
        return false;
    }
    // Checked before reading, so a file over the editor's limit is never loaded into memory.
    if (file.size() > EditorWindow::MaxFileSize()) {
        dialogs().message(QStringLiteral("File open error !"),
                          fileName + QLatin1Char('\n') + EditorWindow::TooLargeReason(file.size()));
        return false;
    }
    // The compare takes any line end; the view wants CR lines, as an
    // editor holds them.
    FileTextReader reader;
    const QByteArray bytes = file.readAll();
    QByteArray text;
    reader.feed(bytes.constData(), bytes.size(), text);
    reader.finish(text);
    return compareTexts(Choices[l]->Text(), Choices[l]->Caption(), text,
                        QFileInfo(fileName).fileName());
}

bool CompareWindow::compareTexts(const QByteArray &left, const QString &leftName,
                                 const QByteArray &right, const QString &rightName)
{
    // The texts are kept in members first, and the ComparedLines are built over views of those
    // copies: compareWithFile's text is a local that is gone after the call.
    LeftBytes = left;
    RightBytes = right;
    CompareOptions options;
    options.ignoreBlockNumbers = IgnoreBlockNumbers->isChecked();
    LeftLines = std::make_unique<ComparedLines>(QByteArrayView(LeftBytes), options);
    RightLines = std::make_unique<ComparedLines>(QByteArrayView(RightBytes), options);
    Differences = diffLines(*LeftLines, *RightLines);
    // -1 means that no difference is shown yet; it stays so when the programs are the same.
    Current = -1;

    // A read-only document takes no text, not even ours.
    for (ProgramEditor *view : {CompareLeftText, CompareRightText})
        view->setReadOnly(false);
    CompareLeftText->setTextUnrecorded(LeftBytes.constData(), LeftBytes.size());
    CompareRightText->setTextUnrecorded(RightBytes.constData(), RightBytes.size());
    for (ProgramEditor *view : {CompareLeftText, CompareRightText})
        view->setReadOnly(true);
    setWindowTitle(QStringLiteral("Compare %1 with %2").arg(leftName, rightName));
    // Counted per side, so a long run on one side doesn't use up the other's share of the limit.
    qsizetype marked[2] = {0, 0};
    for (const LineDifference &d : Differences) {
        const struct {
            ProgramEditor *view;
            const ComparedLines &lines;
            qsizetype first, count;
            int side;
        } sides[] = {{CompareLeftText, *LeftLines, d.aFirst, d.aCount, 0},
                     {CompareRightText, *RightLines, d.bFirst, d.bCount, 1}};
        for (const auto &s : sides) {
            for (qsizetype i = s.first; i < s.first + s.count && marked[s.side] < kMarkedLinesLimit;
                 ++i, ++marked[s.side])
                s.view->markerAdd(int(s.lines.sourceLine(i) - 1), kDifferenceMarker);
        }
    }
    if (Differences.empty())
        CompareSummary->setText(QStringLiteral("The programs are the same"));
    else
        CompareSummary->setText(QStringLiteral("%1 difference(s)").arg(Differences.size()));
    // Comes after the count is written, because showDifference puts its own text in the summary.
    if (!Differences.empty())
        showDifference(0);
    return true;
}

// The line to show for a difference, counted from 0. For example, when the right adds lines after
// a left side of 5 compared lines, aFirst is 5, past the last index 4, so the left pane shows its
// last line.
int CompareWindow::firstLineOf(const LineDifference &d, bool right) const
{
    const ComparedLines &lines = right ? *RightLines : *LeftLines;
    const qsizetype first = right ? d.bFirst : d.aFirst;
    if (first < lines.size())
        return int(lines.sourceLine(first) - 1);
    // Lines only the other side has, after this side's last: its end.
    const ProgramEditor *view = right ? CompareRightText : CompareLeftText;
    return std::max(0, view->lineCount() - 1);
}

// Makes a difference the current one and moves both panes to it. The index is clamped: with 3
// differences, 7 shows the third.
void CompareWindow::showDifference(int index)
{
    if (Differences.empty())
        return;
    Current = std::clamp(index, 0, int(Differences.size()) - 1);
    const LineDifference &d = Differences[size_t(Current)];
    for (bool right : {false, true}) {
        ProgramEditor *view = right ? CompareRightText : CompareLeftText;
        const int line = firstLineOf(d, right);
        view->setCaret(view->lineStart(line));
        view->setFirstVisibleLine(std::max(0, line - 3));
    }
    CompareSummary->setText(QStringLiteral("Difference %1 of %2: line %3 / line %4")
                                .arg(Current + 1)
                                .arg(Differences.size())
                                .arg(firstLineOf(d, false) + 1)
                                .arg(firstLineOf(d, true) + 1));
}

// Goes round at the end: with 3 differences, Current 2 leads back to 0.
void CompareWindow::nextDifference()
{
    if (!Differences.empty())
        showDifference(Current + 1 >= int(Differences.size()) ? 0 : Current + 1);
}

// Goes round at the start: from 0, or from -1 when none is shown, to the last one.
void CompareWindow::previousDifference()
{
    if (!Differences.empty())
        showDifference(Current <= 0 ? int(Differences.size()) - 1 : Current - 1);
}

// Read back from the pane's markers, not from Differences, so lines past kMarkedLinesLimit are
// absent. Lines count from 0.
QList<int> CompareWindow::markedLines(bool right) const
{
    const ProgramEditor *view = right ? CompareRightText : CompareLeftText;
    QList<int> lines;
    // markerFindNext takes a bit mask, so marker 3 is asked for as 8, and gives a negative number
    // when no more follow. Each search starts one line further on, or it would find the same line
    // forever.
    for (int line = view->markerFindNext(0, 1 << kDifferenceMarker); line >= 0;
         line = view->markerFindNext(line + 1, 1 << kDifferenceMarker))
        lines << line;
    return lines;
}
