#pragma once
// The settings file. Sections and keys compare without regard to case; a
// written value replaces the old one in place, a new key goes to the end of
// its section and a new section to the end of the file. Nothing is cached:
// every read looks at the file and every write rewrites it atomically (temp
// file beside it, fsync, rename), so a crash leaves the old or the new file.
// A failed write throws AppError("Unable to write to <file name>"), with the
// system's reason as detail. A file (or folder) without any write permission
// bit counts as read-only, also for root.
//
// Text is 8-bit: each byte of the file is one character (Latin-1). Keys and
// values are trimmed of blanks (spaces and tabs) on both sides; a name is
// looked up in the form it is stored in, so it reads back however it was
// written (" Key\n" finds "Key"). A line break inside
// a section name, key or value cannot be stored in this format, so each CR,
// LF or CR LF in one is written as a single blank: nothing written can ever
// start a line of its own. Existing files keep their line-end style (CR LF or
// LF); a new file gets LF.
#include <QString>
#include <QStringList>

class IniFile
{
public:
    explicit IniFile(QString fileName);

    const QString &fileName() const { return fileName_; }

    QString readString(const QString &section, const QString &key, const QString &def) const;
    // Decimal, or hex with "$" or "0x"; `def` for anything else.
    int readInteger(const QString &section, const QString &key, int def) const;
    // Read as an integer, non-zero meaning true.
    bool readBool(const QString &section, const QString &key, bool def) const;

    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);
    void writeBool(const QString &section, const QString &key, bool value); // "1" / "0"

    void eraseSection(const QString &section);
    // Key names of `section` in file order; empty when missing.
    QStringList readSection(const QString &section) const;
    QStringList readSections() const;
    bool sectionExists(const QString &section) const;
    bool valueExists(const QString &section, const QString &key) const;

    // The integer rule on its own: optionally signed decimal, or "$"/"0x"
    // hex (wrapping to 32 bits as the hex form of a negative number does);
    // `def` for anything else, out-of-range decimals included.
    static int parseInteger(const QString &text, int def);
    // What a name or value becomes on its line (line breaks to blanks).
    static QString flattened(const QString &text);

private:
    QString fileName_;
};

// Gathers the writes to one settings file made while it exists and puts
// them into the file with a single replacement. The shut-down writes a
// dozen sections; killed half-way, key by key, it would leave some of them
// new and some old (the recent-files list erased and not yet written
// again). In a batch the file stays as it was until commit() and then is
// the new one at once. Reads of the file see the gathered writes; each
// write still fails at once, with its usual error, when the file could not
// be written (the first write of the batch looks; the commit finds out for
// sure). The gathered file is held parsed, each section's keys found by
// name, so a batch of n writes costs one read and one write of the file
// plus time in proportion to n: a shut-down writing 40,000 recent files into
// a 3 MB file takes well under a second, where writing key by key rewrote
// the whole file each time. Main thread only; while one batch is open,
// another adds nothing.
class IniWriteBatch
{
public:
    explicit IniWriteBatch(const QString &fileName);
    // Commits what commit() has not; a failure is not reported here.
    ~IniWriteBatch();
    IniWriteBatch(const IniWriteBatch &) = delete;
    IniWriteBatch &operator=(const IniWriteBatch &) = delete;

    // Writes the gathered changes (nothing when there are none) and ends
    // the batch; throws AppError("Unable to write to <file name>").
    void commit();

private:
    bool owned_ = false;
};
