#include "widgets/radio_group.h"

#include "os/app_error.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

RadioGroup::RadioGroup(const QString &caption, QWidget *parent)
    : QGroupBox(caption, parent), Buttons(new QButtonGroup(this)), Scroller(new QScrollArea(this)),
      Column(new QWidget), ColumnLayout(new QVBoxLayout(Column))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 2, 2, 2);
    outer->setSpacing(0);
    Scroller->setObjectName(QStringLiteral("Scroller"));
    Scroller->setFrameShape(QFrame::NoFrame);
    Scroller->setWidgetResizable(true);
    // A long listed path scrolls sideways rather than being cut.
    Scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Scroller->setBackgroundRole(QPalette::Window);
    // A scroll area takes focus by default; here it would be a Tab stop
    // that shows nothing.
    Scroller->setFocusPolicy(Qt::NoFocus);
    Column->setObjectName(QStringLiteral("Column"));
    ColumnLayout->setContentsMargins(2, 0, 0, 0);
    ColumnLayout->setSpacing(2);
    ColumnLayout->addStretch(1);
    Scroller->setWidget(Column);
    outer->addWidget(Scroller);

    Buttons->setExclusive(true);
    connect(Buttons, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            placeTabStop();
    });
}

void RadioGroup::placeTabStop()
{
    // Qt moves the Tab stop to a button as it takes focus, but a choice
    // made by the program (loading the settings) leaves it on the first.
    const QList<QAbstractButton *> buttons = Buttons->buttons();
    if (buttons.isEmpty())
        return;
    QAbstractButton *stop = Buttons->checkedButton();
    if (!stop)
        stop = buttons.front();
    for (QAbstractButton *b : buttons) {
        if (b)
            b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

void RadioGroup::setItems(const QStringList &items, const QStringList &toolTips)
{
    for (QAbstractButton *old : Buttons->buttons()) {
        Buttons->removeButton(old);
        delete old;
    }
    Items = items;
    for (int i = 0; i < count(); ++i) {
        auto *radio = new QRadioButton(Items.at(i), Column);
        radio->setObjectName(QStringLiteral("Item%1").arg(i));
        if (i < toolTips.size() && !toolTips.at(i).isEmpty())
            radio->setToolTip(toolTips.at(i));
        Buttons->addButton(radio, i);
        // Before the trailing stretch, so entries stay packed at the top.
        ColumnLayout->insertWidget(i, radio);
    }
    placeTabStop();
    emit itemsReplaced();
}

QString RadioGroup::item(int index) const
{
    if (index < 0 || index >= count())
        throw AppError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return Items.at(index);
}

int RadioGroup::itemIndex() const
{
    // checkedId() gives -1 when no button is checked, which item() then rejects.
    return Buttons->checkedId();
}

void RadioGroup::setItemIndex(int index)
{
    if (index >= count())
        index = count() - 1;
    if (index < 0) {
        // An exclusive group refuses to uncheck its last checked button.
        if (QAbstractButton *checked = Buttons->checkedButton()) {
            Buttons->setExclusive(false);
            checked->setChecked(false);
            Buttons->setExclusive(true);
        }
        placeTabStop();
        return;
    }
    QAbstractButton *target = Buttons->button(index);
    target->setChecked(true);
    Scroller->ensureWidgetVisible(target, 0, 0);
}

QRadioButton *RadioGroup::button(int index) const
{
    return qobject_cast<QRadioButton *>(Buttons->button(index));
}
