#include "dnc/audit_reader.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr qint64 kBlock = 64 * 1024;

bool matches(const QJsonObject &o, const AuditQuery &q)
{
    if (o.value(QStringLiteral("machine")).toString() != q.machine)
        return false;
    if (!q.event.isEmpty() && o.value(QStringLiteral("event")).toString() != q.event)
        return false;
    if (!q.text.isEmpty()) {
        const auto has = [&](const char *key) {
            return o.value(QLatin1String(key)).toString().contains(q.text, Qt::CaseInsensitive);
        };
        if (!has("file") && !has("result") && !has("detail"))
            return false;
    }
    return true;
}

} // namespace

AuditReader::AuditReader(QString path) : path_(std::move(path)) {}

AuditPage AuditReader::read(const AuditQuery &q) const
{
    AuditPage page;
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        page.ok = errno == ENOENT;
        return page;
    }
    struct stat st {
    };
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        page.ok = false;
        return page;
    }
    // A line is the machine's only if it says so; the compact JSON of the
    // log spells the name as JSON does, so the test is done on the bytes
    // before a line is parsed at all.
    const QByteArray nameJson = QJsonDocument(QJsonArray{q.machine}).toJson(QJsonDocument::Compact);
    const QByteArray marker = "\"machine\":" + nameJson.mid(1, nameJson.size() - 2);

    qint64 end = std::min<qint64>(q.before.value_or(st.st_size), st.st_size);
    QByteArray tail; // bytes after `end` up to the next line's start, carried over
    qint64 scanned = 0;
    bool done = false;
    while (!done) {
        if (end <= 0 && tail.isEmpty())
            break;
        if (scanned >= kMaxScan) {
            // The cursor is a line's start: the carried part belongs to
            // a line not looked at yet.
            page.next = end + tail.size();
            break;
        }
        const qint64 start = std::max<qint64>(0, end - kBlock);
        QByteArray block(end - start, Qt::Uninitialized);
        qint64 got = 0;
        while (got < block.size()) {
            const ssize_t n =
                ::pread(fd, block.data() + got, size_t(block.size() - got), start + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        if (got < block.size()) {
            page.ok = false;
            break;
        }
        scanned += block.size();
        block += tail;
        // Whole lines only: what precedes the block's first line break may
        // be the end of a line that starts in the block before.
        qsizetype firstBreak = start > 0 ? block.indexOf('\n') : -1;
        if (start > 0 && firstBreak < 0) {
            tail = block;
            end = start;
            continue;
        }
        const qsizetype from = start > 0 ? firstBreak + 1 : 0;
        qsizetype lineEnd = block.size();
        while (lineEnd > from) {
            qsizetype lineStart = block.lastIndexOf('\n', lineEnd - 2);
            lineStart = lineStart < from ? from : lineStart + 1;
            const QByteArrayView line(block.constData() + lineStart, lineEnd - lineStart);
            const qint64 offset = start + lineStart;
            lineEnd = lineStart;
            if (line.trimmed().isEmpty() || !line.contains(marker))
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line.toByteArray()).object();
            if (q.since.isValid()) {
                const QDateTime t = QDateTime::fromString(
                    o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
                if (t.isValid() && t < q.since) {
                    done = true;
                    break;
                }
            }
            if (!matches(o, q))
                continue;
            page.events.append(o);
            if (page.events.size() >= q.limit) {
                page.next = offset;
                done = true;
                break;
            }
        }
        tail = block.left(from);
        end = start;
        if (start == 0)
            tail.clear();
    }
    ::close(fd);
    if (page.next && *page.next <= 0)
        page.next.reset();
    return page;
}
