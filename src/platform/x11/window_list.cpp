/*
 * Builds the list of top-level windows on the X display, topmost first. list_windows walks the
 * stacking order backwards and, for each client, combines the geometry of its enclosing top-level
 * window with a title and an application name read on the client's behalf. That text comes from
 * other programs, so it passes through clean_foreign_text before it is stored. Windows may close
 * at any moment during the walk, so one whose queries fail is left out and the rest are still
 * listed.
 */
#include "platform/window_list.hpp"

#include "platform/x11/connection.hpp"
#include "platform/x11/properties.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <fmt/core.h>
#include <fstream>
#include <ranges>
#include <unistd.h>

namespace velmox::platform {

// Does no validation, so the caller must pass a valid code point. U+00E9 takes the two-byte branch
// and becomes C3 A9.
static void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Decodes one UTF-8 sequence at the front of `bytes`; none (and one byte consumed) when it
// is malformed, overlong, a surrogate or beyond U+10FFFF.
static std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& length)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Stays 1 on every failing return, so the caller skips one byte and tries again at the next.
    length = 1;
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return lead;
    std::size_t needed = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (needed == 0 || bytes.size() < needed)
        return std::nullopt;
    char32_t code = lead & (0x7F >> needed);
    for (std::size_t i = 1; i < needed; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Indexed by sequence length. E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must
    // reach, so it is refused as overlong.
    constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (code < smallest[needed] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    length = needed;
    return code;
}

std::string clean_foreign_text(std::string_view bytes, std::size_t max_bytes)
{
    std::string out;
    while (!bytes.empty()) {
        std::size_t length = 1;
        // A refused byte becomes one U+FFFD and decoding resumes right after it: a stray 0x80
        // between "a" and "b" leaves both letters intact.
        char32_t code = decode_utf8(bytes, length).value_or(U'\uFFFD');
        bytes.remove_prefix(length);
        if (code == '\n' || code == '\r' || code == '\t')
            code = ' ';
        else if (code < 0x20 || (code >= 0x7F && code < 0xA0))
            continue;
        std::string encoded;
        append_utf8(encoded, code);
        // Tests the whole encoded character, so the cut cannot split one. With a limit of 256 and
        // 255 bytes written, a two-byte character ends the text at 255.
        if (out.size() + encoded.size() > max_bytes)
            break;
        out += encoded;
    }
    return out;
}

static std::optional<std::string> window_title(x11::Connection& connection, ::Window window)
{
    if (auto name = x11::read_property(connection, window, x11::atom(connection, "_NET_WM_NAME"), x11::atom(connection, "UTF8_STRING")))
        return clean_foreign_text(x11::as_bytes(*name));
    XTextProperty property {};
    if (!XGetWMName(connection.display(), window, &property) || !property.value)
        return std::nullopt;
    // Xutf8TextPropertyToTextList converts STRING (Latin-1) and COMPOUND_TEXT to UTF-8.
    char** list = nullptr;
    int count = 0;
    std::optional<std::string> title;
    // A negative result is an error, while a positive one counts characters that could not be
    // converted, so a partial conversion still gives a title.
    if (Xutf8TextPropertyToTextList(connection.display(), &property, &list, &count) >= Success && list && count > 0)
        title = clean_foreign_text(list[0]);
    if (list)
        XFreeStringList(list);
    XFree(property.value);
    return title;
}

static std::string host_name()
{
    // Zero-filled and one byte longer than the length passed on, so the name stays terminated even
    // when it is truncated.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

static std::optional<std::string> application_name(x11::Connection& connection, ::Window window)
{
    if (auto wm_class = x11::read_property(connection, window, XA_WM_CLASS, XA_STRING)) {
        // Two NUL-terminated strings: the instance name, then the class name.
        auto bytes = x11::as_bytes(*wm_class);
        auto first_end = bytes.find('\0');
        // "xterm\0XTerm\0" yields "XTerm". Without a first NUL, or with an empty class, the lookup
        // falls through to the process name.
        if (first_end != std::string_view::npos) {
            auto klass = bytes.substr(first_end + 1);
            klass = klass.substr(0, klass.find('\0'));
            if (!klass.empty())
                return clean_foreign_text(klass, 256);
        }
    }
    // A process id only means something on this machine, which the client names itself.
    auto machine = x11::read_property(connection, window, XA_WM_CLIENT_MACHINE, XA_STRING);
    if (!machine || x11::as_bytes(*machine).substr(0, x11::as_bytes(*machine).find('\0')) != host_name())
        return std::nullopt;
    auto pid = x11::read_property(connection, window, x11::atom(connection, "_NET_WM_PID"), XA_CARDINAL);
    if (!pid || pid->items.empty() || pid->items.front() <= 0)
        return std::nullopt;
    // The process may have ended by now; the read then fails and the window has no application
    // name.
    std::ifstream comm(fmt::format("/proc/{}/comm", pid->items.front()));
    std::string name;
    if (!std::getline(comm, name) || name.empty())
        return std::nullopt;
    return clean_foreign_text(name, 256);
}

static std::vector<::Window> stacking_bottom_to_top(x11::Connection& connection)
{
    if (auto clients = x11::read_property(connection, connection.root(), x11::atom(connection, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW))
        return { clients->items.begin(), clients->items.end() };
    return x11::root_children(connection);
}

Result<std::vector<TopLevelWindow>> list_windows()
{
    auto connection = TRY(x11::Connection::open());
    auto* display = connection.display();
    auto stacking = stacking_bottom_to_top(connection);
    std::vector<TopLevelWindow> windows;
    for (auto client : std::views::reverse(stacking)) {
        auto frame_window = x11::top_level_of(connection, client);
        XWindowAttributes frame {}, own {};
        // Drops the error of a window that vanished, so that the check at the end of a later pass
        // does not blame another window for it.
        if (!frame_window || !XGetWindowAttributes(display, *frame_window, &frame) || !XGetWindowAttributes(display, client, &own)) {
            (void)connection.take_error();
            continue;
        }
        if (own.c_class == InputOnly)
            continue;
        TopLevelWindow window;
        window.id = std::uint32_t(client);
        // X reports the size without the border, which lies on both sides: width 800 with a border
        // of 2 gives 804.
        window.frame = { frame.x, frame.y, frame.width + 2 * frame.border_width, frame.height + 2 * frame.border_width };
        window.viewable = frame.map_state == IsViewable && own.map_state == IsViewable;
        window.title = window_title(connection, client);
        window.application = application_name(connection, client);
        if (connection.take_error())
            continue;
        windows.push_back(std::move(window));
    }
    return windows;
}

}
