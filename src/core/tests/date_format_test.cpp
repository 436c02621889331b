/*
 * Checks that date formats are parsed up front and then render a time with its own UTC offset.
 * Most cases go through formatted(), which parses and renders in one step, using either the fixed
 * evening instant or one built by at(). The last test covers the other way to obtain an offset,
 * from the local time zone, and temporarily changes TZ for the whole process to do so.
 */
#include "core/filename/date_format.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace velmox_core::filename {
namespace {

using namespace std::chrono;

// Saturday 5 December 2026, 17:43:09.087 local time at UTC-8 (01:43 on the 6th in UTC).
OffsetDateTime const evening { sys_days { 2026y / December / 6 } + 1h + 43min + 9s + 87ms, -8h };

// Takes a local date and time and subtracts the offset to get the UTC instant. Midnight on 5
// December at +5h30min is stored as 18:30 on the 4th.
OffsetDateTime at(year_month_day date, nanoseconds time_of_day = {}, seconds offset = {})
{
    return { sys_days { date } + time_of_day - offset, offset };
}

// A fatal assertion cannot be used in a function that returns a value, so a failed parse is
// recorded and an empty string returned, without touching the missing result.
std::string formatted(std::string_view format, OffsetDateTime const& time)
{
    auto parsed = DateFormat::parse(format);
    EXPECT_TRUE(parsed) << format;
    return parsed ? parsed->format(time) : "";
}

TEST(DateFormat, FormatsEachConversionInEnglish)
{
    struct Case {
        std::string_view format;
        std::string_view expected;
    };
    // Date fields use local time, so the day is 5 and %j is 334 + 5 = 339, although the instant is
    // already the 6th in UTC. %s counts from the UTC instant and ignores the offset.
    constexpr Case cases[] = {
        { "%Y-%m-%d %H:%M:%S", "2026-12-05 17:43:09" },
        { "%a %A %b %h %B", "Sat Saturday Dec Dec December" },
        { "%e|%-d|%_m|%-m|%0e|%j", " 5|5|12|12|05|339" },
        { "%I %l %-I %p %P", "05  5 5 PM pm" },
        { "%k|%-H|%-M", "17|17|43" },
        { "%.3f|%3f|%.6f|%6f|%.9f|%9f|%f|%.f", ".087|087|.087000|087000|.087000000|087000000|087000000|.087" },
        { "%u %w %U %W %V %G %g %C %y", "6 6 48 48 49 2026 26 20 26" },
        { "%z %:z %Z", "-0800 -08:00 -08:00" },
        { "%s", "1796521389" },
        { "%D|%x|%F|%v|%R|%T|%X|%r", "12/05/26|12/05/26|2026-12-05| 5-Dec-2026|17:43|17:43:09|17:43:09|05:43:09 PM" },
        { "%c", "Sat Dec  5 17:43:09 2026" },
        { "%+", "2026-12-05T17:43:09.087-08:00" },
        { "100%% %t%n", "100% \t\n" },
        { "no conversions", "no conversions" },
        // The default display name's pieces.
        { "%b %-d, %Y", "Dec 5, 2026" },
        { "%-I:%M %p", "5:43 PM" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(formatted(c.format, evening), c.expected) << c.format;
}

TEST(DateFormat, TwelveHourClockAndWeekNumbersAtTheirEdges)
{
    struct Case {
        OffsetDateTime time;
        std::string_view format;
        std::string_view expected;
    };
    // An ISO week belongs to the year of its Thursday. Friday 1 January 2027 shares a week with
    // Thursday 31 December 2026, hence week 53 of 2026.
    Case const cases[] = {
        { at(2026y / December / 5), "%-I %p", "12 AM" },
        { at(2026y / December / 5, 12h), "%-I %p", "12 PM" },
        { at(2026y / December / 5, 11h + 59min), "%-I:%M %p", "11:59 AM" },
        // ISO weeks that belong to the neighbouring year.
        { at(2027y / January / 1), "%G %V %U %W %a", "2026 53 00 00 Fri" },
        { at(2024y / December / 30), "%G %V %U %W %j", "2025 01 52 53 365" },
        { at(2021y / January / 3), "%G %V %U %W", "2020 53 01 00" },
        // A whole second: %.f needs no digits, the fixed forms keep theirs.
        { at(2026y / December / 5, 1s), "%S%.f|%.3f", "01|.000" },
        { at(2026y / December / 5, 1s + 500us), "%.f", ".000500" },
        { at(2026y / December / 5, {}, 5h + 30min), "%z", "+0530" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(formatted(c.format, c.time), c.expected) << c.format;
}

TEST(DateFormat, RejectsUnknownAndIncompleteConversions)
{
    // Fraction widths other than 3, 6 and 9 are refused, and so is a "%" with nothing after it.
    for (std::string_view format : { "%", "%Y%", "%Q", "%-", "%-Q", "%.", "%.4f", "%4f", "%:", "%:x", "abc %E" })
        EXPECT_FALSE(DateFormat::parse(format)) << format;
    EXPECT_TRUE(DateFormat::parse("")->empty());
    EXPECT_FALSE(DateFormat::parse("x")->empty());
}

TEST(OffsetDateTime, TakesTheOffsetOfTheLocalZoneAtThatInstant)
{
    char const* previous = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer. The pointer itself is later tested
    // only for null, to tell an unset TZ from an empty one.
    std::string const saved = previous ? previous : "";
    // A POSIX rule needs no time-zone database on the machine.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    // POSIX rules count hours west of UTC, so EST5EDT gives -5h in winter and, with daylight
    // saving, -4h in July.
    auto const winter = OffsetDateTime::in_local_zone(sys_days { 2026y / January / 15 });
    auto const summer = OffsetDateTime::in_local_zone(sys_days { 2026y / July / 15 });
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(winter.offset, -5h);
    EXPECT_EQ(summer.offset, -4h);
}

}
}
