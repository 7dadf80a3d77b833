/*
 * Prints Qt strings and byte arrays in quotes and string lists in braces, through the PrintTo
 * overloads that googletest finds by argument type.
 */
#pragma once
// Readable gtest failure messages for Qt strings and byte strings.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
// Control bytes and others outside the readable set become %XX, so CR LF shows as %0D%0A.
inline void PrintTo(const QByteArray &b, std::ostream *os)
{
    *os << '"' << b.toPercentEncoding(" []$<>:/.-_").toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '{';
    for (qsizetype i = 0; i < l.size(); ++i) {
        if (i)
            *os << ", ";
        PrintTo(l[i], os);
    }
    *os << '}';
}
