/*
 * Compiles a strftime-style pattern into a flat list of items and later renders that list for an
 * instant shown at a fixed UTC offset. parse_into splits the pattern into literal text and fields
 * and expands composite conversions in place, so rendering never reads the pattern again.
 * DateFormat::format breaks the shifted instant into a Civil record, then walks the items in order
 * and appends the text of each. A rejected pattern yields no DateFormat, so format needs no error
 * path, and it leaves the item list unchanged.
 */
#include "core/filename/date_format.hpp"

#include <array>
#include <ctime>
#include <fmt/core.h>

namespace velmox_core::filename {

OffsetDateTime OffsetDateTime::in_local_zone(Instant instant)
{
    // Rounds down, not toward zero, so half a second before 1970 becomes second -1, the one that
    // contains the instant.
    auto const seconds = std::chrono::floor<std::chrono::seconds>(instant);
    std::time_t const t = seconds.time_since_epoch().count();
    std::tm local {};
    // localtime_r may leave the zone unset when TZ is unreadable; UTC is then the answer.
    if (!localtime_r(&t, &local))
        return { instant, std::chrono::seconds { 0 } };
    // tm_gmtoff counts seconds east of UTC and includes daylight saving, so New York in summer
    // gives -14400. The instant itself is not shifted.
    return { instant, std::chrono::seconds { local.tm_gmtoff } };
}

OffsetDateTime OffsetDateTime::now_local()
{
    // The tick of the system clock differs between standard libraries, so it is converted
    // explicitly to the nanoseconds of Instant.
    return in_local_zone(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

// What one item prints. The header only forward-declares this type, which is enough for Item to
// hold a value. A new enumerator needs a way in through simple_field or parse_into, and a case in
// DateFormat::format, or it prints nothing.
enum class DateFormat::Field {
    Literal,
    Year,
    Century,
    YearShort,
    // The year that owns the ISO week, which can differ from the calendar year around New Year.
    IsoYear,
    IsoYearShort,
    Month,
    MonthShort,
    MonthLong,
    Day,
    DaySpaced,
    WeekdayShort,
    WeekdayLong,
    WeekdayFromMonday, // %u, 1 to 7
    WeekdayFromSunday, // %w, 0 to 6
    WeekFromSunday,
    WeekFromMonday,
    IsoWeek,
    DayOfYear,
    Hour,
    HourSpaced,
    Hour12,
    Hour12Spaced,
    AmPmLower,
    AmPmUpper,
    Minute,
    Second,
    Nanoseconds,
    FractionAuto,
    // The Dot forms write a leading point and the plain ones below do not; the number is the count
    // of digits.
    FractionDot3,
    FractionDot6,
    FractionDot9,
    Fraction3,
    Fraction6,
    Fraction9,
    Offset,
    OffsetColon,
    EpochSeconds,
};

using Field = DateFormat::Field;
using Pad = DateFormat::Pad;
using Item = DateFormat::Item;

// Conversions that stand for a sequence of others.
static std::string_view composite(char c)
{
    // An empty result means that the letter is not a composite one. No expansion contains another
    // composite, so parse_into recurses one level at most.
    switch (c) {
    case 'D':
    case 'x':
        return "%m/%d/%y";
    case 'F':
        return "%Y-%m-%d";
    case 'v':
        return "%e-%b-%Y";
    case 'R':
        return "%H:%M";
    case 'T':
    case 'X':
        return "%H:%M:%S";
    case 'r':
        return "%I:%M:%S %p";
    case 'c':
        return "%a %b %e %H:%M:%S %Y";
    // Prints for example 2024-03-05T14:05:09.250+01:00; the fraction disappears when it is zero.
    case '+':
        return "%Y-%m-%dT%H:%M:%S%.f%:z";
    default:
        return {};
    }
}

// Letters that stand for a single field. None of them is also in composite, so it does not matter
// which of the two parse_into asks first.
static std::optional<Field> simple_field(char c)
{
    switch (c) {
    case 'Y': return Field::Year;
    case 'C': return Field::Century;
    case 'y': return Field::YearShort;
    case 'G': return Field::IsoYear;
    case 'g': return Field::IsoYearShort;
    case 'm': return Field::Month;
    case 'b':
    case 'h': return Field::MonthShort;
    case 'B': return Field::MonthLong;
    case 'd': return Field::Day;
    case 'e': return Field::DaySpaced;
    case 'a': return Field::WeekdayShort;
    case 'A': return Field::WeekdayLong;
    case 'u': return Field::WeekdayFromMonday;
    case 'w': return Field::WeekdayFromSunday;
    case 'U': return Field::WeekFromSunday;
    case 'W': return Field::WeekFromMonday;
    case 'V': return Field::IsoWeek;
    case 'j': return Field::DayOfYear;
    case 'H': return Field::Hour;
    case 'k': return Field::HourSpaced;
    case 'I': return Field::Hour12;
    case 'l': return Field::Hour12Spaced;
    case 'P': return Field::AmPmLower;
    case 'p': return Field::AmPmUpper;
    case 'M': return Field::Minute;
    case 'S': return Field::Second;
    case 'f': return Field::Nanoseconds;
    case 'z': return Field::Offset;
    case 'Z': return Field::OffsetColon; // a fixed offset has no zone name
    case 's': return Field::EpochSeconds;
    default: return std::nullopt;
    }
}

// Extends the last item if that is literal too, so neighbouring text, escapes such as %% and the
// separators of an expansion share one item.
static void push_literal(std::vector<Item>& items, std::string_view text)
{
    if (!items.empty() && items.back().field == Field::Literal) {
        items.back().literal += text;
        return;
    }
    items.push_back({ Field::Literal, Pad::Default, std::string(text) });
}

// Appends the items of a pattern and returns false at the first conversion it does not know. Items
// found before that stay in the list, so the caller must drop it on failure, as DateFormat::parse
// does.
static bool parse_into(std::string_view format, std::vector<Item>& items)
{
    std::size_t i = 0;
    while (i < format.size()) {
        auto const percent = format.find('%', i);
        // Text up to the next percent sign, or to the end when there is none, becomes one literal;
        // the next round then starts on the percent sign itself.
        if (percent != i) {
            auto const end = percent == std::string_view::npos ? format.size() : percent;
            push_literal(items, format.substr(i, end - i));
            i = end;
            continue;
        }
        // Must stay a view into format, because the pointer subtraction at the end of the loop
        // depends on it.
        auto rest = format.substr(i + 1);
        Pad pad = Pad::Default;
        // Only one flag is read: in "%-0d" the 0 is taken as the conversion and rejects the
        // format.
        if (!rest.empty() && (rest[0] == '-' || rest[0] == '0' || rest[0] == '_')) {
            pad = rest[0] == '-' ? Pad::None : rest[0] == '0' ? Pad::Zero : Pad::Space;
            rest.remove_prefix(1);
        }
        // Catches a lone percent sign at the end and also a flag with nothing after it, such as
        // "%-".
        if (rest.empty())
            return false;
        std::size_t consumed = 1;
        char const c = rest[0];
        if (c == '%' || c == 'n' || c == 't') {
            push_literal(items, c == '%' ? "%" : c == 'n' ? "\n" : "\t");
        } else if (auto const expansion = composite(c); !expansion.empty()) {
            // The flag is not passed on, so "%-D" prints the same as "%D". The result can be
            // ignored because the expansions are fixed strings of known conversions.
            parse_into(expansion, items);
        } else if (auto const field = simple_field(c)) {
            items.push_back({ *field, pad, {} });
        } else if (c == '.' || c == '3' || c == '6' || c == '9') {
            // No spelling is the beginning of another, so the order of this table does not affect
            // the match.
            static constexpr std::pair<std::string_view, Field> fractions[] = {
                { ".f", Field::FractionAuto },
                { ".3f", Field::FractionDot3 },
                { ".6f", Field::FractionDot6 },
                { ".9f", Field::FractionDot9 },
                { "3f", Field::Fraction3 },
                { "6f", Field::Fraction6 },
                { "9f", Field::Fraction9 },
            };
            bool found = false;
            for (auto const& [spelling, fraction] : fractions) {
                if (rest.starts_with(spelling)) {
                    items.push_back({ fraction, pad, {} });
                    consumed = spelling.size();
                    found = true;
                    break;
                }
            }
            if (!found)
                return false;
        } else if (rest.starts_with(":z")) {
            items.push_back({ Field::OffsetColon, pad, {} });
            consumed = 2;
        } else {
            return false;
        }
        // Moves past the conversion. For "%-d" at position 0, rest starts at 2 and one character
        // is consumed, giving 3; for "%.3f" it starts at 1 and three are consumed, giving 4.
        i = static_cast<std::size_t>(rest.data() - format.data()) + consumed;
    }
    return true;
}

std::optional<DateFormat> DateFormat::parse(std::string_view format)
{
    // An empty pattern is accepted and gives no items, which is the case empty() reports.
    std::vector<Item> items;
    if (!parse_into(format, items))
        return std::nullopt;
    return DateFormat(std::move(items));
}

namespace {

// A moment split into parts as the local clock shows them, except epoch_seconds, which does not
// include the offset.
struct Civil {
    int year;
    unsigned month; // 1 to 12
    unsigned day;
    unsigned weekday; // 0 Sunday to 6 Saturday
    unsigned day_of_year; // 1 to 366
    long hour;
    long minute;
    long second;
    long nanoseconds;
    long offset_seconds;
    long long epoch_seconds;
};

Civil civil_from(OffsetDateTime const& time)
{
    using namespace std::chrono;
    // The sum is read as if it were UTC, which makes the calendar show local values: 23:30 UTC at
    // an offset of one hour becomes 00:30 on the next day.
    auto const local = time.instant + time.offset;
    // Rounding down keeps the time of day at zero or above even before 1970, where truncation
    // would give negative hours.
    auto const day = floor<days>(local);
    year_month_day const date { day };
    auto const into_day = local - day;
    auto const nanos = into_day.count();
    // Filled by position, so the order here must follow the fields of Civil.
    return {
        static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()),
        weekday { day }.c_encoding(),
        static_cast<unsigned>((day - sys_days { date.year() / January / 1 }).count() + 1),
        static_cast<long>(nanos / 3'600'000'000'000LL),
        static_cast<long>(nanos / 60'000'000'000LL % 60),
        static_cast<long>(nanos / 1'000'000'000LL % 60),
        static_cast<long>(nanos % 1'000'000'000LL),
        static_cast<long>(time.offset.count()),
        floor<seconds>(time.instant).time_since_epoch().count(),
    };
}

bool is_leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A year has 53 ISO weeks when it contains 53 Thursdays: it starts on a Thursday, or on a
// Wednesday in a leap year, as 2020 did.
int iso_weeks_in(int year)
{
    using namespace std::chrono;
    auto const january_first = weekday { sys_days { std::chrono::year { year } / January / 1 } }.iso_encoding();
    return january_first == 4 || (january_first == 3 && is_leap(year)) ? 53 : 52;
}

// The ISO 8601 week-numbering year and week of a date.
std::pair<int, int> iso_week(Civil const& c)
{
    int const iso_weekday = c.weekday == 0 ? 7 : static_cast<int>(c.weekday);
    // 1 January 2021 was a Friday, so (1 - 5 + 10) / 7 gives 0 and the day belongs to the last
    // week of 2020, week 53.
    int week = (static_cast<int>(c.day_of_year) - iso_weekday + 10) / 7;
    if (week < 1)
        return { c.year - 1, iso_weeks_in(c.year - 1) };
    // 30 December 2024 was a Monday and day 365, so (365 - 1 + 10) / 7 gives 53. As 2024 has only
    // 52 weeks, the day is in week 1 of 2025.
    if (week > iso_weeks_in(c.year))
        return { c.year + 1, 1 };
    return { c.year, week };
}

// Indexed by month minus one. The first three bytes serve as the short name, which works because
// the names are ASCII.
constexpr std::array<std::string_view, 12> month_names = {
    "January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December",
};
// Starts with Sunday to match the weekday numbers in Civil.
constexpr std::array<std::string_view, 7> weekday_names = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
};

// Pads to width, counting the minus sign, and never cuts a longer number. natural is the field's
// own padding, used when the pattern has no flag. Zeros go after the sign and spaces before it: -5
// in width 4 becomes "-005" or "  -5".
void append_number(std::string& out, long long value, int width, Pad pad, Pad natural)
{
    Pad const effective = pad == Pad::Default ? natural : pad;
    if (effective == Pad::None) {
        out += fmt::format("{}", value);
        return;
    }
    char const fill = effective == Pad::Space ? ' ' : '0';
    auto digits = fmt::format("{}", value < 0 ? -value : value);
    std::string sign = value < 0 ? "-" : "";
    int const padding = width - static_cast<int>(sign.size() + digits.size());
    if (padding <= 0) {
        out += sign + digits;
        return;
    }
    if (fill == '0')
        out += sign + std::string(static_cast<std::size_t>(padding), '0') + digits;
    else
        out += std::string(static_cast<std::size_t>(padding), ' ') + sign + digits;
}

void append_year(std::string& out, int year, Pad pad)
{
    // Years beyond four digits carry an explicit sign so that they cannot be misread.
    if (year > 9999 && pad != Pad::None) {
        out += fmt::format("+{}", year);
        return;
    }
    append_number(out, year, 4, pad, Pad::Zero);
}

void append_offset(std::string& out, long offset_seconds, bool colon)
{
    // The sign is taken off first, since dividing a negative offset would put a minus into both
    // parts. -12600 seconds gives 3 hours and 210 % 60 = 30 minutes, printed as -03:30 with the
    // colon. Zero gets a plus sign.
    long const magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    out += fmt::format("{}{:02}{}{:02}", offset_seconds < 0 ? '-' : '+', magnitude / 3600, colon ? ":" : "", magnitude / 60 % 60);
}

}

std::string DateFormat::format(OffsetDateTime const& time) const
{
    Civil const c = civil_from(time);
    // Built-in division rounds toward zero. These two round down so that century and short year
    // fit together: for -1 they give -1 and 99, and -1 * 100 + 99 is -1 again.
    auto const floor_division = [](long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    auto const euclid_mod = [](long long a, long long b) { return ((a % b) + b) % b; };
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    long const hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    std::string out;
    for (auto const& item : m_items) {
        switch (item.field) {
        case Field::Literal:
            out += item.literal;
            break;
        case Field::Year:
            append_year(out, c.year, item.pad);
            break;
        case Field::Century:
            append_number(out, floor_division(c.year, 100), 2, item.pad, Pad::Zero);
            break;
        case Field::YearShort:
            append_number(out, euclid_mod(c.year, 100), 2, item.pad, Pad::Zero);
            break;
        case Field::IsoYear:
            append_year(out, iso_week(c).first, item.pad);
            break;
        case Field::IsoYearShort:
            append_number(out, euclid_mod(iso_week(c).first, 100), 2, item.pad, Pad::Zero);
            break;
        case Field::Month:
            append_number(out, c.month, 2, item.pad, Pad::Zero);
            break;
        case Field::MonthShort:
            out += month_names[c.month - 1].substr(0, 3);
            break;
        case Field::MonthLong:
            out += month_names[c.month - 1];
            break;
        case Field::Day:
            append_number(out, c.day, 2, item.pad, Pad::Zero);
            break;
        case Field::DaySpaced:
            append_number(out, c.day, 2, item.pad, Pad::Space);
            break;
        case Field::WeekdayShort:
            out += weekday_names[c.weekday].substr(0, 3);
            break;
        case Field::WeekdayLong:
            out += weekday_names[c.weekday];
            break;
        case Field::WeekdayFromMonday:
            append_number(out, c.weekday == 0 ? 7 : c.weekday, 1, item.pad, Pad::Zero);
            break;
        case Field::WeekdayFromSunday:
            append_number(out, c.weekday, 1, item.pad, Pad::Zero);
            break;
        case Field::WeekFromSunday:
            // Days before the first Sunday are in week 0. 1 January 2021 was a Friday: (0 + 7 - 5)
            // / 7 = 0, while Sunday the 3rd gives (2 + 7 - 0) / 7 = 1. Adding 7 before subtracting
            // keeps the unsigned value from wrapping.
            append_number(out, (c.day_of_year - 1 + 7 - c.weekday) / 7, 2, item.pad, Pad::Zero);
            break;
        case Field::WeekFromMonday:
            // The same count with the weekday renumbered from Monday 0 to Sunday 6, so Sunday 3
            // January 2021 is still in week 0 and Monday the 4th starts week 1.
            append_number(out, (c.day_of_year - 1 + 7 - (c.weekday + 6) % 7) / 7, 2, item.pad, Pad::Zero);
            break;
        case Field::IsoWeek:
            append_number(out, iso_week(c).second, 2, item.pad, Pad::Zero);
            break;
        case Field::DayOfYear:
            append_number(out, c.day_of_year, 3, item.pad, Pad::Zero);
            break;
        case Field::Hour:
            append_number(out, c.hour, 2, item.pad, Pad::Zero);
            break;
        case Field::HourSpaced:
            append_number(out, c.hour, 2, item.pad, Pad::Space);
            break;
        case Field::Hour12:
            append_number(out, hour12, 2, item.pad, Pad::Zero);
            break;
        case Field::Hour12Spaced:
            append_number(out, hour12, 2, item.pad, Pad::Space);
            break;
        case Field::AmPmLower:
            out += c.hour < 12 ? "am" : "pm";
            break;
        case Field::AmPmUpper:
            out += c.hour < 12 ? "AM" : "PM";
            break;
        case Field::Minute:
            append_number(out, c.minute, 2, item.pad, Pad::Zero);
            break;
        case Field::Second:
            append_number(out, c.second, 2, item.pad, Pad::Zero);
            break;
        case Field::Nanoseconds:
        case Field::Fraction9:
            out += fmt::format("{:09}", c.nanoseconds);
            break;
        case Field::FractionAuto:
            // Only as many digits as the value needs: none, milli-, micro- or nanoseconds.
            if (c.nanoseconds == 0)
                break;
            // 250000000 nanoseconds print as .250, 250000 as .000250 and 250 as .000000250.
            if (c.nanoseconds % 1'000'000 == 0)
                out += fmt::format(".{:03}", c.nanoseconds / 1'000'000);
            else if (c.nanoseconds % 1'000 == 0)
                out += fmt::format(".{:06}", c.nanoseconds / 1'000);
            else
                out += fmt::format(".{:09}", c.nanoseconds);
            break;
        case Field::FractionDot3:
            // The division drops further digits instead of rounding, so 999999999 nanoseconds
            // print as .999 and never carry into the second.
            out += fmt::format(".{:03}", c.nanoseconds / 1'000'000);
            break;
        case Field::FractionDot6:
            out += fmt::format(".{:06}", c.nanoseconds / 1'000);
            break;
        case Field::FractionDot9:
            out += fmt::format(".{:09}", c.nanoseconds);
            break;
        case Field::Fraction3:
            out += fmt::format("{:03}", c.nanoseconds / 1'000'000);
            break;
        case Field::Fraction6:
            out += fmt::format("{:06}", c.nanoseconds / 1'000);
            break;
        case Field::Offset:
            append_offset(out, c.offset_seconds, false);
            break;
        case Field::OffsetColon:
            append_offset(out, c.offset_seconds, true);
            break;
        case Field::EpochSeconds:
            append_number(out, c.epoch_seconds, 1, item.pad, Pad::None);
            break;
        }
    }
    return out;
}

}
