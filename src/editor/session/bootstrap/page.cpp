#include "editor/session/bootstrap/page.hpp"

#include "core/config/file_io.hpp"
#include "core/config/url.hpp"
#include "core/config/write_atomically.hpp"
#include "core/text/unicode.hpp"
#include "embedded/velmox_editor_page_html.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace velmox_editor::session::bootstrap {

static constexpr std::string_view log_target = "velmox_editor::session::bootstrap";

std::string_view page_text()
{
    return velmox_editor_page_html_text();
}

std::filesystem::path page_path(velmox_core::library::Library const& library)
{
    return library.dir / "editor.html";
}

velmox::Result<std::filesystem::path> write_page(velmox_core::library::Library const& library)
{
    auto path = page_path(library);
    auto written = velmox_core::config::write_atomically(path, page_text());
    if (!written)
        return velmox::fail(fmt::format("could not write {}", velmox_core::config::shown(path)), std::move(written).error());
    return path;
}

std::string_view accepted_dev_url()
{
    return VELMOX_EDITOR_DEV_URL;
}

velmox::Result<std::optional<std::string>> editor_dev_url()
{
    char const* raw = std::getenv("VELMOX_EDITOR_DEV_URL");
    if (!raw)
        return std::optional<std::string>();
    std::string value(raw);
    if (velmox_core::text::to_utf8_lossy(value) != value)
        return velmox::fail("VELMOX_EDITOR_DEV_URL is not valid UTF-8");
    if (!velmox_core::config::parse_url(value))
        return velmox::fail(fmt::format("invalid VELMOX_EDITOR_DEV_URL: {}", value));
    if (value != accepted_dev_url())
        return velmox::fail(fmt::format("VELMOX_EDITOR_DEV_URL must be {} (got {})", accepted_dev_url(), value));
    velmox::log::info(log_target, "loading the editor page from the development server at {}", value);
    return std::optional(std::move(value));
}

std::string bootstrap_script(std::string_view record_json)
{
    static constexpr std::string_view before
        = "(() => { const install = () => { document.documentElement.dataset.velmoxNativeBootstrap = JSON.stringify(";
    static constexpr std::string_view after
        = "); }; if (document.documentElement) install(); else { const observer = new MutationObserver(() => { "
          "if (!document.documentElement) return; observer.disconnect(); install(); }); "
          "observer.observe(document, { childList: true }); } })();";
    // Joined into one allocation: a large library's record runs to tens of megabytes, which a
    // formatting buffer would copy again each time it grew.
    std::string script;
    script.reserve(before.size() + record_json.size() + after.size());
    script.append(before).append(record_json).append(after);
    return script;
}

std::optional<std::string> page_with_bootstrap(std::string_view page, std::string_view record_json)
{
    static constexpr std::string_view head = "<head>";
    static constexpr std::string_view before = "<script type=\"application/json\">";
    static constexpr std::string_view after
        = "</script><script>(() => { const script = document.currentScript; const record = script.previousElementSibling; "
          "document.documentElement.dataset.velmoxNativeBootstrap = record.textContent; record.remove(); script.remove(); })();"
          "</script>";
    static constexpr std::string_view less_than = "\\u003c";
    auto const at = page.find(head);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto const split = at + head.size();
    auto const escaped = std::ranges::count(record_json, '<');
    // A large library's record runs to tens of megabytes: one allocation, one pass.
    std::string text;
    text.reserve(page.size() + before.size() + record_json.size() + std::size_t(escaped) * (less_than.size() - 1) + after.size());
    text.append(page.substr(0, split)).append(before);
    for (std::size_t from = 0; from < record_json.size();) {
        auto const next = record_json.find('<', from);
        text.append(record_json.substr(from, next - from));
        if (next == std::string_view::npos)
            break;
        text.append(less_than);
        from = next + 1;
    }
    text.append(after).append(page.substr(split));
    return text;
}

}
