#include "monitor/monitor_window.h"

#include "monitor/display_batch.h"
#include "os/clock_grid.h"
#include "settings/startup_paths.h"
#include "settings/window_names.h"
#include "settings/window_placement.h"
#include "ui/command_guard.h"
#include "widgets/activity_animation.h"
#include "widgets/flat_button.h"
#include "widgets/flat_memo.h"
#include "widgets/flat_panel.h"
#include "widgets/title_strip.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QVBoxLayout>

#include <exception>

namespace
{

const QColor stripColor(0x4D, 0x4D, 0x39);
const QColor stripTextColor(0xA2, 0x9A, 0x82);
const QColor barColor(0xEF, 0xE9, 0xE0);
const QColor memoColor(0xD7, 0xD7, 0xC8);
const QColor memoBorderColor(0xA0, 0x95, 0x83);
const QColor memoTextColor(0x4D, 0x4D, 0x39);
const QColor toggleColor(0xCF, 0xB6, 0x4E);
const QColor toggleDownColor(0x37, 0x59, 0x38);

const QString notLogging = QStringLiteral("Not Logging");

// Lines and counters reach the screen at most once per line of the
// monitor's grid (kMonitorShowGridMs, os/clock_grid.h); a relay port's reader
// hands the bytes over just before each line of it. Each showing costs an
// insert, a layout and a repaint of the box whatever it carries, which at
// line rate in both directions was most of what the two monitors cost.
// Under a flood (the box emptied, or this many lines at a time) they show
// on the flood grid until it is over.
constexpr int floodLines = 100;

QFont pixelFont(const QString &family, int pixels)
{
    QFont f(family);
    f.setPixelSize(pixels);
    return f;
}

FlatButton *makeButton(QWidget *bar, const char *name, const QString &caption, int x)
{
    auto *b = new FlatButton(caption, bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, 6, 66, 30);
    b->setFont(pixelFont(QStringLiteral("Arial"), 13));
    return b;
}

} // namespace

class MonitorWindow::LineDrawer final : public MonitorLineOutput
{
public:
    explicit LineDrawer(MonitorWindow &window) : w_(window) {}

    int metrics() override { return w_.display_->metrics(); }
    qreal advance(QStringView text) override { return w_.display_->advance(text); }
    void showLine(const QString &line, qreal width, int metrics) override
    {
        w_.display_->appendLine(line, width, metrics);
    }
    void showBytes(const ByteRenderer &renderer, const QString &stamp, const std::uint8_t *bytes,
                   std::size_t count, qreal width, qsizetype length, int metrics) override
    {
        w_.display_->appendRenderedLine(renderer, stamp, bytes, count, width, length, metrics);
    }
    void extendShown(const QString &text) override
    {
        w_.display_->extendLastLine(text);
        w_.keepRowLimit();
        w_.scheduleRefresh();
    }
    void log(const QString &line) override { w_.LogLines.append(line); }
    void lineDone() override
    {
        w_.keepRowLimit();
        // The counters text is made when it is shown; the count of lines
        // received is kept as it was at the last line, since Stop sets it
        // back and the text does not follow that.
        w_.linesReceived_ = w_.lines_.receivedCount();
        w_.scheduleRefresh();
    }

private:
    MonitorWindow &w_;
};

MonitorWindow::MonitorWindow(QMdiArea *clientArea) : drawer_(std::make_unique<LineDrawer>(*this))
{
    setObjectName(uniqueWindowName(QStringLiteral("Ruduvov1")));
    // An empty caption on a frame without system menu or boxes: the window
    // cannot be closed by the user, only moved and sized.
    const Qt::WindowFlags flags = Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    setWindowFlags(flags);
    setSystemMenu(nullptr);
    setWindowTitle(QString());
    setAttribute(Qt::WA_DeleteOnClose, false);

    buildControls();
    resize(452, 321);

    refresh_.setSingleShot(true);
    refresh_.setTimerType(Qt::PreciseTimer);
    refreshSpacing_ = kMonitorShowGridMs;
    connect(&refresh_, &QTimer::timeout, this, &MonitorWindow::FlushDisplay);

    if (clientArea)
        clientArea->addSubWindow(this, flags);

    Placement = new WindowPlacement(this);
    FormCreate();
    Placement->Loaded();
    show();
}

MonitorWindow::~MonitorWindow()
{
    FormDestroy();
    // The placement is written while the window is still whole.
    delete Placement;
    Placement = nullptr;
}

void MonitorWindow::buildControls()
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("Body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    TitleBar = new TitleStrip(body);
    TitleBar->setObjectName(QStringLiteral("TitleBar"));
    TitleBar->setFixedHeight(17);
    TitleBar->setFont(pixelFont(QStringLiteral("Arial Black"), 13));
    TitleBar->setColors(stripColor, stripTextColor);
    TitleBar->setMovedWindow(this);
    // The owner names the monitor and its port.
    TitleBar->setText(QStringLiteral("Monitor"));
    column->addWidget(TitleBar);

    ButtonBar = new FlatPanel(body);
    ButtonBar->setObjectName(QStringLiteral("FlatPanel1"));
    ButtonBar->setFixedHeight(41);
    ButtonBar->setColor(barColor);
    auto *barRow = new QHBoxLayout(ButtonBar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(0);
    // The buttons sit at their designed places; the animation keeps to the
    // bar's right end whatever the window's width.
    auto *buttons = new QWidget(ButtonBar);
    buttons->setObjectName(QStringLiteral("Buttons"));
    buttons->setFixedSize(225 + 66 + 6, 41);
    StartButton = makeButton(buttons, "FlatSpeedButton1", QStringLiteral("Start"), 6);
    StartButton->setColors(QColor(0xB1, 0xCA, 0x93), QColor(0x50, 0x81, 0x51),
                           QColor(0x37, 0x59, 0x38));
    StartButton->setGroupIndex(1);
    StopButton = makeButton(buttons, "FlatSpeedButton2", QStringLiteral("Stop"), 78);
    StopButton->setColors(QColor(0xB6, 0x63, 0x69), QColor(0xB0, 0x58, 0x5F),
                          QColor(0x94, 0x27, 0x30));
    StopButton->setGroupIndex(1);
    StopButton->setChecked(true);
    SaveButt = makeButton(buttons, "SaveButt", QStringLiteral("Save Log"), 151);
    SaveButt->setColors(toggleColor, toggleColor.lighter(112), toggleDownColor);
    SaveButt->setGroupIndex(2);
    SaveButt->setAllowAllUp(true);
    PauseButt = makeButton(buttons, "PauseButt", QStringLiteral("Pause"), 225);
    PauseButt->setColors(toggleColor, toggleColor.lighter(112), toggleDownColor);
    PauseButt->setGroupIndex(3);
    PauseButt->setAllowAllUp(true);
    barRow->addWidget(buttons);
    barRow->addStretch(1);
    Activity = new ActivityAnimation(ButtonBar);
    Activity->setObjectName(QStringLiteral("Animate1"));
    Activity->setFixedSize(48, 41);
    barRow->addWidget(Activity);
    column->addWidget(ButtonBar);

    Memo = new FlatMemo(body);
    Memo->setObjectName(QStringLiteral("Memo"));
    // Traffic is Latin-1 renderings of bytes: nothing in it needs the
    // shaping engine, which was most of the cost of laying out and
    // painting the lines a busy relay brings (the glyphs and their
    // advances come straight from the font instead; kerning stays).
    QFont memoFont = pixelFont(QStringLiteral("Arial"), 11);
    memoFont.setStyleStrategy(QFont::PreferNoShaping);
    Memo->setFont(memoFont);
    Memo->setColors(memoColor, Qt::white, memoTextColor, memoBorderColor);
    column->addWidget(Memo, 1);

    Counter = new FlatPanel(body);
    Counter->setObjectName(QStringLiteral("Counter"));
    Counter->setFixedHeight(30);
    Counter->setColor(barColor);
    auto *rows = new QVBoxLayout(Counter);
    rows->setContentsMargins(4, 0, 4, 1);
    rows->setSpacing(0);
    rows->addStretch(1);
    Lines = new QLabel(Counter);
    Lines->setObjectName(QStringLiteral("Lines"));
    SavingTo = new QLabel(notLogging, Counter);
    SavingTo->setObjectName(QStringLiteral("SavingTo"));
    for (QLabel *label : {Lines, SavingTo}) {
        label->setFont(pixelFont(QStringLiteral("Arial"), 11));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        rows->addWidget(label);
    }
    column->addWidget(Counter);

    setWidget(body);

    display_ = new DisplayBatch(Memo);

    connect(StartButton, &QAbstractButton::clicked, this, &MonitorWindow::StartClick);
    connect(StopButton, &QAbstractButton::clicked, this, &MonitorWindow::StopClick);
    connect(SaveButt, &QAbstractButton::clicked, this, &MonitorWindow::SaveButtClick);
}

void MonitorWindow::FormCreate()
{
    SaveDialog.title = QStringLiteral("Save Log of Monitor");
    SaveDialog.filter = QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
    SaveDialog.defaultSuffix = QStringLiteral("txt");
    SaveDialog.initialDir = GetAppDir();
    SaveDialog.confirmOverwrite = false;
    LogFileName.clear();
    lines_.resetCount();
    InitControlNames();
    // The spool fails in the middle of a received block; the box waits for
    // the event loop, so the relay's handler returns first and the data
    // flows on while the box is open.
    LogLines.OnSpoolFailed = [this](const QString &message, const QString &detail) {
        QTimer::singleShot(0, this, [message, detail] {
            dialogs().error(CommandGuard::boxText(message), detail);
        });
    };
}

void MonitorWindow::FormDestroy()
{
    CommandGuard::run([this] {
        if (!LogFileName.isEmpty())
            SaveLog();
    });
}

void MonitorWindow::InitControlNames()
{
    static const char *const names[28] = {"NULL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK",
                                          "BEL",  "BS",  "HT",  "LF",  "VT",  "FF",  "CR",
                                          "SO",   "SI",  "DLE", "DC1", "DC2", "DC3", "DC4",
                                          "NAK",  "SYN", "ETB", "CAN", "EM",  "SUB", "ESC"};
    for (int i = 0; i < 28; ++i)
        ControlNames[i] = QString::fromLatin1(names[i]);
    lines_.setControlNames(ControlNames);
}

void MonitorWindow::AddReceivedData(const QByteArray &block)
{
    // Lines end at their bytes, whatever the blocks they came in.
    AddReceivedBytes(reinterpret_cast<const std::uint8_t *>(block.constData()),
                     std::size_t(block.size()));
}

void MonitorWindow::AddReceivedBytes(const std::uint8_t *bytes, std::size_t count)
{
    MonitorLineAssembler::Block block;
    block.paused = PauseButt->isChecked();
    block.logging = !LogFileName.isEmpty();
    block.clock = &Clock;
    lines_.add(bytes, count, block, *drawer_);
}

void MonitorWindow::keepRowLimit()
{
    if (display_->rowCount() > MaxMemoLines)
        display_->clear();
}

void MonitorWindow::scheduleRefresh()
{
    // The refresh runs from the first line after a showing until the next
    // showing, which is what clears the flag.
    if (linesPending_)
        return;
    linesPending_ = true;
    if (refresh_.isActive())
        return;
    // On a grid of the spacing, shared by every monitor: the two monitors of
    // a busy relay show their lines at the same moment, and the window
    // system gets one repaint for both instead of one each. A line still
    // waits no longer than the spacing.
    refresh_.start(msToNextGridLine(refreshSpacing_));
}

void MonitorWindow::FlushDisplay()
{
    refresh_.stop();
    const DisplayBatch::Flushed done = display_->flush();
    const bool flood = done.emptied || done.lines >= floodLines;
    refreshSpacing_ = flood ? kMonitorFloodGridMs : kMonitorShowGridMs;
    if (linesPending_) {
        // The log only grows (Stop leaves it), so its count is read now.
        const int logged = LogLines.count() + (lines_.logHeld() ? 1 : 0);
        Lines->setText(QStringLiteral("Logged -> ") + QString::number(logged) +
                       QStringLiteral(" lines.  Received ->") + QString::number(linesReceived_));
        linesPending_ = false;
    }
}

bool MonitorWindow::DisplayPending() const
{
    return linesPending_ || display_->pending();
}

void MonitorWindow::SetTextSize(int points)
{
    if (points <= 0)
        return;
    QFont f = Memo->font();
    f.setPointSize(points);
    Memo->setFont(f);
}

void MonitorWindow::ShowStopped()
{
    StopButton->setChecked(true);
    Activity->stop();
}

void MonitorWindow::StartClick()
{
    CommandGuard::run([this] {
        if (OnStart)
            OnStart(this);
        Activity->play();
    });
}

void MonitorWindow::StopClick()
{
    CommandGuard::run([this] {
        lines_.resetCount();
        // The port is stopped even when the log cannot be written.
        const std::exception_ptr failure = EndLogging();
        showSavingTo();
        if (OnStop)
            OnStop(this);
        Activity->stop();
        if (failure)
            std::rethrow_exception(failure);
    });
}

std::exception_ptr MonitorWindow::EndLogging()
{
    if (LogFileName.isEmpty())
        return {};
    try {
        SaveLog();
        LogFileName.clear();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

void MonitorWindow::SaveButtClick()
{
    CommandGuard::run([this] {
        std::exception_ptr failure;
        if (SaveButt->isChecked()) {
            // Two monitors ask for their logs alike: the dialog says whose.
            SaveDialog.title = QStringLiteral("Save Log of ") + TitleBar->text();
            SaveDialog.fileName = LogFileName.isEmpty() ? SaveDialog.fileName : LogFileName;
            if (const auto chosen = dialogs().saveFileName(SaveDialog)) {
                LogFileName = QFileInfo(*chosen).absoluteFilePath();
                SaveDialog.fileName = LogFileName;
            }
        } else {
            failure = EndLogging();
        }
        showSavingTo();
        if (failure)
            std::rethrow_exception(failure);
    });
}

void MonitorWindow::showSavingTo()
{
    SavingTo->setText(LogFileName.isEmpty() ? notLogging
                                            : QStringLiteral("Logging to file : ") + LogFileName);
}

void MonitorWindow::SaveLog()
{
    // A line whose CR ended the last block is complete: it goes with the log.
    lines_.releaseHeldLog(*drawer_);
    LogLines.saveTo(LogFileName);
}

void MonitorWindow::closeEvent(QCloseEvent *event)
{
    // The monitors live as long as the main window; a close request (Close
    // All, a keyboard shortcut) leaves them open.
    event->ignore();
}
