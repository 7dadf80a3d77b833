/*
 * Builds monitor windows in a shown document area on a clock the test sets, feeds them bytes, and
 * reads their memo back as lines or laid-out rows.
 */
#include "monitor_fixture.h"

#include "monitor/monitor_window.h"
#include "widgets/flat_memo.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

namespace testsupport
{

MonitorFixture::MonitorFixture()
{
    startupPaths = std::make_unique<StartupPaths>(dir.filePath(QStringLiteral("kescomm")));
    area = std::make_unique<QMdiArea>();
    area->resize(1000, 700);
    area->show();
}

MonitorFixture::~MonitorFixture()
{
    area.reset();
    startupPaths.reset();
}

std::unique_ptr<MonitorWindow> MonitorFixture::makeMonitor()
{
    auto monitor = std::make_unique<MonitorWindow>(area.get());
    // Reads the fixture's clock at each call, so a test can move time later; the monitor must not
    // call it once the fixture is gone.
    monitor->Clock = [this] { return clock; };
    return monitor;
}

QStringList memoLines(MonitorWindow &monitor)
{
    monitor.FlushDisplay();
    QStringList lines;
    const QTextDocument *doc = monitor.Memo->document();
    // Even an empty document has one block, which would otherwise come back as one empty line.
    if (doc->isEmpty())
        return lines;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines;
}

int rowsByLayout(QPlainTextEdit *memo)
{
    QTextDocument *doc = memo->document();
    int rows = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // The length counts the block's separator, so an empty last block has 1: unwrapped
        // "a\nb\n" gives 2 rows, not 3.
        if (b == doc->lastBlock() && b.length() <= 1)
            break;
        doc->documentLayout()->blockBoundingRect(b); // lays the block out
        rows += b.layout()->lineCount();
    }
    return rows;
}

void feedBytewise(MonitorWindow &monitor, const QByteArray &bytes)
{
    for (const char c : bytes)
        monitor.AddReceivedData(QByteArray(1, c));
}

} // namespace testsupport
