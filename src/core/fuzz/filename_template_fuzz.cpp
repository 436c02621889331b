// libFuzzer target for the user's file-name and display-name templates: whatever the
// template, validating it gives a message or nothing, and rendering keeps its promises: one
// non-empty file name of at most 240 bytes ending in "." and the canonical extension, and a
// display name of at most 200 characters. The first bytes choose the context's values.

#include "core/filename/filename.hpp"
#include "core/fuzz/check.hpp"

#include <cstdint>
#include <string>
#include <string_view>

using namespace velmox_core::filename;
using velmox_fuzz::check;

static std::size_t characters(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xc0) != 0x80;
    return count;
}

// A piece of the input up to the next byte 0, or the rest.
static std::string take(std::string_view& input)
{
    auto const end = input.find('\0');
    std::string piece(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return piece;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<char const*>(data), size);
    TemplateContext context;
    // A fixed instant and offset keep a failing input repeatable.
    context.captured_at = { Instant(std::chrono::seconds(1'700'000'000)), std::chrono::seconds(3600) };
    context.extension = take(input);
    context.application = take(input);
    context.window_title = take(input);
    context.hash = "ABCDEF";
    context.width = 1920;
    context.height = 1080;
    auto const template_text = std::string(input);

    auto const valid = validate_template(template_text);
    if (!valid)
        check(!valid.error().message.empty());

    auto const name = render(template_text, context);
    check(!name.empty() && name.size() <= max_filename_bytes);
    check(name.find('/') == std::string::npos);
    auto const extension = canonical_extension(context.extension);
    check(name.size() > extension.size());
    auto const ending = name.substr(name.size() - extension.size() - 1);
    check(ending[0] == '.');
    for (std::size_t i = 1; i < ending.size(); ++i)
        check((ending[i] | 0x20) == extension[i - 1]);

    auto const display = render_display_name(template_text, context);
    check(!display.empty() && characters(display) <= max_display_name_characters);
    return 0;
}
