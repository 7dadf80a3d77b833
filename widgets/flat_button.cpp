/*
 * Draws a flat coloured button, keeps buttons of one group exclusive and describes the button to
 * accessibility tools. A click reaches nextCheckState(), which decides whether the button goes
 * down, stays or comes up; the resulting toggled signal then raises its siblings. Accessibility
 * actions are turned into clicks and so take the same path. Painting reads the checked, pressed,
 * hover and focus states afresh each time.
 */
#include "widgets/flat_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace
{

// What a screen reader or UI automation sees of a flat button. Qt's own
// interface for buttons toggles a checkable button without clicking it,
// which would put Start down without starting anything; here pressing and
// toggling are a click, with the handlers a mouse click runs.
class FlatButtonAccessible : public QAccessibleWidget
{
public:
    explicit FlatButtonAccessible(FlatButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            // A name set explicitly wins; otherwise the caption serves without its shortcut mark,
            // so "&Start" is read as "Start".
            QString name = QAccessibleWidget::text(t);
            if (name.isEmpty())
                name = button()->text().remove(QLatin1Char('&'));
            return name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (button()->isEnabled()) {
            names << pressAction();
            if (button()->isCheckable())
                names << toggleAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        // Both actions are handled entirely here. For a disabled button the request is dropped and
        // does not fall through to Qt's own handling.
        if (action == pressAction() || action == toggleAction()) {
            if (button()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    FlatButton *button() const { return static_cast<FlatButton *>(widget()); }
};

// Qt asks with the class name of the object and then of its base classes, so classes derived from
// FlatButton match too. The name check is what makes the cast valid; returning null lets Qt try
// its other factories.
QAccessibleInterface *flatButtonAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("FlatButton") && object && object->isWidgetType())
        return new FlatButtonAccessible(static_cast<FlatButton *>(object));
    return nullptr;
}

} // namespace

FlatButton::FlatButton(const QString &caption, QWidget *parent)
    : QAbstractButton(parent), face_(0xEF, 0xE9, 0xE0), underMouse_(face_.lighter(110)),
      down_(face_.darker(130))
{
    // The initialiser of a static local runs once, so the first button installs the factory for
    // the whole program and later ones skip it.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(flatButtonAccessible);
        return true;
    }();
    (void)accessibleInstalled;
    setText(caption);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(13);
    setFont(f);
    // Whatever way a button goes down (click, keyboard, program), the
    // others of its group come up.
    connect(this, &QAbstractButton::toggled, this, [this](bool down) {
        // Raising a sibling makes it emit toggled(false), which this test ignores, so the signals
        // do not chase each other round the group.
        if (down)
            raiseGroupSiblings();
    });
}

void FlatButton::setColors(const QColor &face, const QColor &underMouse, const QColor &down)
{
    face_ = face;
    underMouse_ = underMouse;
    down_ = down;
    update();
}

void FlatButton::setGroupIndex(int index)
{
    groupIndex_ = index;
    setCheckable(index != 0);
    // A button that is already down and moves to another group emits no toggled signal, so its new
    // siblings are raised here.
    if (index != 0 && isChecked())
        raiseGroupSiblings();
}

QSize FlatButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // Leaves 8 pixels on the left and right of the caption and 6 above and below.
    return QSize(fm.horizontalAdvance(text()) + 16, fm.height() + 12);
}

// Replaces Qt's plain toggle. Qt calls it before emitting clicked(), so click handlers already see
// the new state.
void FlatButton::nextCheckState()
{
    if (groupIndex_ == 0)
        return;
    if (isChecked()) {
        if (allowAllUp_)
            setChecked(false);
        return;
    }
    setChecked(true);
}

void FlatButton::raiseGroupSiblings()
{
    if (groupIndex_ == 0 || !parentWidget())
        return;
    // A group is the parent plus the index: buttons with the same index inside a nested container
    // are not touched.
    const auto siblings = parentWidget()->findChildren<FlatButton *>(Qt::FindDirectChildrenOnly);
    for (FlatButton *other : siblings) {
        if (other != this && other->groupIndex_ == groupIndex_ && other->isChecked())
            other->setChecked(false);
    }
}

void FlatButton::enterEvent(QEnterEvent *event)
{
    underMouseNow_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FlatButton::leaveEvent(QEvent *event)
{
    underMouseNow_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void FlatButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor fill = face_;
    // Down takes precedence over hover, so a button held down under the mouse shows the down
    // colour.
    if (isChecked() || isDown())
        fill = down_;
    else if (underMouseNow_ && isEnabled())
        fill = underMouse_;
    p.fillRect(rect(), fill);

    // Disabled captions are grey: darker(140) divides the brightness by 1.4, taking 255 to about
    // 182.
    p.setPen(isEnabled() ? QColor(Qt::white) : QColor(Qt::white).darker(140));
    p.setFont(font());
    // A pressed face shifts its caption by a pixel, as flat buttons do, so
    // the press is felt even where the colours are close.
    const QRect textRect = (isChecked() || isDown()) ? rect().translated(1, 1) : rect();
    p.drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, text());

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(3, 3, -3, -3);
        // Tells the style what lies behind the focus frame, so it can pick a line colour that
        // shows on the current fill.
        focus.backgroundColor = fill;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}
