#pragma once
// The settings file. Sections and keys compare without regard to case; a
// written value replaces the old one in place, a new key goes to the end of
// its section and a new section to the end of the file. Nothing is cached:
// every read looks at the file and every write rewrites it atomically (temp
// file beside it, fsync, rename), so a crash leaves the old or the new file.
// A failed write throws AppError("Unable to write to <file name>").
#include <QString>
#include <QStringList>

class IniFile {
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

private:
    QString fileName_;
};
