/*
 * Turns a clock reading into the bracketed local date and time text. The formats are fixed at
 * construction, with the zone already stripped, and stamp() formats again only when the second
 * changes.
 */
#include "monitor/time_stamp.h"

#include <QDateTime>

#include <time.h>

TimeStampText::TimeStampText(const QLocale &locale)
    : locale_(locale), dateFormat_(locale.dateFormat(QLocale::ShortFormat)),
      timeFormat_(withoutTimeZone(locale.timeFormat(QLocale::LongFormat)))
{
}

qint64 TimeStampText::now()
{
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) != 0)
        return QDateTime::currentMSecsSinceEpoch();
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// -1 and -1000 ms both give second -1; -1001 gives -2.
QString TimeStampText::stamp(qint64 msecsSinceEpoch)
{
    // Floor division, so the second before the epoch is a second of its own.
    const qint64 second =
        msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : -((-msecsSinceEpoch + 999) / 1000);
    // The initial cachedSecond_ is a value no division by 1000 yields, so the first call formats.
    if (second != cachedSecond_) {
        cachedSecond_ = second;
        cached_ = QLatin1Char('<') + dateTimeText(QDateTime::fromMSecsSinceEpoch(second * 1000)) +
                  QLatin1Char('>');
    }
    // The copy shares cached_'s data; TRuduvov1::completeLine() compares that pointer to avoid
    // measuring an unchanged stamp again.
    return cached_;
}

QString TimeStampText::dateTimeText(const QDateTime &moment) const
{
    const QDateTime local = moment.toLocalTime();
    return locale_.toString(local.date(), dateFormat_) + QLatin1Char(' ') +
           locale_.toString(local.time(), timeFormat_);
}

QString TimeStampText::withoutTimeZone(const QString &timeFormat)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < timeFormat.size(); ++i) {
        const QChar ch = timeFormat[i];
        // A doubled quote toggles twice, leaving the state as it was.
        if (ch == QLatin1Char('\'')) {
            quoted = !quoted;
            out += ch;
            continue;
        }
        // Quoted text keeps its t; an unquoted run such as "tttt" goes whole.
        if (!quoted && ch == QLatin1Char('t')) {
            while (i + 1 < timeFormat.size() && timeFormat[i + 1] == QLatin1Char('t'))
                ++i;
            // The blank that separated the zone from the time goes too.
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            continue;
        }
        out += ch;
    }
    // Trimming also drops the blank left after a leading zone.
    return out.trimmed();
}
