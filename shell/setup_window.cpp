#include "shell/setup_window.h"

#include "ui/command_guard.h"
#include "widgets/drop_down_list.h"
#include "widgets/radio_group.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include <algorithm>

namespace
{

// The positions are the serial port's enumeration values, so these lists
// must keep the port's order; the data bits list leaves out the first value,
// 4, which a Linux tty cannot do, so its positions are one less (see
// PortSettings). The rates after 256000 came later and are numbered after
// the design's list, so that a stored BAUDRATE keeps its rate.
const QStringList BaudRates = {"110",    "300",   "600",    "1200",   "2400",  "4800",
                               "9600",   "14400", "19200",  "38400",  "56000", "128000",
                               "256000", "57600", "115200", "230400", "460800"};
const QStringList Parities = {"None", "Odd", "Even", "Mark", "Space"};
const QStringList DataBitCounts = {"5", "6", "7", "8"};
const QStringList StopBitCounts = {"1", "1.5", "2"};
const QString SoftHandShakingCaption = QStringLiteral("Software handshaking (XON/XOFF)");

RadioGroup *radioGroup(QWidget *parent, const char *name, const QString &caption, QRect bounds)
{
    auto *group = new RadioGroup(caption, parent);
    group->setObjectName(QLatin1String(name));
    group->setGeometry(bounds);
    return group;
}

} // namespace

SetupWindow::SetupWindow(QWidget *owner)
    : QWidget(owner,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("CommsSetup"));
    setWindowTitle(QStringLiteral("First Comms Setup"));
    // A tool window of fixed size that leaves the rest of the program usable.
    setFixedSize(421, 288);
    setWindowModality(Qt::NonModal);
    // A tool window takes the main window's font like the rest of the program.
    setAttribute(Qt::WA_WindowPropagation);

    ComPorts = radioGroup(this, "ComPorts", QStringLiteral("First Com Port"), {16, 8, 135, 137});
    OtherComPorts =
        radioGroup(this, "OtherComPorts", QStringLiteral("Second Com Port"), {152, 8, 135, 137});

    BaudRateBox = new QGroupBox(QStringLiteral("&Baud Rate"), this);
    BaudRateBox->setObjectName(QStringLiteral("GroupBox1"));
    BaudRateBox->setGeometry(288, 8, 121, 137);
    BaudRate = new DropDownList(BaudRateBox);
    BaudRate->setObjectName(QStringLiteral("BaudRate"));
    BaudRate->setGeometry(5, 16, 113, 21);
    BaudRate->setItems(BaudRates);
    BaudRate->setText(QStringLiteral("BaudRate"));

    Parity = radioGroup(this, "Parity", QStringLiteral("&Parity"), {16, 144, 81, 137});
    Parity->setItems(Parities);
    DataBits = radioGroup(this, "DataBits", QStringLiteral("&Data Bits"), {96, 144, 81, 137});
    DataBits->setItems(DataBitCounts);
    StopBits = radioGroup(this, "StopBits", QStringLiteral("&Stop Bits"), {176, 144, 81, 137});
    StopBits->setItems(StopBitCounts);

    HandShaking = new QCheckBox(QStringLiteral("Hardware handshaking"), this);
    HandShaking->setObjectName(QStringLiteral("HandShaking"));
    HandShaking->setGeometry(264, 176, 145, 17);
    // XON/XOFF, as most controls pace a drip feed, in the free space under
    // the hardware option; its caption takes two lines where one is too
    // narrow.
    SoftHandShaking = new QCheckBox(SoftHandShakingCaption, this);
    SoftHandShaking->setObjectName(QStringLiteral("SoftHandShaking"));
    SoftHandShaking->setAccessibleName(SoftHandShakingCaption);
    SoftHandShaking->setGeometry(264, 197, 145, 34);
    fitCheckBoxes();

    // Ok and Cancel in the order most desktops put them, Cancel at the
    // corner where "&Ok" was designed.
    OkButton = new QPushButton(QStringLiteral("&Ok"), this);
    OkButton->setObjectName(QStringLiteral("Button1"));
    OkButton->setGeometry(258, 254, 75, 25);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(338, 254, 75, 25);
    auto *escape = new QAction(this);
    escape->setObjectName(QStringLiteral("CancelKey"));
    escape->setShortcut(Qt::Key_Escape);
    escape->setShortcutContext(Qt::WindowShortcut);
    connect(escape, &QAction::triggered, CancelButton, &QPushButton::click);
    addAction(escape);

    // The port groups get their buttons only when the main window lists
    // the ports, after everything else here exists; new widgets join the
    // end of the Tab chain, so the order is made again each time.
    for (RadioGroup *group : {ComPorts, OtherComPorts, Parity, DataBits, StopBits})
        connect(group, &RadioGroup::itemsReplaced, this, &SetupWindow::orderTabStops);
    orderTabStops();

    hide();
}

void SetupWindow::fitCheckBoxes()
{
    // The designed width was made for a narrower font; where the caption
    // does not fit, the box grows towards the window's edge rather than
    // cutting its text.
    for (QCheckBox *box : {HandShaking}) {
        const int room = width() - box->x() - 2;
        box->resize(std::max(145, std::min(box->sizeHint().width(), room)), box->height());
    }
    // The second box breaks its caption at the last blank that lets the
    // first line fit; its accessible name keeps the one-line caption.
    const int room = width() - SoftHandShaking->x() - 2;
    SoftHandShaking->setText(SoftHandShakingCaption);
    const int oneLine = SoftHandShaking->sizeHint().width();
    if (oneLine > room) {
        const QFontMetrics metrics = SoftHandShaking->fontMetrics();
        const int indicator = oneLine - metrics.horizontalAdvance(SoftHandShakingCaption);
        auto fits = [&](qsizetype cut) {
            return indicator + metrics.horizontalAdvance(SoftHandShakingCaption.left(cut)) <= room;
        };
        qsizetype cut = SoftHandShakingCaption.size();
        do
            cut = SoftHandShakingCaption.lastIndexOf(QLatin1Char(' '), cut - 1);
        while (cut > 0 && !fits(cut));
        if (cut > 0) {
            QString twoLines = SoftHandShakingCaption;
            twoLines[cut] = QLatin1Char('\n');
            SoftHandShaking->setText(twoLines);
        }
    }
    const QSize wanted = SoftHandShaking->sizeHint();
    // Never into the "&Ok" button's row.
    SoftHandShaking->resize(std::max(145, std::min(wanted.width(), room)),
                            std::clamp(wanted.height(), 17, 254 - SoftHandShaking->y()));
}

void SetupWindow::orderTabStops()
{
    // Reading order: the port lists, the line settings left to right and
    // top to bottom, then the buttons that end the window.
    QList<QWidget *> chain;
    auto addGroup = [&chain](RadioGroup *group) {
        for (int i = 0; i < group->count(); ++i)
            chain << group->button(i);
    };
    addGroup(ComPorts);
    addGroup(OtherComPorts);
    chain << BaudRate;
    addGroup(Parity);
    addGroup(DataBits);
    addGroup(StopBits);
    chain << HandShaking << SoftHandShaking << OkButton << CancelButton;
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    TabStops = chain;
}

void SetupWindow::restoreShownChoices()
{
    ComPorts->setItemIndex(ShownChoices.port);
    OtherComPorts->setItemIndex(ShownChoices.second);
    BaudRate->setItemIndex(ShownChoices.baud);
    Parity->setItemIndex(ShownChoices.parity);
    DataBits->setItemIndex(ShownChoices.dataBits);
    StopBits->setItemIndex(ShownChoices.stopBits);
    HandShaking->setChecked(ShownChoices.handShaking);
    SoftHandShaking->setChecked(ShownChoices.softHandShaking);
}

void SetupWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && SoftHandShaking)
        fitCheckBoxes();
}

void SetupWindow::showOver(const QWidget *owner)
{
    // The chain is in order, but a window given no focus starts wherever
    // its creation put the first stop: the port list comes first.
    if (!focusWidget()) {
        for (QWidget *stop : TabStops) {
            if (stop->focusPolicy() & Qt::TabFocus) {
                stop->setFocus(Qt::ActiveWindowFocusReason);
                break;
            }
        }
    }
    if (!Placed) {
        // Left to the window system, a tool window lands in a screen corner,
        // often over the main window's status panel.
        QRect frame = frameGeometry();
        frame.moveCenter(owner->frameGeometry().center());
        move(frame.topLeft());
        Placed = true;
    }
    show();
    raise();
    activateWindow();
}

void SetupWindow::showEvent(QShowEvent *event)
{
    // Each time it becomes visible, however it was shown; shown again while
    // open, it keeps what Cancel goes back to.
    if (!event->spontaneous()) {
        ShownChoices = {ComPorts->itemIndex(),    OtherComPorts->itemIndex(),
                        BaudRate->itemIndex(),    Parity->itemIndex(),
                        DataBits->itemIndex(),    StopBits->itemIndex(),
                        HandShaking->isChecked(), SoftHandShaking->isChecked()};
    }
    QWidget::showEvent(event);
}

void SetupWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    hide();
    if (OnClose)
        CommandGuard::run([this] { OnClose(this); });
}
