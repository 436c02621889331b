/*
 * Derives the values that name templates are filled with from one library entry. template_context
 * parses the creation time, takes the extension from the stored file and a hash from the id, and
 * falls back to the current time or to an extension chosen by capture kind when the first two
 * cannot be read. generated_display_name starts from that context, shortens the hash and renders
 * the template.
 */
#include "core/library/domain.hpp"

#include "core/filename/filename.hpp"
#include "core/library/words.hpp"
#include "core/text/unicode.hpp"


namespace velmox_core::library::domain {

// Checks the range itself, so parse_rfc3339 can call it before it knows the length of the text.
// Signs and spaces are refused.
static std::optional<int> digits(std::string_view text, std::size_t position, std::size_t count)
{
    if (position + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "2026-03-01T10:00:00.123+02:00": a date, "T" (or "t" or a space), a time with an
// optional fraction, and "Z" or a numeric offset.
std::optional<filename::Instant> parse_rfc3339(std::string_view text)
{
    using namespace std::chrono;
    auto year = digits(text, 0, 4);
    auto month = digits(text, 5, 2);
    auto day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2);
    auto minute = digits(text, 14, 2);
    auto second = digits(text, 17, 2);
    // Date and time fill 19 characters and the zone needs at least one more, so from here text[19]
    // exists.
    if (!year || !month || !day || !hour || !minute || !second || text.size() < 20)
        return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ')
        return std::nullopt;
    year_month_day date { std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)), std::chrono::day(static_cast<unsigned>(*day)) };
    // ok() rejects days the month does not have, such as 2026-02-30. A leap second written as 60
    // is refused too.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;

    std::size_t position = 19;
    nanoseconds fraction { 0 };
    if (text[position] == '.') {
        ++position;
        std::size_t start = position;
        std::int64_t scale = 100'000'000;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            // Each digit is worth a tenth of the one before: .123 adds 100,000,000, 20,000,000 and
            // 3,000,000 nanoseconds. After nine digits scale is 0, so further digits are accepted
            // but add nothing.
            fraction += nanoseconds((text[position] - '0') * scale);
            scale /= 10;
            ++position;
        }
        if (position == start)
            return std::nullopt;
    }
    seconds offset { 0 };
    auto rest = text.substr(position);
    if (rest == "Z" || rest == "z") {
        offset = seconds { 0 };
    } else {
        auto offset_hours = digits(rest, 1, 2);
        auto offset_minutes = digits(rest, 4, 2);
        if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':' || !offset_hours || !offset_minutes
            || *offset_hours > 23 || *offset_minutes > 59)
            return std::nullopt;
        offset = hours(*offset_hours) + minutes(*offset_minutes);
        if (rest[0] == '-')
            offset = -offset;
    }
    auto local = sys_days(date).time_since_epoch() + hours(*hour) + minutes(*minute) + seconds(*second) + fraction;
    // The written time is UTC plus the offset, so the offset is subtracted: 10:00 at +02:00
    // becomes 08:00 UTC.
    return filename::Instant(duration_cast<nanoseconds>(local - offset));
}

std::optional<std::string> file_extension(std::string_view file)
{
    auto slash = file.rfind('/');
    auto name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension. The name ".." needs its own test
    // because its last dot is at position 1.
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return std::nullopt;
    auto extension = name.substr(dot + 1);
    // Text that the lossy conversion would alter is not valid UTF-8 and counts as no extension.
    if (text::to_utf8_lossy(extension) != extension)
        return std::nullopt;
    return std::string(extension);
}

filename::TemplateContext Entry::template_context() const
{
    filename::TemplateContext context;
    auto instant = parse_rfc3339(created);
    context.captured_at = instant ? filename::OffsetDateTime::in_local_zone(*instant) : filename::OffsetDateTime::now_local();
    auto extension = file_extension(file);
    context.extension = extension ? *extension : std::string(kind == CaptureKind::Video ? "mp4" : "png");
    context.application = source_app;
    context.window_title = window_title;
    auto hyphen = id.rfind('-');
    // The part after the last hyphen, or the whole id if it has none: "ab-cd-0123456789ab" gives
    // "0123456789ab".
    context.hash = hyphen == std::string::npos ? id : id.substr(hyphen + 1);
    context.width = width;
    context.height = height;
    return context;
}

std::string Entry::generated_display_name(std::string_view display_name_template) const
{
    auto context = template_context();
    // template_context has always set the hash, so it can be dereferenced. The example above
    // becomes "0123456789".
    context.hash = take_chars(*context.hash, 10);
    return filename::render_display_name(display_name_template, context);
}

}
