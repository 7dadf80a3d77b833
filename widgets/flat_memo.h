#pragma once
// The flat multi-line text box of the monitor windows: a plain text area
// with a one-pixel border whose background turns white while it has the
// focus or the mouse is over it. Lines wrap at the widget's width; only a
// vertical scroll bar is shown.
//
// Whoever keeps count of the rows it shows needs to know when wrapping
// changes: layoutChanged() is emitted when the width available to text or
// the font changes.
#include <QColor>
#include <QPlainTextEdit>

class FlatMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit FlatMemo(QWidget *parent = nullptr);

    void setColors(const QColor &idle, const QColor &active, const QColor &text,
                   const QColor &border);
    QColor backgroundColor() const { return palette().color(QPalette::Base); }
    // True while the background shows the active colour.
    bool isHighlighted() const { return highlighted_; }

    // Width in pixels that one row of text may take, as the text layout
    // uses it when it wraps.
    qreal textRowWidth() const;

signals:
    void layoutChanged();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateBackground();

    QColor idle_;
    QColor active_;
    bool underMouse_ = false;
    bool focused_ = false;
    bool highlighted_ = false;
    int lastViewportWidth_ = -1;
};
