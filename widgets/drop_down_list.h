#pragma once
// A drop-down list with a text field, holding one choice by position. Given
// an index outside its entries it shows no selection (the field is cleared)
// and its index reads -1. The index always follows what the field shows: a
// text the user types selects the entry it names exactly, any other text
// reads as no selection, so what is used is never different from what is
// seen.
#include <QComboBox>
#include <QStringList>

class DropDownList : public QComboBox
{
    Q_OBJECT
public:
    explicit DropDownList(QWidget *parent = nullptr);

    void setItems(const QStringList &items);
    int count() const { return QComboBox::count(); }

    int itemIndex() const;
    void setItemIndex(int index);

    // The field's text (which may be a caption such as "BaudRate" until the
    // first selection).
    QString text() const { return currentText(); }
    void setText(const QString &text);
};
