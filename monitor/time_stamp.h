#pragma once
// The "<date time>" text a monitor puts at the start of each new line: the
// local date in the user's short date format, a blank, and the local time
// in the user's long time format. The text is worked out once per second,
// since a busy line completes thousands of lines a second.
#include <QLocale>
#include <QString>

#include <limits>

class QDateTime;

class TimeStampText
{
public:
    explicit TimeStampText(const QLocale &locale = QLocale::system());

    // The wall clock in milliseconds since the epoch, read cheaply: the
    // coarse clock, a few milliseconds behind at worst, which a stamp to
    // the second does not show.
    static qint64 now();

    // "<" date time ">" for the moment `msecsSinceEpoch`, in local time.
    QString stamp(qint64 msecsSinceEpoch);
    // The date and time part alone.
    QString dateTimeText(const QDateTime &moment) const;

    // The long time format of a desktop locale carries the time zone
    // ("HH:mm:ss t"); the long time of the stamp is the time of day with
    // seconds, so the zone goes, with the blank before it.
    static QString withoutTimeZone(const QString &timeFormat);

private:
    QLocale locale_;
    QString dateFormat_;
    QString timeFormat_;
    qint64 cachedSecond_ = std::numeric_limits<qint64>::min();
    QString cached_;
};
