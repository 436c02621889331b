/*
 * Takes an absolute address apart and rebuilds each component in one normal form, so that two
 * spellings of the same address compare equal as Url values. parse_url cleans the text, reads the
 * scheme and then hands the remainder to the authority and path helpers. Whether the scheme is
 * special is settled first, because it decides if a backslash separates, if a host is required and
 * how that host is read. The helpers pass string_views into the one cleaned string held by
 * parse_url, and the Url receives its own strings. The first failure travels up through TRY, so a
 * partly filled Url is not returned.
 */
#include "core/config/url.hpp"

#include "core/text/unicode.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/core.h>
#include <memory>
#include <utf8proc.h>
#include <vector>

namespace velmox_core::config {

namespace {

// A row without a port still makes its scheme special: "file" is found by is_special, while
// default_port gives it the same empty answer as an unknown scheme.
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> port;
};

constexpr SpecialScheme special_schemes[] = {
    { "ftp", 21 },
    { "file", std::nullopt },
    { "http", 80 },
    { "https", 443 },
    { "ws", 80 },
    { "wss", 443 },
};

// Which ASCII bytes a component percent-encodes, beyond the C0 controls and every byte
// from 0x7F on, which all sets encode.
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    // Differs from Query only by the apostrophe, which becomes %27 in the query of a special
    // scheme and stays as written elsewhere.
    SpecialQuery,
    Path,
    Userinfo,
};

}

static bool is_special(std::string_view scheme)
{
    return std::ranges::any_of(special_schemes, [&](auto const& special) { return special.name == scheme; });
}

// Expects the scheme in lower case, since names are compared exactly; parse_url lowers it before
// asking.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    for (auto const& special : special_schemes) {
        if (special.name == scheme)
            return special.port;
    }
    return std::nullopt;
}

static bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

static char to_lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The caller must have checked the digit, because other characters give meaningless numbers.
// Letters are lowered first, so 'F' and 'f' both give 15.
static int hex_value(char c)
{
    if (is_ascii_digit(c))
        return c - '0';
    return to_lower_ascii(c) - 'a' + 10;
}

// Takes an unsigned byte so that UTF-8 bytes from 0x80 on compare as large values; as a signed
// char they would be negative. The printable characters in each case come on top of the range
// test.
static bool in_encode_set(unsigned char c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E)
        return true;
    auto const any_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return any_of(" \"<>`");
    case EncodeSet::Query:
        return any_of(" \"#<>");
    case EncodeSet::SpecialQuery:
        return any_of(" \"#<>'");
    case EncodeSet::Path:
        return any_of(" \"#<>?^`{}");
    case EncodeSet::Userinfo:
        return any_of(" \"#<>?^`{}/:;=@[\\]|");
    }
    return false;
}

// No set contains '%', so escapes already in the text pass through unchanged and are not encoded
// twice: "a b%20" becomes "a%20b%20". Non-ASCII text is encoded byte by byte, "é" giving "%C3%A9".
static std::string percent_encode(std::string_view text, EncodeSet set)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (in_encode_set(static_cast<unsigned char>(c), set))
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at the end is copied as it stands. Decoded
        // bytes are not looked at again: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) && is_ascii_hex_digit(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// --- IPv4 ----------------------------------------------------------------------------------

// One part of an IPv4 address in decimal, octal (leading 0) or hexadecimal (0x). Values
// beyond 2^32 are clamped there: they fail either way.
static std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    // The prefix is removed before the digits are read, so "0x" alone leaves nothing to loop over
    // and counts as 0. A lone "0" is too short for either prefix and stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : input) {
        bool const valid = radix == 16 ? is_ascii_hex_digit(c) : radix == 10 ? is_ascii_digit(c) : (c >= '0' && c <= '7');
        if (!valid)
            return std::nullopt;
        // The cap of 2^33 lies above the largest limit parse_ipv4 applies, 2^32, so a capped value
        // is still refused there. It also keeps the next multiplication by 16 far inside 64 bits,
        // however many digits follow.
        value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(hex_value(c)), std::uint64_t(1) << 33);
    }
    return value;
}

// Gives at least one part, even for empty text, so callers may use back() at once. Neighbouring
// separators give empty parts: "a..b" becomes "a", "" and "b". The views point into the caller's
// text and must not outlive it.
static std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Whether the last label (ignoring one empty label after a final point) is a number, which
// makes the whole host an IPv4 address or a failure.
static bool ends_in_number(std::string_view domain)
{
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto const last = parts.back();
    if (!last.empty() && std::ranges::all_of(last, is_ascii_digit))
        return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last of which fills all the bytes the others leave. For "1.2.3"
// the last part may go up to 65535 and the result is 1.2.0.3.
static velmox::Result<std::uint32_t> parse_ipv4(std::string_view domain)
{
    auto parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    // This limit must come before the shift below: with one to four parts the shift is 32 down to
    // 8 bits, while more than five would make the unsigned subtraction wrap.
    if (parts.size() > 4)
        return velmox::fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return velmox::fail("invalid IPv4 address");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return velmox::fail("invalid IPv4 address");
    }
    // The bound depends on the number of parts: four leave the last one a single byte (below 256),
    // one part alone may use all 32 bits (below 2^32).
    if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size()))))
        return velmox::fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

// --- IPv6 ----------------------------------------------------------------------------------

static velmox::Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input)
{
    auto const invalid = [] { return velmox::fail("invalid IPv6 address"); };
    std::array<std::uint16_t, 8> address {};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Reading past the end gives a zero character, which lets the code look ahead without a bounds
    // check. A real zero character looks the same, so end() is what tells the end of input.
    auto const at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    auto const end = [&] { return pointer >= input.size(); };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return invalid();
        pointer += 2;
        // The "::" itself takes up one piece, which stays zero. `compress` therefore holds the
        // index of the first piece after it, here 1.
        compress = ++piece;
    }
    while (!end()) {
        if (piece == 8)
            return invalid();
        if (at(pointer) == ':') {
            // A second "::" is refused, since it would be unclear how many zero pieces each of
            // them stands for.
            if (compress)
                return invalid();
            ++pointer;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && !end() && is_ascii_hex_digit(at(pointer))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.' && !end()) {
            // An IPv4 address in the last two pieces.
            if (length == 0)
                return invalid();
            pointer -= length;
            // The four decimal numbers need two pieces, so at most six may come before them.
            if (piece > 6)
                return invalid();
            int numbers_seen = 0;
            while (!end()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) != '.' || numbers_seen >= 4)
                        return invalid();
                    ++pointer;
                }
                if (end() || !is_ascii_digit(at(pointer)))
                    return invalid();
                while (!end() && is_ascii_digit(at(pointer))) {
                    unsigned const number = static_cast<unsigned>(at(pointer) - '0');
                    // The optional tells "no digit yet" from a value of 0. A digit after a leading
                    // 0 is refused, so "01" fails here although parse_ipv4 would read it as octal.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return invalid();
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return invalid();
                    ++pointer;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return invalid();
            break;
        }
        if (at(pointer) == ':' && !end()) {
            ++pointer;
            // A single colon must be followed by something, so "1:" fails. In "1::" the second
            // colon is still there and the next round takes it as the compression.
            if (end())
                return invalid();
        } else if (!end()) {
            return invalid();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first, and the zeros they are
        // swapped with fill the gap. For "1::2", `compress` is 2 and `piece` is 3, so one swap
        // puts the 2 from index 2 at index 7.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid();
    }
    return address;
}

static std::string serialize_ipv6(std::array<std::uint16_t, 8> const& address)
{
    // The first longest run of two or more zero pieces is written as "::".
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        // Starting from a length of 1 keeps a lone zero piece as "0", and the strict comparison
        // keeps the earlier of two equally long runs.
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The piece before the run has already written its own colon, so one more makes "::".
            // Only a run at the very start has to write both.
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// --- Hosts ---------------------------------------------------------------------------------

static bool is_forbidden_host_code_point(char c)
{
    // The zero character needs its own test, because a string_view built from a literal ends
    // before the first one.
    return c == '\0' || std::string_view(" #/:<>?@[\\]^|\t\n\r").find(c) != std::string_view::npos;
}

static bool is_forbidden_domain_code_point(char c)
{
    auto const byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte < 0x20 || c == '%' || byte == 0x7F;
}

// The domain after the mapping step of IDNA: compatibility forms and case folded, default
// ignorables dropped, ideographic full stops made points.
static velmox::Result<std::string> map_domain(std::string_view domain)
{
    // Pure ASCII needs nothing but lower-casing, so it skips the Unicode mapping.
    if (std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(domain);
        std::ranges::transform(lower, lower.begin(), to_lower_ascii);
        return lower;
    }
    // Text that the lossy conversion changes was not valid UTF-8. Percent-decoding can produce
    // such bytes, for example from "%FF".
    if (text::to_utf8_lossy(domain) != domain)
        return velmox::fail("invalid international domain name");
    utf8proc_uint8_t* mapped = nullptr;
    auto const options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD | UTF8PROC_IGNORE);
    auto const length = utf8proc_map(reinterpret_cast<utf8proc_uint8_t const*>(domain.data()), static_cast<utf8proc_ssize_t>(domain.size()), &mapped, options);
    if (length < 0)
        return velmox::fail("invalid international domain name");
    // utf8proc allocates the result with malloc and leaves it to the caller. It is owned before
    // the string copy below, which could throw.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
    std::string const folded(reinterpret_cast<char const*>(mapped), static_cast<std::size_t>(length));
    std::string out;
    std::size_t position = 0;
    while (position < folded.size()) {
        char32_t const c = text::next_scalar(folded, position);
        // Domain-to-ASCII disallows the replacement character, which is what a damaged
        // address decodes to.
        if (c == 0xFFFD)
            return velmox::fail("invalid international domain name");
        if (c == 0x3002 || c == 0xFF0E || c == 0xFF61)
            out += '.';
        else
            text::append_utf8(out, c);
    }
    return out;
}

// Hosts of non-special schemes are neither decoded nor lower-cased, and numbers in them are not
// taken for IPv4. Whether an empty host is acceptable is partly decided earlier, in
// parse_authority.
static velmox::Result<Host> parse_opaque_host(std::string_view input)
{
    if (input.empty())
        return Host { HostKind::Empty, {}, 0, {} };
    if (std::ranges::any_of(input, is_forbidden_host_code_point))
        return velmox::fail("invalid domain character");
    return Host { HostKind::Opaque, percent_encode(input, EncodeSet::C0Control), 0, {} };
}

static velmox::Result<Host> parse_host(std::string_view input, bool special)
{
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return velmox::fail("invalid IPv6 address");
        auto const address = TRY(parse_ipv6(input.substr(1, input.size() - 2)));
        return Host { HostKind::Ipv6, serialize_ipv6(address), 0, address };
    }
    if (!special)
        return parse_opaque_host(input);

    // Decoding comes before the checks, so an escaped delimiter is judged as the character it
    // stands for: "ex%41mple.com" becomes "example.com", while "a%2Fb" is refused for its slash.
    auto const domain = TRY(map_domain(percent_decode(input)));
    // Mapping can remove everything, as with a host made only of soft hyphens, so this test is
    // needed even when the input was not empty.
    if (domain.empty())
        return velmox::fail("empty host");
    if (std::ranges::any_of(domain, is_forbidden_domain_code_point))
        return velmox::fail("invalid domain character");
    if (ends_in_number(domain)) {
        auto const address = TRY(parse_ipv4(domain));
        auto text = fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
        return Host { HostKind::Ipv4, std::move(text), address, {} };
    }
    return Host { HostKind::Domain, domain, 0, {} };
}

// --- Components ----------------------------------------------------------------------------

static bool is_single_dot(std::string_view segment)
{
    return segment == "." || segment == "%2e" || segment == "%2E";
}

// Each point may be written as an escape in either case, so ".%2E" also climbs one level. Without
// this, such segments would stay in the path unresolved.
static bool is_double_dot(std::string_view segment)
{
    std::string lower(segment);
    std::ranges::transform(lower, lower.begin(), to_lower_ascii);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

static bool is_path_separator(char c, bool special)
{
    return c == '/' || (special && c == '\\');
}

// A hierarchical path: segments between separators, dot segments resolved. `input` starts
// at the first separator or is empty.
static std::string parse_path(std::string_view input, bool special)
{
    std::vector<std::string> segments;
    if (!input.empty() && is_path_separator(input.front(), special))
        input.remove_prefix(1);
    else if (input.empty() && !special)
        return {};
    while (true) {
        std::size_t end = 0;
        while (end < input.size() && !is_path_separator(input[end], special))
            ++end;
        auto const segment = input.substr(0, end);
        bool const last = end == input.size();
        if (is_double_dot(segment)) {
            // Climbing above the root does nothing: "/../a" becomes "/a".
            if (!segments.empty())
                segments.pop_back();
            // A dot segment at the end leaves an empty segment behind, which keeps the closing
            // slash: "/a/b/.." becomes "/a/" and not "/a".
            if (last)
                segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last)
                segments.emplace_back();
        } else {
            segments.push_back(percent_encode(segment, EncodeSet::Path));
        }
        if (last)
            break;
        input.remove_prefix(end + 1);
    }
    std::string path;
    for (auto const& segment : segments)
        path += "/" + segment;
    return path;
}

namespace {
struct Authority {
    std::string_view text;
    std::string_view rest;
};
}

// Both results are views into the input, and `rest` keeps the character that ended the authority,
// so the path parser sees its leading separator.
static Authority split_authority(std::string_view input, bool special)
{
    std::size_t end = 0;
    while (end < input.size() && input[end] != '?' && input[end] != '#' && !is_path_separator(input[end], special))
        ++end;
    return { input.substr(0, end), input.substr(end) };
}

static velmox::Result<> parse_authority(Url& url, std::string_view authority, bool special)
{
    auto host_and_port = authority;
    // The last '@' ends the credentials, and earlier ones belong to them and are encoded:
    // "a@b@host" gives the user name "a%40b". The first colon splits off the password, so later
    // colons become "%3A" inside it.
    if (auto const at = authority.rfind('@'); at != std::string_view::npos) {
        auto const credentials = authority.substr(0, at);
        host_and_port = authority.substr(at + 1);
        if (host_and_port.empty())
            return velmox::fail("empty host");
        auto const colon = credentials.find(':');
        url.username = percent_encode(credentials.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos)
            url.password = percent_encode(credentials.substr(colon + 1), EncodeSet::Userinfo);
    }

    // Colons within brackets belong to an IPv6 address: in "[::1]:8080" only the one after the
    // bracket starts the port.
    bool inside_brackets = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < host_and_port.size(); ++i) {
        char const c = host_and_port[i];
        if (c == '[')
            inside_brackets = true;
        else if (c == ']')
            inside_brackets = false;
        else if (c == ':' && !inside_brackets) {
            colon = i;
            break;
        }
    }
    auto const host_text = host_and_port.substr(0, colon);
    if (host_text.empty() && (special || colon != std::string_view::npos))
        return velmox::fail("empty host");
    url.host = TRY(parse_host(host_text, special));
    if (colon == std::string_view::npos)
        return {};

    auto const port_text = host_and_port.substr(colon + 1);
    // A colon with nothing after it counts as no port.
    if (port_text.empty())
        return {};
    std::uint32_t port = 0;
    for (char c : port_text) {
        if (!is_ascii_digit(c))
            return velmox::fail("invalid port number");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so the number cannot overflow however long the text is, while
        // leading zeros remain allowed.
        if (port > 65535)
            return velmox::fail("invalid port number");
    }
    // An empty default differs from every number, so schemes without one always store the port.
    // For https, 443 is dropped and 8443 is kept. The scheme must already be set in `url`.
    if (default_port(url.scheme) != port)
        url.port = static_cast<std::uint16_t>(port);
    return {};
}

// The path, query and fragment after the host (or after the scheme when there is none).
static void parse_rest(Url& url, std::string_view rest, bool special, bool opaque_path)
{
    // The fragment is cut off first because a '?' after the '#' belongs to it: "/a#b?c" has the
    // fragment "b?c" and no query. A bare "#" or "?" still sets its optional, to an empty string.
    auto const hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    auto const question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query = percent_encode(rest.substr(question + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        rest = rest.substr(0, question);
    }
    url.path = opaque_path ? percent_encode(rest, EncodeSet::C0Control) : parse_path(rest, special);
}

// Control characters and spaces go only from the two ends, whereas tabs and line breaks are also
// removed from the middle, so an address wrapped over two lines is read as one.
static std::string without_tabs_and_newlines(std::string_view input)
{
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string out;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

static bool starts_with_two_separators(std::string_view text, bool special)
{
    return text.size() >= 2 && is_path_separator(text[0], special) && is_path_separator(text[1], special);
}

velmox::Result<Url> parse_url(std::string_view raw_input)
{
    auto const input = without_tabs_and_newlines(raw_input);
    std::size_t scheme_end = 0;
    if (!input.empty() && is_ascii_alpha(input[0])) {
        scheme_end = 1;
        while (scheme_end < input.size() && (is_ascii_alpha(input[scheme_end]) || is_ascii_digit(input[scheme_end]) || input[scheme_end] == '+' || input[scheme_end] == '-' || input[scheme_end] == '.'))
            ++scheme_end;
    }
    if (scheme_end == 0 || scheme_end >= input.size() || input[scheme_end] != ':')
        return velmox::fail("relative URL without a base");

    Url url;
    url.scheme = input.substr(0, scheme_end);
    std::ranges::transform(url.scheme, url.scheme.begin(), to_lower_ascii);
    // Points into the local `input`, as do the views cut from it below, so what goes into the Url
    // has to be copied before returning.
    std::string_view rest = std::string_view(input).substr(scheme_end + 1);
    bool const special = is_special(url.scheme);

    if (url.scheme == "file") {
        url.host.kind = HostKind::Empty;
        if (starts_with_two_separators(rest, true)) {
            auto const authority = split_authority(rest.substr(2), true);
            if (!authority.text.empty()) {
                url.host = TRY(parse_host(authority.text, true));
                if (url.host.kind == HostKind::Domain && url.host.text == "localhost")
                    url.host = Host { HostKind::Empty, {}, 0, {} };
            }
            rest = authority.rest;
        }
        parse_rest(url, rest, true, false);
        return url;
    }

    if (special) {
        // Special addresses take any number of slashes or backslashes before the host.
        while (!rest.empty() && is_path_separator(rest.front(), true))
            rest.remove_prefix(1);
    } else if (starts_with_two_separators(rest, false)) {
        rest.remove_prefix(2);
    } else {
        // With no "//" there is no host and its kind stays None. "mailto:x" keeps its path as one
        // piece, while "foo:/a/../b" is still split into segments and becomes "/b".
        bool const opaque = rest.empty() || rest.front() != '/';
        parse_rest(url, rest, false, opaque);
        return url;
    }

    auto const authority = split_authority(rest, special);
    TRY(parse_authority(url, authority.text, special));
    parse_rest(url, authority.rest, special, false);
    return url;
}

}
