#include "app/cli/number.hpp"

#include <charconv>
#include <cstdlib>

namespace velmox::cli {

Result<double> parse_float(std::string_view text)
{
    if (text.empty())
        return fail("cannot parse float from empty string");
    std::string_view digits = text;
    // from_chars takes no leading "+"; one sign is all a literal may have.
    bool plus = digits.front() == '+';
    if (plus)
        digits.remove_prefix(1);
    if (digits.empty() || (plus && (digits.front() == '+' || digits.front() == '-')))
        return fail("invalid float literal");
    // from_chars would also take "nan(chars)", which is no decimal literal.
    if (digits.find('(') != std::string_view::npos)
        return fail("invalid float literal");
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    if (end != digits.data() + digits.size())
        return fail("invalid float literal");
    // A magnitude beyond the double range rounds to infinity or zero, as a literal does;
    // from_chars leaves those to us and strtod knows which way it went.
    if (error == std::errc::result_out_of_range)
        return std::strtod(std::string(digits).c_str(), nullptr);
    if (error != std::errc {})
        return fail("invalid float literal");
    return value;
}

Result<std::uint32_t> parse_u32(std::string_view text)
{
    if (text.empty())
        return fail("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return fail("invalid digit found in string");
    for (char c : digits) {
        if (c < '0' || c > '9')
            return fail("invalid digit found in string");
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (error == std::errc::result_out_of_range)
        return fail("number too large to fit in target type");
    if (error != std::errc {} || end != digits.data() + digits.size())
        return fail("invalid digit found in string");
    return value;
}

std::string shortest_decimal(double value)
{
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc {})
        return "?";
    return std::string(buffer, end);
}

}
