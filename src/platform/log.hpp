#pragma once

#include <fmt/core.h>
#include <optional>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

// Leveled logging with the module path as each record's target
// ("velmox_core::library::retention"). Safe to call from any thread.
namespace velmox::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };
enum class ColourStyle { Automatic, Always, Never };

// The variable holding the filter directives, and the one choosing the colour style.
inline constexpr char const* filter_variable = "VELMOX_LOG";
inline constexpr char const* style_variable = "VELMOX_LOG_STYLE";

struct Setup {
    // Filter directives: "info", "debug", "warn,velmox_core::library=trace"; the most
    // specific target prefix wins. Empty means "info".
    std::string filter;
    ColourStyle colour = ColourStyle::Automatic;
    // When set, records go to this file (appended) instead of standard error. Missing
    // parent directories are created and a missing file is created 0666 before the umask;
    // when the file cannot be opened, records stay on standard error.
    std::optional<std::string> file;

    // The filter and colour style from VELMOX_LOG and VELMOX_LOG_STYLE; no file.
    static Setup from_environment();
};

// "always" and "never" force the style; any other value, or none, means automatic.
ColourStyle parse_colour_style(std::optional<std::string_view> value);

// Installs the process's logger. A second call changes nothing and reports false.
bool install(Setup const& setup);

bool enabled(std::string_view target, Level level);
// Hands every record written so far to its file or stream. Any thread.
void flush();
void write(std::string_view target, Level level, std::string_view message);

template<typename... Args>
void record(std::string_view target, Level level, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(target, level))
        write(target, level, fmt::format(format, std::forward<Args>(args)...));
}

template<typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    record(target, Level::Trace, format, std::forward<Args>(args)...);
}
template<typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    record(target, Level::Debug, format, std::forward<Args>(args)...);
}
template<typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    record(target, Level::Info, format, std::forward<Args>(args)...);
}
template<typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    record(target, Level::Warn, format, std::forward<Args>(args)...);
}
template<typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    record(target, Level::Error, format, std::forward<Args>(args)...);
}

// Parses filter directives; exposed for tests. Unknown level words are ignored.
struct Filter {
    Level fallback = Level::Info;
    std::vector<std::pair<std::string, Level>> targets;
    Level level_for(std::string_view target) const;
    static Filter parse(std::string_view directives);
};

}
