#pragma once
// A captioned group of radio buttons holding one choice by position. The
// position rules are the ones the windows rely on: an index at or beyond the
// entry count selects the last entry, any negative index selects nothing,
// and with nothing selected the index reads -1. Entries that do not fit the
// group's height scroll inside it, so a long port list never spills over the
// controls below.
//
// The keyboard reaches the group as one stop: Tab lands on the checked
// button (the first one while none is checked), the arrow keys move the
// choice inside the group, and the scrolling area around the buttons takes
// no focus of its own, so focus is always on a button that shows it.
#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

class RadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    explicit RadioGroup(const QString &caption, QWidget *parent = nullptr);

    // Replaces the entries; `toolTips` (optional) pairs with them by
    // position. Nothing is selected afterwards.
    void setItems(const QStringList &items, const QStringList &toolTips = {});
    const QStringList &items() const { return Items; }
    int count() const { return static_cast<int>(Items.size()); }
    // The entry at `index`; an index outside the entries raises the list
    // error "List index out of bounds (<index>)".
    QString item(int index) const;
    // The selected entry's text; raises the list error when none is selected.
    QString selectedItem() const { return item(itemIndex()); }

    int itemIndex() const;
    void setItemIndex(int index);

    QRadioButton *button(int index) const;

signals:
    // After setItems: the buttons are new, so a window that orders its Tab
    // stops does it again.
    void itemsReplaced();

private:
    void placeTabStop();

    QStringList Items;
    QButtonGroup *Buttons;
    QScrollArea *Scroller;
    QWidget *Column;
    QVBoxLayout *ColumnLayout;
};
