// Recent files with arbitrary names (any character a file system can hand
// us: accents, other scripts, symbols, "=", "%", blanks, brackets): saved to
// the settings file and loaded again, the list is what was saved, name for
// name, with names that differ only in letter case sharing one entry (the
// place of the first, the spelling of the last, as one key rewritten).
#include "fuzz_support.h"

#include "shell/recent_files.h"

#include <QFile>

#include <fuzzer/FuzzedDataProvider.h>

namespace
{

// A file name from the input: mostly ASCII, some Latin-1, some anything
// Unicode has outside the surrogates. No NUL, which no file name holds.
QString fileName(FuzzedDataProvider &in)
{
    QString name;
    const int length = in.ConsumeIntegralInRange(1, 24);
    for (int i = 0; i < length && in.remaining_bytes() > 0; ++i) {
        char32_t c = 0;
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
        case 1:
            c = in.ConsumeIntegralInRange<char32_t>(0x20, 0x7E);
            break;
        case 2:
            c = in.ConsumeIntegralInRange<char32_t>(0x01, 0xFF);
            break;
        default:
            c = in.ConsumeIntegralInRange<char32_t>(0x100, 0x10FFFF - 0x800);
            if (c >= 0xD800)
                c += 0x800; // past the surrogates
            break;
        }
        name += QString::fromUcs4(&c, 1);
    }
    return name;
}

bool sameKey(const QString &a, const QString &b)
{
    return RecentFileList::KeyOf(a).compare(RecentFileList::KeyOf(b), Qt::CaseInsensitive) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const QString ini = fuzzsupport::scratchDir() + QStringLiteral("/kescomm.ini");
    QFile::remove(ini);

    RecentFileList saved(nullptr);
    saved.Size = 100;
    QStringList expected;
    while (in.remaining_bytes() > 0 && saved.Entries().size() < 12) {
        const QString name = fileName(in);
        if (name.isEmpty())
            break; // the input ran out; no file has an empty name
        FUZZ_CHECK_EQ(name, RecentFileList::FileNameOfKey(RecentFileList::KeyOf(name)),
                      "a name comes back from its key");
        saved.AddFile(name);
        bool merged = false;
        for (QString &e : expected) {
            if (sameKey(e, name)) {
                e = name;
                merged = true;
            }
        }
        if (!merged)
            expected.append(name);
    }
    saved.SaveHistory(ini);

    RecentFileList loaded(nullptr);
    loaded.Size = 100;
    loaded.LoadHistory(ini, nullptr);
    FUZZ_CHECK_EQ(expected.join(QLatin1Char('\n')).toUtf8(),
                  loaded.Entries().join(QLatin1Char('\n')).toUtf8(), "the list as saved");
    return 0;
}
