#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_core::filename {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// An instant together with the fixed offset from UTC in which it is shown.
struct OffsetDateTime {
    Instant instant;
    std::chrono::seconds offset { 0 }; // local time minus UTC

    // The instant in the process's local time zone (TZ, else /etc/localtime), with the
    // offset in force at that instant.
    static OffsetDateTime in_local_zone(Instant instant);
    static OffsetDateTime now_local();

    bool operator==(OffsetDateTime const&) const = default;
};

// A strftime-style date and time format, parsed once. Unlike the C library's strftime it
// validates: an unknown conversion or a lone "%" at the end rejects the whole format. Names
// are always English and no locale is applied.
//
// Conversions: %Y %C %y %G %g %m %b %h %B %d %e %a %A %u %w %U %W %V %j %H %k %I %l %P %p
// %M %S %f %.f %.3f %.6f %.9f %3f %6f %9f %z %:z %Z %s %D %x %F %v %R %T %X %r %c %+ %t %n
// %%. A flag between "%" and a numeric conversion changes its padding: "-" none, "0"
// zeros, "_" spaces.
class DateFormat {
public:
    // None when the format is rejected.
    static std::optional<DateFormat> parse(std::string_view format);

    // Whether the format has no item at all (the empty format).
    bool empty() const { return m_items.empty(); }

    std::string format(OffsetDateTime const& time) const;

    enum class Field;
    enum class Pad { Default, None, Zero, Space };
    struct Item {
        Field field;
        Pad pad = Pad::Default;
        std::string literal;
    };

private:
    explicit DateFormat(std::vector<Item> items)
        : m_items(std::move(items))
    {
    }
    std::vector<Item> m_items;
};

}
