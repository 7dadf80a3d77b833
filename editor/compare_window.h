#pragma once
// Window > "Compare...": two programs side by side, the lines that differ
// marked on both sides, Next and Previous difference. The left side is an
// open editor window, the right one another open editor or a file on disk.
// The compare is the one of text/program_compare.h (kescomm-cli compare and
// the DNC server's check use it too), so what they call equal, this calls
// equal: line ends, trailing blanks, empty and '%' lines never count, block
// numbers only without "Ignore block numbers".
//
// The two sides are copies: editing the editors afterwards changes nothing
// here until Compare is pressed again.
// Controls: CompareLeft, CompareRight (choices), IgnoreBlockNumbers,
// CompareButton, PreviousDifference, NextDifference, CompareSummary,
// CompareLeftText, CompareRightText.
#include "text/program_compare.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class EditorWindow;
class ProgramEditor;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class CompareWindow : public QWidget
{
    Q_OBJECT
public:
    explicit CompareWindow(QWidget *parent = nullptr);

    // The open editor windows to choose from.
    std::function<QList<EditorWindow *>()> openEditors;

    // Fills the choices afresh (left: `left`, else the first editor; right:
    // the next editor, else "File on disk...") and shows the window.
    void showFor(EditorWindow *left);
    // Compares what is chosen; the right side "File on disk..." asks for
    // the file first (cancel: nothing changes). False when nothing was
    // compared.
    bool compare();
    // Compares the left editor with the file `fileName`.
    bool compareWithFile(const QString &fileName);
    void nextDifference();
    void previousDifference();

    // The differences found by the last compare, and the one shown (-1:
    // none yet).
    const std::vector<LineDifference> &differences() const { return Differences; }
    int currentDifference() const { return Current; }
    // The lines (from 0) of each side marked as differing.
    QList<int> markedLines(bool right) const;

    QComboBox *CompareLeft;
    QComboBox *CompareRight;
    QCheckBox *IgnoreBlockNumbers;
    QPushButton *CompareButton;
    QPushButton *PreviousDifference;
    QPushButton *NextDifference;
    QLabel *CompareSummary;
    ProgramEditor *CompareLeftText;
    ProgramEditor *CompareRightText;

private:
    void fillChoices(EditorWindow *left);
    bool compareTexts(const QByteArray &left, const QString &leftName, const QByteArray &right,
                      const QString &rightName);
    void showDifference(int index);
    // The first source line (from 0) of a difference on one side.
    int firstLineOf(const LineDifference &d, bool right) const;

    QByteArray LeftBytes;
    QByteArray RightBytes;
    std::unique_ptr<ComparedLines> LeftLines;
    std::unique_ptr<ComparedLines> RightLines;
    std::vector<LineDifference> Differences;
    int Current = -1;
    QList<QPointer<EditorWindow>> Choices;
};
