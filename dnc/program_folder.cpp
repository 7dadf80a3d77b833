/*
 * Turns a requested program name into the bytes of one file of a folder. find() first turns away
 * names that nameRefusal() objects to, then compares the name with the folder's own listing in
 * widening steps, so a path is built only from an entry that was listed and never from the name
 * itself. The entry is resolved through its links, checked to lie under the folder, and read
 * within the size limit. Each early return leaves found false and a reason for the log.
 */
#include "dnc/program_folder.h"

#include "dnc/program_request.h"
#include "os/error_text.h"
#include "os/readable_file.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <optional>
#include <unistd.h>

namespace
{

// "O1234", "o01234", "1234" -> "1234"; nothing for any other name.
std::optional<QString> programNumberOf(const QString &base)
{
    QString digits = base;
    if (digits.startsWith(QLatin1Char('O'), Qt::CaseInsensitive))
        digits = digits.mid(1);
    // The digits are counted before leading zeros go, so "O0000000012" with its ten digits is no
    // program number.
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    // The last digit stays even when it is a zero: "O0000" becomes "0", not an empty text.
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits = digits.mid(1);
    return digits;
}

QStringList withDots(const QStringList &extensions)
{
    QStringList out;
    for (QString e : extensions) {
        e = e.trimmed();
        if (e.isEmpty())
            continue;
        // With the dot in place, find() can append an extension to a name or cut it off an entry
        // as it stands.
        out << (e.startsWith(QLatin1Char('.')) ? e : QLatin1Char('.') + e);
    }
    return out;
}

// The entry of `entries` called `want`: the exact spelling first, else the
// first that differs only in case.
std::optional<QString> pick(const QStringList &entries, const QString &want)
{
    std::optional<QString> folded;
    for (const QString &e : entries) {
        if (e == want)
            return e;
        // The loop goes on after a folded hit because the exact spelling may still follow: with
        // "a.nc" listed before "A.NC", asking for "A.NC" gives the second.
        if (!folded && e.compare(want, Qt::CaseInsensitive) == 0)
            folded = e;
    }
    return folded;
}

} // namespace

ProgramFolder::ProgramFolder(const QString &folder, const QStringList &extensions, qint64 sizeLimit)
    : folder_(folder), extensions_(withDots(extensions)), sizeLimit_(sizeLimit)
{
}

QString ProgramFolder::nameRefusal(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("an empty program name");
    if (name.size() > request_limits::kMaxName)
        return QStringLiteral("a program name longer than %1 characters")
            .arg(request_limits::kMaxName);
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1String("..")))
        return QStringLiteral("'%1' names a place outside the folder").arg(name);
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("a program name with a control character");
    }
    return {};
}

ProgramLookup ProgramFolder::find(const QString &name) const
{
    ProgramLookup r;
    r.reason = nameRefusal(name);
    if (!r.reason.isEmpty())
        return r;
    const QFileInfo folderInfo(folder_);
    if (!folderInfo.isDir()) {
        r.reason = QStringLiteral("the folder %1 does not exist").arg(folder_);
        return r;
    }
    const QString root = folderInfo.canonicalFilePath();
    // QDir::System makes Qt list links whose target is missing too, so such a link gets its own
    // reason below instead of "is not in".
    const QStringList entries =
        QDir(root).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);

    std::optional<QString> hit = pick(entries, name);
    for (qsizetype i = 0; !hit && i < extensions_.size(); ++i)
        hit = pick(entries, name + extensions_[i]);
    if (!hit) {
        if (const auto number = programNumberOf(name)) {
            // Every spelling of the number, the machine's extensions in
            // order, then without one; among equals the folder's order.
            for (qsizetype i = 0; !hit && i <= extensions_.size(); ++i) {
                const QString ext = i < extensions_.size() ? extensions_[i] : QString();
                for (const QString &e : entries) {
                    if (!e.endsWith(ext, Qt::CaseInsensitive))
                        continue;
                    const QString base = e.left(e.size() - ext.size());
                    // With the extension ".nc", a request for "1234" reaches "O01234.NC": the base
                    // "O01234" and the name both come down to "1234".
                    if (programNumberOf(base) == number) {
                        hit = e;
                        break;
                    }
                }
            }
        }
    }
    if (!hit) {
        r.reason = QStringLiteral("%1 is not in %2").arg(name, root);
        return r;
    }

    const QString path = root + QLatin1Char('/') + *hit;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) {
        r.reason = QStringLiteral("%1 is a link to nothing").arg(*hit);
        return r;
    }
    // The slash belongs to the test: "/srv/prog2/5" starts with "/srv/prog" but not with
    // "/srv/prog/".
    if (!real.startsWith(root + QLatin1Char('/'))) {
        r.reason = QStringLiteral("%1 leads outside the folder, to %2").arg(*hit, real);
        return r;
    }
    ReadableFile file(real);
    if (!file.ok()) {
        r.reason = QStringLiteral("cannot read %1: %2").arg(*hit, file.reason());
        return r;
    }
    if (file.size() > sizeLimit_) {
        r.reason = QStringLiteral("%1 is %2 bytes, more than the limit of %3")
                       .arg(*hit)
                       .arg(file.size())
                       .arg(sizeLimit_);
        return r;
    }
    // A file that grows while it is read is cut at the limit and refused.
    QByteArray bytes;
    // One byte more than the reported size, so a file that did not grow ends with a read of 0
    // while there is still room, and the buffer is not enlarged.
    bytes.resize(static_cast<qsizetype>(file.size()) + 1);
    qsizetype have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > sizeLimit_) {
                r.reason = QStringLiteral("%1 grew past the limit of %2 bytes while it was read")
                               .arg(*hit)
                               .arg(sizeLimit_);
                return r;
            }
            // The cap is one byte past the limit, and that byte is what proves the file too long.
            // Since have is at most the limit here, the new size is larger than have and read() is
            // not asked for zero bytes, which would look like the end of the file.
            bytes.resize(std::min<qsizetype>(have * 2 + 4096, sizeLimit_ + 1));
        }
        const ssize_t n =
            ::read(file.fd(), bytes.data() + have, static_cast<size_t>(bytes.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.reason = QStringLiteral("cannot read %1: %2").arg(*hit, systemErrorText(errno));
            return r;
        }
        if (n == 0)
            break;
        have += n;
    }
    if (have > sizeLimit_) {
        r.reason = QStringLiteral("%1 grew past the limit of %2 bytes while it was read")
                       .arg(*hit)
                       .arg(sizeLimit_);
        return r;
    }
    bytes.resize(have);
    r.found = true;
    r.path = real;
    r.bytes = bytes;
    r.reason.clear();
    return r;
}
