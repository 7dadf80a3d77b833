#pragma once
// Finds a requested program in a machine's folder and reads it.
//
// A name is tried as it stands, then with each of the machine's extensions
// in order, then in its O-number forms (O1234, 1234 and O01234 are one
// program), each without regard to case (one that matches the case exactly
// wins over one that does not). Nothing outside the folder is ever read: a
// name with '/', '\' or ".." is refused, and so is a file that is a link
// leading out of the folder.
#include <QByteArray>
#include <QString>
#include <QStringList>

struct ProgramLookup {
    bool found = false;
    QString path;     // the file found (canonical), when found
    QByteArray bytes; // its content, when found
    QString reason;   // why not, in the log's words, when not found
};

class ProgramFolder
{
public:
    static constexpr qint64 kDefaultSizeLimit = qint64(16) << 20;

    // `extensions` as the settings give them (".nc" or "nc").
    ProgramFolder(const QString &folder, const QStringList &extensions,
                  qint64 sizeLimit = kDefaultSizeLimit);

    ProgramLookup find(const QString &name) const;

    // Why `name` can never name a file of the folder, or an empty text.
    static QString nameRefusal(const QString &name);

private:
    QString folder_;
    QStringList extensions_;
    qint64 sizeLimit_;
};
