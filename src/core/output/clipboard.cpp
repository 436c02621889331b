/*
 * Turns a picture, a text or a file into an Offer, a list of type names each paired with its
 * bytes, and hands it to the platform clipboard. The copy functions differ mainly in the offer
 * they build; with_failure then puts the operation's fixed message over the platform's error,
 * which stays as the cause. File and GIF copies first need a URL from file_url, and publish only
 * once they have it.
 */
#include "core/output/clipboard.hpp"

#include "core/text/unicode.hpp"

#include <fmt/core.h>
#include <system_error>

namespace velmox_core::output {

using velmox::platform::clipboard::Offer;
using velmox::platform::clipboard::Target;

static std::string bytes_of(std::span<std::uint8_t const> data)
{
    return std::string(reinterpret_cast<char const*>(data.data()), data.size());
}

// ICCCM's STRING is Latin-1.
static std::string to_latin1(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        char32_t const c = text::next_scalar(text, position);
        // Latin-1 codes equal the first 256 scalar values: U+00E9, two bytes in UTF-8, becomes the
        // single byte 0xE9, while U+20AC becomes '?'.
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return out;
}

// Characters that stand for themselves in a URL path (RFC 3986 unreserved, sub-delims,
// ':', '@' and the separator '/').
static bool kept_in_path(unsigned char c)
{
    // ASCII ranges only, so the bytes of a multi-byte character are not kept and get escaped one
    // by one.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

velmox::Result<std::string> file_url(std::filesystem::path const& path)
{
    std::error_code error;
    auto const absolute = std::filesystem::absolute(path, error);
    if (error)
        return velmox::fail(fmt::format("could not make {} absolute", text::to_utf8_lossy(path.native())), velmox::Error { error.message(), {} });
    std::string text = text::to_utf8_lossy(absolute.native());
    // A path that does not exist, or cannot be examined, counts as no directory and gets no slash;
    // the error is not a failure here.
    if (!text.ends_with('/') && std::filesystem::is_directory(absolute, error))
        text.push_back('/');

    std::string url = "file://";
    url.reserve(url.size() + text.size());
    for (unsigned char const c : text) {
        if (kept_in_path(c))
            url.push_back(static_cast<char>(c));
        else
            url += fmt::format("%{:02X}", c);
    }
    return url;
}

// The forms file managers read a copied file from.
static void add_file_link(Offer& offer, std::string const& url)
{
    // The lines of a URI list end in CRLF; the second form has the action on a line of its own and
    // nothing after the link.
    offer.targets.push_back(Target { "text/uri-list", url + "\r\n" });
    offer.targets.push_back(Target { "x-special/gnome-copied-files", "copy\n" + url });
}

static velmox::Result<> with_failure(velmox::Result<> result, std::string_view failure)
{
    if (!result)
        return velmox::fail(std::string(failure), std::move(result).error());
    return {};
}

static velmox::Result<> publish(Offer const& offer, ClipboardOwner const& owner, std::string_view failure)
{
    return with_failure(velmox::platform::clipboard::publish(offer, owner), failure);
}

velmox::Result<> copy_png_to_clipboard(std::span<std::uint8_t const> png, ClipboardOwner const& owner)
{
    return publish(Offer { { Target { "image/png", bytes_of(png) } } }, owner, "pasteboard rejected the image data");
}

static Offer text_offer(std::string_view text)
{
    // The repaired text feeds all three targets, so an ill-formed byte is U+FFFD in the UTF-8 ones
    // and '?' in STRING.
    auto const utf8 = text::to_utf8_lossy(text);
    return Offer { {
        Target { "UTF8_STRING", utf8 },
        Target { "text/plain;charset=utf-8", utf8 },
        Target { "STRING", to_latin1(utf8) },
    } };
}

static constexpr std::string_view text_failure = "pasteboard rejected the text";

velmox::Result<> copy_text_to_clipboard(std::string_view text, ClipboardOwner const& owner)
{
    return publish(text_offer(text), owner, text_failure);
}

velmox::Result<> copy_text_to_clipboard(std::string_view text, velmox::platform::clipboard::StartedOwner& owner)
{
    return with_failure(owner.publish(text_offer(text)), text_failure);
}

velmox::Result<> copy_file_url_to_clipboard(std::filesystem::path const& path, ClipboardOwner const& owner)
{
    auto url = file_url(path);
    if (!url) {
        // publish is not reached on this path, so the previous content has to be cleared
        // explicitly.
        velmox::platform::clipboard::clear();
        return velmox::fail("pasteboard rejected the file URL", std::move(url).error());
    }
    Offer offer;
    add_file_link(offer, *url);
    return publish(offer, owner, "pasteboard rejected the file URL");
}

velmox::Result<> copy_gif_file_to_clipboard(std::span<std::uint8_t const> gif, std::filesystem::path const& path, ClipboardOwner const& owner)
{
    auto url = file_url(path);
    if (!url) {
        velmox::platform::clipboard::clear();
        return velmox::fail(fmt::format("could not encode GIF file URL {}", text::to_utf8_lossy(path.native())), std::move(url).error());
    }
    Offer offer { { Target { "image/gif", bytes_of(gif) } } };
    add_file_link(offer, *url);
    return publish(offer, owner, "pasteboard rejected the animated GIF");
}

}
