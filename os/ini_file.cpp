#include "os/ini_file.h"

#include "os/app_error.h"
#include "os/error_text.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// One line of the file as it stands, with what it means to us. Lines we do
// not understand (comments, garbage, text before the first section) are kept
// unchanged on every rewrite.
struct Line {
    enum Kind { Other, Section, Entry };
    QString text;
    Kind kind = Other;
    QString name;  // section name or key, trimmed
    QString value; // entry value, trimmed
};

struct Document {
    std::vector<Line> lines;
    QByteArray lineEnd = "\n";
};

// Blanks are spaces and tabs only. QString::trimmed() would also take NBSP
// (0xA0) and NEL (0x85), which in our 8-bit text are ordinary characters: the
// last byte of the UTF-8 forms of letters such as "à" and "Å" in a file name.
QString blanksTrimmed(const QString &text)
{
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && blank(text[b]))
        ++b;
    while (e > b && blank(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

// The form a section or key name takes in the file. Lookups use it as well,
// so a name reads back in whatever form it was written.
QString storedName(const QString &name)
{
    return blanksTrimmed(IniFile::flattened(name));
}

Line parseLine(const QString &text)
{
    Line line;
    line.text = text;
    const QString trimmed = blanksTrimmed(text);
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.lastIndexOf(QLatin1Char(']'));
        if (close > 0) {
            line.kind = Line::Section;
            line.name = blanksTrimmed(trimmed.mid(1, close - 1));
        }
        return line;
    }
    if (trimmed.startsWith(QLatin1Char(';')))
        return line;
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq > 0) {
        line.kind = Line::Entry;
        line.name = blanksTrimmed(trimmed.left(eq));
        line.value = blanksTrimmed(trimmed.mid(eq + 1));
        if (line.name.isEmpty())
            line.kind = Line::Other;
    }
    return line;
}

// The open IniWriteBatch, if any: its file's reads and writes go to `doc`.
struct Batch {
    QString fileName;
    Document doc;
    bool dirty = false;
};
Batch *activeBatch = nullptr;

Batch *batchFor(const QString &fileName)
{
    return activeBatch && activeBatch->fileName == fileName ? activeBatch : nullptr;
}

Document loadFile(const QString &fileName);

Document load(const QString &fileName)
{
    if (const Batch *batch = batchFor(fileName))
        return batch->doc;
    return loadFile(fileName);
}

Document loadFile(const QString &fileName)
{
    Document doc;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return doc;
    const QByteArray bytes = file.readAll();
    // CR LF, LF and a lone CR all end a line; whichever the file uses first
    // is what a rewrite uses.
    bool styleKnown = false;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r')
            continue;
        doc.lines.push_back(parseLine(QString::fromLatin1(bytes.mid(start, i - start))));
        const bool crlf = c == '\r' && i + 1 < n && bytes[i + 1] == '\n';
        if (!styleKnown) {
            doc.lineEnd = crlf ? QByteArray("\r\n") : QByteArray("\n");
            styleKnown = true;
        }
        if (crlf)
            ++i;
        start = i + 1;
    }
    // A last line without its line end gets one on the next rewrite.
    if (start < n)
        doc.lines.push_back(parseLine(QString::fromLatin1(bytes.mid(start))));
    return doc;
}

QByteArray serialise(const Document &doc)
{
    QByteArray out;
    for (const Line &line : doc.lines) {
        out += line.text.toLatin1();
        out += doc.lineEnd;
    }
    return out;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Calls `visit(index)` for every entry line of every section named `section`
// (a name may stand more than once in a hand-edited file; reads look through
// all of them, in file order). Stops when `visit` returns true.
template <typename Visit>
void forEachEntry(const Document &doc, const QString &sectionName, Visit visit)
{
    const QString section = storedName(sectionName);
    bool inside = false;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const Line &line = doc.lines[i];
        if (line.kind == Line::Section)
            inside = sameName(line.name, section);
        else if (inside && line.kind == Line::Entry && visit(i))
            return;
    }
}

const Line *findEntry(const Document &doc, const QString &section, const QString &keyName)
{
    const QString key = storedName(keyName);
    const Line *found = nullptr;
    forEachEntry(doc, section, [&](std::size_t i) {
        if (!sameName(doc.lines[i].name, key))
            return false;
        found = &doc.lines[i];
        return true;
    });
    return found;
}

QString errnoText(int err)
{
    return systemErrorText(err);
}

bool hasWriteBit(mode_t mode)
{
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// Rewrites `target` with `bytes` so that a crash at any moment leaves either
// the old or the new file: write a temp file beside it, fsync, rename over
// the old one, fsync the folder. Returns an empty text on success, else the
// reason.
// The file a write replaces: a settings file that is a link stays a link,
// and the file it points to is the one replaced.
QString realTarget(const QString &target)
{
    const QFileInfo info(target);
    return info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
}

// Why `target` cannot be replaced, or an empty text when it can, as far as
// can be known without writing.
QString writeObstacle(const QString &target)
{
    const QString real = realTarget(target);
    const QByteArray path = QFile::encodeName(real);
    const QByteArray dir = QFile::encodeName(QFileInfo(real).absolutePath());
    struct stat old {
    };
    const bool exists = ::stat(path.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return errnoText(EISDIR);
    // Root may write anything, but a file the user made read-only must stay
    // untouched for everybody, as it would on a system without superusers.
    if (exists && !hasWriteBit(old.st_mode))
        return QStringLiteral("The file is read-only");
    struct stat dirStat {
    };
    if (::stat(dir.constData(), &dirStat) != 0)
        return errnoText(errno);
    if (!hasWriteBit(dirStat.st_mode))
        return QStringLiteral("The folder is read-only");
    if (::access(dir.constData(), W_OK) != 0)
        return errnoText(errno);
    return {};
}

QString replaceFile(const QString &target, const QByteArray &bytes)
{
    QString obstacle = writeObstacle(target);
    if (!obstacle.isEmpty())
        return obstacle;
    const QString real = realTarget(target);
    const QByteArray path = QFile::encodeName(real);
    const QByteArray dir = QFile::encodeName(QFileInfo(real).absolutePath());
    struct stat old {
    };
    const bool exists = ::stat(path.constData(), &old) == 0;

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = path + ".tmp." + QByteArray::number(::getpid()) + '.' + QByteArray::number(attempt);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return errnoText(errno);
    }
    if (fd < 0)
        return errnoText(EEXIST);

    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.constData());
        return errnoText(err);
    };
    if (exists) {
        // Keep the file's permissions and, where we may, its owner: a root
        // run must not take a user's settings file away from them.
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return fail(errno);
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not permitted for ordinary users; the file then becomes theirs.
        }
    }
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return errnoText(err);
    }
    if (::rename(temp.constData(), path.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return errnoText(err);
    }
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

// A write: into the open batch of the file (checked as a real write would
// be, so it fails at the same moment), or straight into the file.
QString store(const QString &fileName, Document &&doc)
{
    if (Batch *batch = batchFor(fileName)) {
        QString obstacle = writeObstacle(fileName);
        if (obstacle.isEmpty()) {
            batch->doc = std::move(doc);
            batch->dirty = true;
        }
        return obstacle;
    }
    return replaceFile(fileName, serialise(doc));
}

} // namespace

IniWriteBatch::IniWriteBatch(const QString &fileName)
{
    if (activeBatch)
        return; // one at a time: an inner batch adds nothing
    auto *batch = new Batch;
    batch->fileName = fileName;
    batch->doc = loadFile(fileName);
    activeBatch = batch;
    owned_ = true;
}

IniWriteBatch::~IniWriteBatch()
{
    try {
        commit();
    } catch (const AppError &) {
        // Reported by commit() to a caller that asks; here there is nobody.
    }
}

void IniWriteBatch::commit()
{
    if (!owned_)
        return;
    owned_ = false;
    Batch *batch = activeBatch;
    activeBatch = nullptr;
    const bool dirty = batch->dirty;
    const QString fileName = batch->fileName;
    const QByteArray bytes = serialise(batch->doc);
    delete batch;
    if (!dirty)
        return;
    const QString reason = replaceFile(fileName, bytes);
    if (!reason.isEmpty())
        throw AppError(QStringLiteral("Unable to write to ") + fileName, reason);
}

IniFile::IniFile(QString fileName) : fileName_(std::move(fileName)) {}

QString IniFile::flattened(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            out += QLatin1Char(' ');
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

int IniFile::parseInteger(const QString &text, int def)
{
    const QString t = blanksTrimmed(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (t.mid(i, 1) == QLatin1String("$")) {
        base = 16;
        i += 1;
    } else if (t.mid(i, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0) {
        base = 16;
        i += 2;
    }
    const QString digits = t.mid(i);
    if (digits.isEmpty())
        return def;
    for (const QChar c : digits) {
        const bool ok = base == 10 ? c.isDigit() && c.unicode() < 128
                                   : QStringLiteral("0123456789abcdefABCDEF").contains(c);
        if (!ok)
            return def;
    }
    bool ok = false;
    if (base == 16) {
        // Hex names a 32-bit pattern: "$FFFFFFFF" is -1.
        const qulonglong v = digits.toULongLong(&ok, 16);
        if (!ok || v > 0xFFFFFFFFull)
            return def;
        const auto pattern = static_cast<quint32>(v);
        const auto value = static_cast<qint32>(negative ? 0u - pattern : pattern);
        return value;
    }
    const qlonglong v = digits.toLongLong(&ok, 10);
    if (!ok)
        return def;
    const qlonglong value = negative ? -v : v;
    if (value < INT32_MIN || value > INT32_MAX)
        return def;
    return static_cast<int>(value);
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const Document doc = load(fileName_);
    const Line *entry = findEntry(doc, section, key);
    return entry ? entry->value : def;
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    const Document doc = load(fileName_);
    const Line *entry = findEntry(doc, section, key);
    return entry ? parseInteger(entry->value, def) : def;
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    Document doc = load(fileName_);
    const QString sectionName = storedName(section);
    const QString keyName = storedName(key);
    const QString text = keyName + QLatin1Char('=') + blanksTrimmed(flattened(value));

    // Replace in place when the key exists anywhere in the section.
    bool replaced = false;
    forEachEntry(doc, sectionName, [&](std::size_t i) {
        if (!sameName(doc.lines[i].name, keyName))
            return false;
        doc.lines[i] = parseLine(text);
        replaced = true;
        return true;
    });

    if (!replaced) {
        // Otherwise after the last entry of the section's first occurrence
        // (blank lines before the next section stay where they are), or in a
        // new section at the end of the file.
        std::size_t insertAt = doc.lines.size();
        bool found = false;
        for (std::size_t i = 0; i < doc.lines.size(); ++i) {
            const Line &line = doc.lines[i];
            if (line.kind != Line::Section)
                continue;
            if (found)
                break;
            if (sameName(line.name, sectionName)) {
                found = true;
                insertAt = i + 1;
                for (std::size_t j = i + 1;
                     j < doc.lines.size() && doc.lines[j].kind != Line::Section; ++j) {
                    if (!blanksTrimmed(doc.lines[j].text).isEmpty())
                        insertAt = j + 1;
                }
            }
        }
        if (!found) {
            doc.lines.push_back(parseLine(QLatin1Char('[') + sectionName + QLatin1Char(']')));
            insertAt = doc.lines.size();
        }
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                         parseLine(text));
    }

    const QString reason = store(fileName_, std::move(doc));
    if (!reason.isEmpty())
        throw AppError(QStringLiteral("Unable to write to ") + fileName_, reason);
}

void IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::eraseSection(const QString &sectionName)
{
    const QString section = storedName(sectionName);
    Document doc = load(fileName_);
    std::vector<Line> kept;
    bool inside = false;
    bool changed = false;
    for (Line &line : doc.lines) {
        if (line.kind == Line::Section)
            inside = sameName(line.name, section);
        if (inside)
            changed = true;
        else
            kept.push_back(std::move(line));
    }
    // Nothing to erase is not a write: a read-only file with no such
    // section is no failure.
    if (!changed)
        return;
    doc.lines = std::move(kept);
    const QString reason = store(fileName_, std::move(doc));
    if (!reason.isEmpty())
        throw AppError(QStringLiteral("Unable to write to ") + fileName_, reason);
}

QStringList IniFile::readSection(const QString &section) const
{
    const Document doc = load(fileName_);
    QStringList keys;
    forEachEntry(doc, section, [&](std::size_t i) {
        const QString &key = doc.lines[i].name;
        if (!keys.contains(key, Qt::CaseInsensitive))
            keys.append(key);
        return false;
    });
    return keys;
}

QStringList IniFile::readSections() const
{
    const Document doc = load(fileName_);
    QStringList names;
    for (const Line &line : doc.lines) {
        if (line.kind == Line::Section && !names.contains(line.name, Qt::CaseInsensitive))
            names.append(line.name);
    }
    return names;
}

bool IniFile::sectionExists(const QString &section) const
{
    return readSections().contains(storedName(section), Qt::CaseInsensitive);
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    const Document doc = load(fileName_);
    return findEntry(doc, section, key) != nullptr;
}
