// The settings file under arbitrary content and arbitrary names: every file
// parses, a written value reads back as written, nothing else in the file
// changes, and writing the same value twice changes nothing the second time.
#include "fuzz_support.h"

#include "os/ini_file.h"

#include <QFile>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using fuzzsupport::latin1;

namespace
{

// What the file can hold of a name or value: a line break becomes one blank
// (a line break cannot stand inside an entry), and blanks at either end are
// not kept. Written out here rather than taken from IniFile, so the target
// checks the rule instead of repeating the code.
QString stored(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QLatin1Char(' ');
        } else {
            out += c;
        }
    }
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype b = 0, e = out.size();
    while (b < e && blank(out[b]))
        ++b;
    while (e > b && blank(out[e - 1]))
        --e;
    return out.mid(b, e - b);
}

// Keys the format can hold: a key line is "key=value", so a key cannot be
// empty, hold "=", or look like a section or a comment line.
bool storableKey(const QString &key)
{
    const QString k = stored(key);
    return !k.isEmpty() && !k.contains(QLatin1Char('=')) && !k.startsWith(QLatin1Char('[')) &&
           !k.startsWith(QLatin1Char(';'));
}

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// No value can hold a line break, so this never collides with a real one.
const QString kMissing = QStringLiteral("\n(missing)");

struct Entry {
    QString section, key, value;
};

// Everything the file holds, as readers see it. Every listed key must be
// readable under the names the listing gave. The reads go through one
// parse of the file (a batch without writes, which leaves the file alone):
// read key by key, each read parses the whole file again, and the listing
// cost the run most of its time for no other check, since a fresh read is
// the same parse and the same lookup. What a write did is still read back
// from the file itself.
std::vector<Entry> snapshot(const IniFile &ini)
{
    const IniWriteBatch oneParse(ini.fileName());
    std::vector<Entry> entries;
    for (const QString &section : ini.readSections()) {
        if (!ini.sectionExists(section))
            fuzzsupport::fail("listed section exists", section.toLatin1(), "missing");
        for (const QString &key : ini.readSection(section)) {
            const QString value = ini.readString(section, key, kMissing);
            if (value == kMissing || !ini.valueExists(section, key))
                fuzzsupport::fail("listed key is readable", (section + '/' + key).toLatin1(),
                                  "missing");
            entries.push_back({section, key, value});
        }
    }
    return entries;
}

QByteArray fileBytes(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void checkUnchanged(const IniFile &ini, const std::vector<Entry> &before, const QString &section,
                    const QString *key)
{
    const IniWriteBatch oneParse(ini.fileName());
    for (const Entry &e : before) {
        if (same(e.section, stored(section)) && (!key || same(e.key, stored(*key))))
            continue;
        FUZZ_CHECK_EQ(e.value, ini.readString(e.section, e.key, kMissing),
                      "an entry not written keeps its value");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const QString name = fuzzsupport::scratchDir() + QStringLiteral("/kescomm.ini");
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fuzzsupport::fail("scratch file opens", name.toLatin1(), "failed");
        const std::string initial = in.ConsumeRandomLengthString(2048);
        f.write(initial.data(), static_cast<qint64>(initial.size()));
    }
    IniFile ini(name);
    // FUZZ_TRACE=1 with one input shows what the target did with it.
    static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;

    for (int op = 0; op < 6 && in.remaining_bytes() > 0; ++op) {
        const std::vector<Entry> before = snapshot(ini);
        const int kind = in.ConsumeIntegralInRange(0, 3);
        const QString section = latin1(in.ConsumeRandomLengthString(24));
        const QString key = latin1(in.ConsumeRandomLengthString(24));
        if (trace)
            std::fprintf(stderr, "op %d on [%s] %s; file before:\n%s\n", kind,
                         fuzzsupport::show(section).constData(), fuzzsupport::show(key).constData(),
                         fuzzsupport::show(fileBytes(name)).constData());
        switch (kind) {
        case 0: {
            const QString value = latin1(in.ConsumeRandomLengthString(64));
            ini.writeString(section, key, value);
            if (!storableKey(key))
                break;
            FUZZ_CHECK_EQ(stored(value), ini.readString(section, key, kMissing),
                          "a written value reads back");
            if (!ini.sectionExists(section))
                fuzzsupport::fail("written section exists", section.toLatin1(), "missing");
            if (!ini.readSection(section).contains(stored(key), Qt::CaseInsensitive))
                fuzzsupport::fail("written key is listed", key.toLatin1(), "missing");
            checkUnchanged(ini, before, section, &key);
            const QByteArray once = fileBytes(name);
            ini.writeString(section, key, value);
            FUZZ_CHECK_EQ(once, fileBytes(name), "writing the same value again changes nothing");
            break;
        }
        case 1: {
            const int value = in.ConsumeIntegral<int>();
            if (!storableKey(key))
                break;
            ini.writeInteger(section, key, value);
            FUZZ_CHECK_EQ(value, ini.readInteger(section, key, value ^ 1),
                          "a written integer reads back");
            const bool flag = value & 1;
            ini.writeBool(section, key, flag);
            FUZZ_CHECK_EQ(flag, ini.readBool(section, key, !flag), "a written flag reads back");
            checkUnchanged(ini, before, section, &key);
            break;
        }
        case 2:
            ini.eraseSection(section);
            if (ini.sectionExists(section) || !ini.readSection(section).isEmpty())
                fuzzsupport::fail("erased section is gone", section.toLatin1(), "still there");
            checkUnchanged(ini, before, section, nullptr);
            break;
        default: {
            // Arbitrary integer text: a read through the file gives what the
            // integer rule gives for the text the file holds.
            const QString text = latin1(in.ConsumeRandomLengthString(24));
            if (storableKey(key)) {
                ini.writeString(section, key, text);
                FUZZ_CHECK_EQ(IniFile::parseInteger(stored(text), -7),
                              ini.readInteger(section, key, -7), "integer read through the file");
            }
            break;
        }
        }
    }
    return 0;
}
