#include "shell/recent_files.h"

#include "os/ini_file.h"
#include "ui/command_guard.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace
{

const QString historySection = QStringLiteral("FILE HISTORY");
const char fileNameProperty[] = "fileName";

bool mustEscape(const QString &name, qsizetype i)
{
    const QChar c = name.at(i);
    if (c == QLatin1Char('%') || c == QLatin1Char('=') || c == QLatin1Char('\r') ||
        c == QLatin1Char('\n'))
        return true;
    // The settings file holds 8-bit characters: anything beyond would be
    // written as "?" and the name lost ("/parts/Łódź" read back as
    // "/parts/?ód?").
    if (c.unicode() > 0xFF)
        return true;
    // The settings file trims blanks around a key and reads a line that
    // starts with "[" or ";" as a section or a comment.
    if (i == 0 && (c == QLatin1Char('[') || c == QLatin1Char(';') || c.isSpace()))
        return true;
    return i == name.size() - 1 && c.isSpace();
}

void appendEscaped(QString &out, QStringView c)
{
    for (const char byte : c.toUtf8())
        out += QStringLiteral("%%1")
                   .arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0'))
                   .toUpper();
}

int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

QString captionOf(const QString &fileName)
{
    QString caption = fileName;
    caption.replace(QLatin1Char('&'), QLatin1String("&&"));
    return caption;
}

} // namespace

RecentFileList::RecentFileList(QObject *owner) : QObject(owner), EntryOwner(owner)
{
    setObjectName(QStringLiteral("RecentFiles"));
}

// The submenu entries belong to the owner and go with it.
RecentFileList::~RecentFileList() = default;

QString RecentFileList::KeyOf(const QString &fileName)
{
    QString key;
    key.reserve(fileName.size());
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        // A character beyond the basic plane is a surrogate pair; its UTF-8
        // form is that of the pair, so the two go together.
        const bool pair = fileName.at(i).isHighSurrogate() && i + 1 < fileName.size() &&
                          fileName.at(i + 1).isLowSurrogate();
        if (pair) {
            appendEscaped(key, QStringView(fileName).mid(i, 2));
            ++i;
        } else if (mustEscape(fileName, i)) {
            appendEscaped(key, QStringView(fileName).mid(i, 1));
        } else {
            key += fileName.at(i);
        }
    }
    return key;
}

QString RecentFileList::FileNameOfKey(const QString &key)
{
    // Runs of "%XX" are UTF-8 bytes; anything else stands for itself.
    QString out;
    out.reserve(key.size());
    QByteArray bytes;
    const auto flush = [&] {
        if (!bytes.isEmpty()) {
            out += QString::fromUtf8(bytes);
            bytes.clear();
        }
    };
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (key.at(i) == QLatin1Char('%') && i + 2 < key.size()) {
            const int hi = hexValue(key.at(i + 1));
            const int lo = hexValue(key.at(i + 2));
            if (hi >= 0 && lo >= 0) {
                bytes.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        flush();
        out += key.at(i);
    }
    flush();
    return out;
}

QString RecentFileList::FileNameOf(const QObject *entry)
{
    return entry ? entry->property(fileNameProperty).toString() : QString();
}

bool RecentFileList::LoadHistory(const QString &FileName, QMenu *MenuItem)
{
    BoundMenu = MenuItem;
    const IniFile ini(FileName);
    List.clear();
    for (const QString &key : ini.readSection(historySection))
        List.append(FileNameOfKey(key));
    BuildMenu();
    return true;
}

void RecentFileList::SaveHistory(const QString &FileName)
{
    // Erased and written again in one replacement of the file: a program
    // killed in between must not lose the list.
    IniWriteBatch together(FileName);
    IniFile ini(FileName);
    ini.eraseSection(historySection);
    const qsizetype n = List.size();
    // Every entry is written, not only the shown ones; two entries naming
    // the same file (letter case aside) share one key, which keeps the
    // place of the first and the value of the last.
    for (qsizetype i = 0; i < n; ++i)
        ini.writeInteger(historySection, KeyOf(List.at(i)), int(n - i));
    together.commit();
    BuildMenu();
}

void RecentFileList::AddFile(const QString &FileName)
{
    List.append(FileName);
    if (List.size() > std::max(Size, 0))
        List.removeFirst();
    BuildMenu();
}

void RecentFileList::BuildMenu()
{
    MenuEntries.clear();
    if (!BoundMenu)
        return;
    const qsizetype n = std::min<qsizetype>(List.size(), std::max(Size, 0));
    QList<QAction *> created;
    for (qsizetype k = 0; k < n; ++k) {
        const QString &fileName = List.at(List.size() - 1 - k);
        auto *entry = new QAction(captionOf(fileName), EntryOwner);
        entry->setProperty(fileNameProperty, fileName);
        connect(entry, &QAction::triggered, this, [this, entry] {
            CommandGuard::run([this, entry] {
                if (OnClick)
                    OnClick(entry);
            });
        });
        created.append(entry);
    }
    for (QAction *old : BoundMenu->actions()) {
        BoundMenu->removeAction(old);
        old->deleteLater(); // an entry may be the one whose click got us here
    }
    BoundMenu->addActions(created);
    for (QAction *a : created)
        MenuEntries.append(a);
}
