/*
 * Starts the program with a single pty as its port, opens editors in it, and drives scripted steps
 * from a timer. The constructor redirects the system port folders before SetUp() writes the
 * settings and starts the program, so the port list is settled by then. programText() and
 * wireForm() belong together: one makes the editor's text, the other the bytes expected on the
 * line for it.
 */
#include "transfer_fixture.h"

#include "devices/serial_port_list.h"
#include "editor/editor_window.h"
#include "serial/serial_port.h"
#include "shell/main_window.h"
#include "support/named.h"
#include "support/temp_dir.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace testsupport
{

TransferFixture::TransferFixture()
{
    // No system ports: the pty is port 0.
    SerialPortList::setSystemFolders(dir.filePath(QStringLiteral("no-sys")),
                                     dir.filePath(QStringLiteral("no-dev")));
}

void TransferFixture::SetUp()
{
    writeSettings("[SERIAL PORTS]\nmachine=" + pty.portName().toLocal8Bit() + "\n");
    start();
}

EditorWindow *TransferFixture::newEditor(const QByteArray &text, const QString &caption)
{
    EditorWindow *editor = mainForm()->documents().CreateMDIChild(caption);
    editor->SetText(text);
    return editor;
}

EditorWindow *TransferFixture::loadedEditor(const QByteArray &crText)
{
    const QString name = dir.filePath(QStringLiteral("program.fnc"));
    // The file name is fixed, so a second call in the same test overwrites the file behind the
    // first editor.
    writeFile(name, crText);
    return mainForm()->documents().CreateMDIChild(name);
}

SerialPort *TransferFixture::transferPort() const
{
    return mainForm()->findChild<SerialPort *>(QStringLiteral("TransferPort"));
}

QList<EditorWindow *> TransferFixture::editors() const
{
    QList<EditorWindow *> found;
    for (QMdiSubWindow *child :
         named<QMdiArea>(mainForm(), "ClientArea")->subWindowList(QMdiArea::CreationOrder)) {
        if (auto *editor = qobject_cast<EditorWindow *>(child))
            found << editor;
    }
    return found;
}

QString TransferFixture::panel(const char *name) const
{
    auto *label = mainForm()->findChild<QLabel *>(QLatin1String(name));
    // The placeholder turns a missing panel into a failed text comparison instead of a null
    // pointer access.
    return label ? label->text() : QStringLiteral("<no panel>");
}

Steps::Steps()
{
    timer_.setInterval(1);
    // Ticks come only while an event loop runs, so steps added right after construction are in
    // place before the first one.
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
}

void Steps::when(std::function<bool()> condition, std::function<void()> action)
{
    steps_.push_back({std::move(condition), std::move(action)});
}

void Steps::tick()
{
    if (everyTick)
        everyTick();
    // At most one step starts per tick, and a later condition is not looked at until the earlier
    // steps have started.
    if (next_ < steps_.size() && steps_[next_].condition()) {
        // Counted first: the action may run a nested loop that ticks again.
        Step &step = steps_[next_++];
        step.action();
    }
}

QByteArray programText(int lines)
{
    QByteArray text;
    // The longest line, with an X value such as 99.999, is 32 characters plus its CR, so 34 each
    // is enough for six-digit line numbers.
    text.reserve(qsizetype(lines) * 34);
    for (int i = 0; i < lines; ++i) {
        if (i)
            text += '\r';
        text += 'N' + QByteArray::number(i).rightJustified(6, '0') + " G01 X" +
                QByteArray::number((i * 37) % 100000 / 1000.0, 'f', 3) + " Y-" +
                QByteArray::number((i * 91) % 10000 / 1000.0, 'f', 3) + " F800";
    }
    return text;
}

QByteArray wireForm(const QByteArray &crText)
{
    QByteArray wire = crText;
    // The text should come without a final CR: "A\rB" becomes "A\r\nB\r\n", while "A\r" would gain
    // an empty line at the end.
    wire.replace("\r", "\r\n");
    return wire + "\r\n";
}

} // namespace testsupport
