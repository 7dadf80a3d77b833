#include "os/ini_file.h"
#include "os/durable_write.h"

#include "os/app_error.h"
#include "os/error_text.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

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
// unchanged on every rewrite. The name and value are places in the text, not
// copies: a big file is many small lines, and each text less is one
// allocation less to make and to free.
struct Line {
    enum Kind { Other, Section, Entry };
    QString text;
    Kind kind = Other;
    qsizetype nameAt = 0, nameLength = 0;   // section name or key, trimmed
    qsizetype valueAt = 0, valueLength = 0; // entry value, trimmed

    QStringView name() const { return QStringView(text).mid(nameAt, nameLength); }
    QString value() const { return text.mid(valueAt, valueLength); }
};

// Blanks are spaces and tabs only. QString::trimmed() would also take NBSP
// (0xA0) and NEL (0x85), which in our 8-bit text are ordinary characters: the
// last byte of the UTF-8 forms of letters such as "à" and "Å" in a file name.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Narrows [b, e) of `text` to leave out blanks at both ends.
void trimBlanks(QStringView text, qsizetype &b, qsizetype &e)
{
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
}

QString blanksTrimmed(const QString &text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    trimBlanks(text, b, e);
    return text.mid(b, e - b);
}

// The form a section or key name takes in the file. Lookups use it as well,
// so a name reads back in whatever form it was written.
QString storedName(const QString &name)
{
    return blanksTrimmed(IniFile::flattened(name));
}

Line parseLine(QString text)
{
    Line line;
    line.text = std::move(text);
    const QStringView all(line.text);
    qsizetype b = 0;
    qsizetype e = all.size();
    trimBlanks(all, b, e);
    const QStringView trimmed = all.mid(b, e - b);
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.lastIndexOf(QLatin1Char(']'));
        if (close > 0) {
            line.kind = Line::Section;
            qsizetype nb = b + 1;
            qsizetype ne = b + close;
            trimBlanks(all, nb, ne);
            line.nameAt = nb;
            line.nameLength = ne - nb;
        }
        return line;
    }
    if (trimmed.startsWith(QLatin1Char(';')))
        return line;
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq > 0) {
        qsizetype nb = b;
        qsizetype ne = b + eq;
        trimBlanks(all, nb, ne);
        qsizetype vb = b + eq + 1;
        qsizetype ve = e;
        trimBlanks(all, vb, ve);
        if (ne > nb) {
            line.kind = Line::Entry;
            line.nameAt = nb;
            line.nameLength = ne - nb;
            line.valueAt = vb;
            line.valueLength = ve - vb;
        }
    }
    return line;
}

// Case-insensitive names as one text, so that lookups can be hashed: each
// character folded on its own, exactly as QString::compare(CaseInsensitive)
// folds them when it compares.
QString folded(QStringView name)
{
    QString out(name.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i)
        out[i] = QChar(QChar::toCaseFolded(name[i].unicode()));
    return out;
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

constexpr std::size_t noBlock = std::size_t(-1);

// The lines from one section line up to the next; the first block holds
// what stands before the first section and has no section line. A block
// with many lines gets an index of its keys at its first lookup, so that
// finding or adding a key costs the same in a long section as in a short
// one; short ones (most window sections have four keys) are looked through.
struct Block {
    std::vector<Line> lines;                  // lines[0] is the section line, except in block 0
    std::size_t nextSame = noBlock;           // the next block of the same name
    mutable QHash<QString, std::size_t> keys; // folded key -> its first entry line
    mutable bool indexed = false;

    static constexpr std::size_t indexFrom = 16;

    void indexLine(std::size_t i) const
    {
        if (lines[i].kind != Line::Entry)
            return;
        const QString key = folded(lines[i].name());
        if (!keys.contains(key))
            keys.insert(key, i);
    }

    // The first entry line named `key` (stored form), or noBlock.
    std::size_t find(const QString &key) const
    {
        if (lines.size() < indexFrom && !indexed) {
            for (std::size_t i = 1; i < lines.size(); ++i) {
                if (lines[i].kind == Line::Entry && sameName(lines[i].name(), key))
                    return i;
            }
            return noBlock;
        }
        if (!indexed) {
            for (std::size_t i = 1; i < lines.size(); ++i)
                indexLine(i);
            indexed = true;
        }
        const auto it = keys.constFind(folded(key));
        return it == keys.constEnd() ? noBlock : it.value();
    }

    void added(std::size_t i) const
    {
        if (indexed)
            indexLine(i);
    }
};

struct Document {
    std::vector<Block> blocks = std::vector<Block>(1);
    // Folded section name -> its first and last block; a hand-edited file
    // may hold a name more than once, and reads look through all of them.
    QHash<QString, std::pair<std::size_t, std::size_t>> sections;
    QByteArray lineEnd = "\n";

    void link(std::size_t b)
    {
        blocks[b].nextSame = noBlock;
        const QString key = folded(blocks[b].lines[0].name());
        const auto it = sections.find(key);
        if (it == sections.end()) {
            sections.insert(key, {b, b});
        } else {
            blocks[it->second].nextSame = b;
            it->second = b;
        }
    }

    // Adds a line at the end, opening a new block at a section line.
    void append(Line line)
    {
        const bool opens = line.kind == Line::Section;
        if (opens)
            blocks.emplace_back();
        blocks.back().lines.push_back(std::move(line));
        if (opens)
            link(blocks.size() - 1);
        else if (blocks.size() > 1)
            blocks.back().added(blocks.back().lines.size() - 1);
    }

    void reindexSections()
    {
        sections.clear();
        for (std::size_t b = 1; b < blocks.size(); ++b)
            link(b);
    }

    // Blocks and indexes built anew from the lines; for the rare change
    // that moves a block boundary (a key that reads as a section line).
    void rebuild()
    {
        std::vector<Block> old;
        old.swap(blocks);
        blocks.emplace_back();
        sections.clear();
        for (Block &block : old) {
            for (Line &line : block.lines)
                append(std::move(line));
        }
    }

    // The first block of a section (stored form), or noBlock.
    std::size_t firstBlock(const QString &section) const
    {
        const auto it = sections.constFind(folded(section));
        return it == sections.constEnd() ? noBlock : it->first;
    }
};

// The open IniWriteBatch, if any: reads and writes of its file go to `doc`.
struct Batch {
    QString fileName;
    Document doc;
    bool dirty = false;
    bool writable = false;
};
Batch *activeBatch = nullptr;

Batch *batchFor(const QString &fileName)
{
    return activeBatch && activeBatch->fileName == fileName ? activeBatch : nullptr;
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
        doc.append(parseLine(QString::fromLatin1(bytes.constData() + start, i - start)));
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
        doc.append(parseLine(QString::fromLatin1(bytes.constData() + start, n - start)));
    return doc;
}

// The document a read looks at: the batch's when its file has one (no copy),
// otherwise the file as it stands now, kept in `own`.
const Document &forReading(const QString &fileName, Document &own)
{
    if (const Batch *batch = batchFor(fileName))
        return batch->doc;
    own = loadFile(fileName);
    return own;
}

QByteArray serialise(const Document &doc)
{
    QByteArray out;
    for (const Block &block : doc.blocks) {
        for (const Line &line : block.lines) {
            out += line.text.toLatin1();
            out += doc.lineEnd;
        }
    }
    return out;
}

const Line *findEntry(const Document &doc, const QString &section, const QString &keyName)
{
    const QString key = storedName(keyName);
    for (std::size_t b = doc.firstBlock(storedName(section)); b != noBlock;
         b = doc.blocks[b].nextSame) {
        const std::size_t i = doc.blocks[b].find(key);
        if (i != noBlock)
            return &doc.blocks[b].lines[i];
    }
    return nullptr;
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
    // A folder we may write lets the rename replace a file we may not
    // write, which would take another user's settings file from them.
    if (exists && ::access(path.constData(), W_OK) != 0)
        return errnoText(errno);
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
    if (const int err = writeAllBytes(fd, bytes); err != 0)
        return fail(err);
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
    syncFolder(QFile::decodeName(dir));
    return {};
}

// Where a change of `fileName` is made: in its open batch (checked first
// as a real write would be, so it fails at the same moment and changes
// nothing), or in `own`, loaded from the file and written back by finish().
Document &forWriting(const QString &fileName, Document &own)
{
    if (Batch *batch = batchFor(fileName)) {
        // Once found writable, the file is taken to stay so until the
        // commit, which finds out for sure: a shut-down writes tens of
        // thousands of keys, and each would look again.
        if (!batch->writable) {
            const QString obstacle = writeObstacle(fileName);
            if (!obstacle.isEmpty())
                throw AppError(QStringLiteral("Unable to write to ") + fileName, obstacle)
                    .shownOncePerRun();
            batch->writable = true;
        }
        return batch->doc;
    }
    own = loadFile(fileName);
    return own;
}

void finish(const QString &fileName, const Document &doc)
{
    if (Batch *batch = batchFor(fileName)) {
        batch->dirty = true;
        return;
    }
    const QString reason = replaceFile(fileName, serialise(doc));
    if (!reason.isEmpty())
        throw AppError(QStringLiteral("Unable to write to ") + fileName, reason).shownOncePerRun();
}

void putValue(Document &doc, const QString &section, const QString &key, const QString &value)
{
    const QString sectionName = storedName(section);
    const QString keyName = storedName(key);
    Line line = parseLine(keyName + QLatin1Char('=') + blanksTrimmed(IniFile::flattened(value)));

    // Replace in place when the key exists anywhere in the section. An
    // entry found under the key's name has a name that parses back the same
    // way, so the new line is an entry of that name too.
    const std::size_t first = doc.firstBlock(sectionName);
    for (std::size_t b = first; b != noBlock; b = doc.blocks[b].nextSame) {
        const std::size_t i = doc.blocks[b].find(keyName);
        if (i != noBlock) {
            doc.blocks[b].lines[i] = std::move(line);
            return;
        }
    }

    if (first == noBlock) {
        // A new section at the end of the file.
        doc.append(parseLine(QLatin1Char('[') + sectionName + QLatin1Char(']')));
        doc.append(std::move(line));
        return;
    }
    // Otherwise after the last entry of the section's first occurrence:
    // blank lines before the next section stay where they are. Only blank
    // lines follow that place, so no entry moves.
    Block &block = doc.blocks[first];
    std::size_t insertAt = block.lines.size();
    while (insertAt > 1 && blanksTrimmed(block.lines[insertAt - 1].text).isEmpty())
        --insertAt;
    const bool opensSection = line.kind == Line::Section;
    block.lines.insert(block.lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                       std::move(line));
    if (opensSection)
        doc.rebuild(); // a key that reads as a section line starts a block
    else
        block.added(insertAt);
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
        throw AppError(QStringLiteral("Unable to write to ") + fileName, reason).shownOncePerRun();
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
    Document own;
    const Line *entry = findEntry(forReading(fileName_, own), section, key);
    return entry ? entry->value() : def;
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    Document own;
    const Line *entry = findEntry(forReading(fileName_, own), section, key);
    return entry ? parseInteger(entry->value(), def) : def;
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    Document own;
    Document &doc = forWriting(fileName_, own);
    putValue(doc, section, key, value);
    finish(fileName_, doc);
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
    // Nothing to erase is not a write: a read-only file with no such
    // section is no failure.
    {
        Document own;
        if (forReading(fileName_, own).firstBlock(section) == noBlock)
            return;
    }
    Document own;
    Document &doc = forWriting(fileName_, own);
    std::size_t b = doc.firstBlock(section);
    if (b == noBlock)
        return; // the file changed under us since the look above
    std::vector<bool> erased(doc.blocks.size(), false);
    for (; b != noBlock; b = doc.blocks[b].nextSame)
        erased[b] = true;
    std::vector<Block> kept;
    kept.reserve(doc.blocks.size());
    for (std::size_t i = 0; i < doc.blocks.size(); ++i) {
        if (!erased[i])
            kept.push_back(std::move(doc.blocks[i]));
    }
    doc.blocks = std::move(kept);
    doc.reindexSections();
    finish(fileName_, doc);
}

QStringList IniFile::readSection(const QString &section) const
{
    Document own;
    const Document &doc = forReading(fileName_, own);
    QStringList keys;
    QSet<QString> seen;
    for (std::size_t b = doc.firstBlock(storedName(section)); b != noBlock;
         b = doc.blocks[b].nextSame) {
        for (const Line &line : doc.blocks[b].lines) {
            if (line.kind != Line::Entry)
                continue;
            const QString key = folded(line.name());
            if (!seen.contains(key)) {
                seen.insert(key);
                keys.append(line.name().toString());
            }
        }
    }
    return keys;
}

QStringList IniFile::readSections() const
{
    Document own;
    const Document &doc = forReading(fileName_, own);
    QStringList names;
    QSet<QString> seen;
    for (std::size_t b = 1; b < doc.blocks.size(); ++b) {
        const QStringView name = doc.blocks[b].lines[0].name();
        const QString key = folded(name);
        if (!seen.contains(key)) {
            seen.insert(key);
            names.append(name.toString());
        }
    }
    return names;
}

bool IniFile::sectionExists(const QString &section) const
{
    Document own;
    return forReading(fileName_, own).firstBlock(storedName(section)) != noBlock;
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    Document own;
    return findEntry(forReading(fileName_, own), section, key) != nullptr;
}
