// The "<date time>" stamp of monitor lines: the locale's short date and its
// long time without the zone, worked out once per second.
#include "monitor/time_stamp.h"
#include "support/qt_printers.h"

#include <QDateTime>
#include <gtest/gtest.h>

TEST(TimeStamp, WritesTheShortDateAndTheLongTimeOfTheLocale)
{
    // An afternoon hour and a day above 12 make the locales differ visibly: 14:03:22 becomes
    // 2:03:22 PM in the US case, and 25 can't pass for a month.
    const QDateTime moment(QDate(2024, 12, 25), QTime(14, 3, 22));
    struct Case {
        QLocale locale;
        const char *text;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "12/25/24 2:03:22 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "25.12.24 14:03:22"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "25/12/2024 14:03:22"},
        {QLocale::c(), "25 Dec 2024 14:03:22"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(TimeStampText(c.locale).dateTimeText(moment), QString(c.text));
    }
}

// The zone goes together with the space that parts it from the time, whether it stands first or
// last. A t inside quotes is literal text, so 'tu' must survive.
TEST(TimeStamp, LeavesTheTimeZoneOutOfTheLongTimeFormat)
{
    const std::pair<const char *, const char *> cases[] = {
        {"HH:mm:ss t", "HH:mm:ss"},        {"h:mm:ss AP t", "h:mm:ss AP"},
        {"h:mm:ss AP tttt", "h:mm:ss AP"}, {"t HH:mm:ss", "HH:mm:ss"},
        {"HH:mm:ss", "HH:mm:ss"},          {"HH 'tu' mm", "HH 'tu' mm"},
    };
    for (const auto &[format, expected] : cases)
        EXPECT_EQ(TimeStampText::withoutTimeZone(format), QString(expected)) << format;
}

TEST(TimeStamp, StampsTheLocalTimeOfTheSecondInAngleBrackets)
{
    TimeStampText stamps(QLocale::c());
    // Built as local time, so the expected text holds whatever zone the test runs in.
    const QDateTime local(QDate(2025, 3, 1), QTime(8, 0, 59));
    const qint64 ms = local.toMSecsSinceEpoch();
    EXPECT_EQ(stamps.stamp(ms), "<1 Mar 2025 08:00:59>");
    // 999 ms later is still second 59; one more millisecond carries into 08:01:00.
    EXPECT_EQ(stamps.stamp(ms + 999), "<1 Mar 2025 08:00:59>");
    EXPECT_EQ(stamps.stamp(ms + 1000), "<1 Mar 2025 08:01:00>");
    // The same object is asked for an earlier second after a later one, so text kept from the last
    // call must not be reused.
    EXPECT_EQ(stamps.stamp(ms - 1), "<1 Mar 2025 08:00:58>");
}

TEST(TimeStamp, ReadsTheWallClock)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = TimeStampText::now();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // The coarse clock may be a tick behind.
    EXPECT_GE(now, before - 50);
    // No slack on this side: a stamp must not run ahead of a reading taken after it.
    EXPECT_LE(now, after);
}
