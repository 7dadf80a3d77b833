/*
 * Wraps an editable combo box so that the text in the field decides which entry counts as
 * selected.
 */
#include "widgets/drop_down_list.h"

#include <QLineEdit>

DropDownList::DropDownList(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    // Typing must never grow the list: the entries are a fixed set of values.
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(16);
}

void DropDownList::setItems(const QStringList &items)
{
    // Clearing and refilling the list changes the field, so its text is saved here and put back at
    // the end.
    const QString shown = currentText();
    clear();
    addItems(items);
    setCurrentIndex(-1);
    setEditText(shown);
}

int DropDownList::itemIndex() const
{
    const QString shown = currentText().trimmed();
    if (shown.isEmpty())
        return -1;
    const int current = currentIndex();
    // Tried before the search so that, with duplicate entries, the chosen position wins over the
    // first match.
    if (current >= 0 && itemText(current) == shown)
        return current;
    return findText(shown, Qt::MatchFixedString | Qt::MatchCaseSensitive);
}

void DropDownList::setItemIndex(int index)
{
    if (index < 0 || index >= count()) {
        setCurrentIndex(-1);
        setEditText(QString());
        return;
    }
    setCurrentIndex(index);
    setEditText(itemText(index));
}

void DropDownList::setText(const QString &text)
{
    setEditText(text);
}
