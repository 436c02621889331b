#include "platform/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <spdlog/logger.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <unistd.h>

namespace velmox::log {

static std::optional<Level> level_from_word(std::string_view word)
{
    if (word == "trace")
        return Level::Trace;
    if (word == "debug")
        return Level::Debug;
    if (word == "info")
        return Level::Info;
    if (word == "warn" || word == "warning")
        return Level::Warn;
    if (word == "error")
        return Level::Error;
    if (word == "off")
        return Level::Off;
    return std::nullopt;
}

static std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

Filter Filter::parse(std::string_view directives)
{
    Filter filter;
    while (!directives.empty()) {
        auto comma = directives.find(',');
        auto directive = trim(directives.substr(0, comma));
        directives = comma == std::string_view::npos ? std::string_view {} : directives.substr(comma + 1);
        if (directive.empty())
            continue;
        auto equals = directive.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = level_from_word(directive))
                filter.fallback = *level;
            else
                filter.targets.emplace_back(std::string(directive), Level::Trace);
            continue;
        }
        if (auto level = level_from_word(trim(directive.substr(equals + 1))))
            filter.targets.emplace_back(std::string(trim(directive.substr(0, equals))), *level);
    }
    return filter;
}

Level Filter::level_for(std::string_view target) const
{
    Level level = fallback;
    std::size_t best = 0;
    for (auto const& [prefix, prefix_level] : targets) {
        bool matches = target.starts_with(prefix)
            && (target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::"));
        if (matches && prefix.size() >= best) {
            best = prefix.size();
            level = prefix_level;
        }
    }
    return level;
}

namespace {
// The one process-wide logger: configured once by install(), read by every thread.
struct State {
    std::mutex mutex; // Guarded: filter and logger replacement.
    Filter filter;
    std::shared_ptr<spdlog::logger> logger;
    std::atomic<bool> installed = false;
};

State& state()
{
    static State instance;
    return instance;
}

std::shared_ptr<spdlog::logger> make_stderr_logger(ColourStyle colour)
{
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(
        colour == ColourStyle::Always ? spdlog::color_mode::always
            : colour == ColourStyle::Never ? spdlog::color_mode::never
                                           : spdlog::color_mode::automatic);
    return std::make_shared<spdlog::logger>("velmox", sink);
}

spdlog::level::level_enum to_spdlog(Level level)
{
    switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
    }
    return spdlog::level::info;
}
}

bool install(Setup const& setup)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.installed)
        return false;
    s.filter = Filter::parse(setup.filter.empty() ? std::string_view("info") : std::string_view(setup.filter));
    std::shared_ptr<spdlog::logger> logger;
    if (setup.file) {
        try {
            auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(*setup.file, false);
            logger = std::make_shared<spdlog::logger>("velmox", sink);
        } catch (spdlog::spdlog_ex const&) {
            logger = nullptr; // an unopenable log file leaves logging on standard error
        }
    }
    if (!logger)
        logger = make_stderr_logger(setup.colour);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%f%z %^%5l%$ %v");
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    s.logger = std::move(logger);
    s.installed = true;
    return true;
}

bool enabled(std::string_view target, Level level)
{
    auto& s = state();
    if (!s.installed) {
        // Before install (tests, early start-up) only warnings and errors reach standard error.
        return level >= Level::Warn && level != Level::Off;
    }
    std::lock_guard lock(s.mutex);
    return level != Level::Off && level >= s.filter.level_for(target);
}

void write(std::string_view target, Level level, std::string_view message)
{
    auto& s = state();
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(s.mutex);
        if (!s.logger)
            s.logger = make_stderr_logger(ColourStyle::Automatic);
        logger = s.logger;
    }
    logger->log(to_spdlog(level), "{}: {}", target, message);
}

}
