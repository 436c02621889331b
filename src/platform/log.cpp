/*
 * Filters log records by target and writes them through one spdlog logger shared by the process.
 * Filter::parse turns a directive string into a fallback level and per-target levels, and
 * enabled() consults them once install() has run. write() does no filtering by target itself; it
 * hands the record to the current logger, making one for standard error if there is none yet. A
 * mutex guards the filter and the logger pointer, while the output happens outside it.
 */
#include "platform/log.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spdlog/logger.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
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

// Reads "info,net=debug,db" as fallback Info, "net" at Debug and "db" at Trace, since a bare word
// that is no level names a target. Empty directives and those with an unknown level after "=" are
// skipped.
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

// A prefix matches whole "::" segments: "net" covers "net" and "net::http" but not "network". The
// longest match wins, and between equal ones the later directive.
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

Setup Setup::from_environment()
{
    Setup setup;
    if (char const* filter = std::getenv(filter_variable))
        setup.filter = filter;
    char const* style = std::getenv(style_variable);
    setup.colour = parse_colour_style(style ? std::optional<std::string_view>(style) : std::nullopt);
    return setup;
}

ColourStyle parse_colour_style(std::optional<std::string_view> value)
{
    if (value == "always")
        return ColourStyle::Always;
    if (value == "never")
        return ColourStyle::Never;
    return ColourStyle::Automatic;
}

namespace {
// Appends records to a descriptor we opened ourselves, so the file gets the mode we ask
// for and the descriptor is close-on-exec (children must not inherit the log).
class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit AppendFileSink(int fd)
        : m_fd(fd)
    {
    }
    ~AppendFileSink() override { ::close(m_fd); }
    AppendFileSink(AppendFileSink const&) = delete;
    AppendFileSink& operator=(AppendFileSink const&) = delete;

protected:
    // The base class calls this with its mutex held, so records from different threads do not mix.
    // A write may take only part of the record, so the loop goes on from the first byte not yet
    // written.
    void sink_it_(spdlog::details::log_msg const& message) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        char const* data = formatted.data();
        std::size_t left = formatted.size();
        while (left > 0) {
            auto written = ::write(m_fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return; // a full disk must not take the process down with it
            data += written;
            left -= std::size_t(written);
        }
    }
    // Nothing is buffered in the process: each record has already gone to write().
    void flush_() override { }

private:
    int m_fd;
};

// The log records whole command lines, a --script text among them: the file is the user's
// alone, in a folder only the user may list, as the library is.
std::shared_ptr<spdlog::logger> make_file_logger(std::string const& path)
{
    auto const folder = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // An earlier version made both readable by everybody; they are made private here, and a
    // failure (a folder or file of another owner) leaves them as they are.
    (void)::chmod(folder.c_str(), 0700);
    // The mode given here applies only when the file is created; the fchmod below covers one that
    // already exists.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    (void)::fchmod(fd, 0600);
    return std::make_shared<spdlog::logger>("velmox", std::make_shared<AppendFileSink>(fd));
}

// The one process-wide logger: configured once by install(), read by every thread.
struct State {
    std::mutex mutex; // Guarded: filter and logger replacement.
    Filter filter;
    std::shared_ptr<spdlog::logger> logger;
    // Set last in install(), so a thread that sees it true finds the filter ready. Atomic because
    // enabled() reads it before taking the mutex.
    std::atomic<bool> installed = false;
};

// Built on first use, so logging works even during the static initialisation of other code.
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

// Only the first call takes effect; later ones return false and change nothing. It replaces a
// logger that write() may have made earlier.
bool install(Setup const& setup)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.installed)
        return false;
    s.filter = Filter::parse(setup.filter.empty() ? std::string_view("info") : std::string_view(setup.filter));
    std::shared_ptr<spdlog::logger> logger;
    // An unopenable log file leaves logging on standard error, unreported.
    if (setup.file)
        logger = make_file_logger(*setup.file);
    if (!logger)
        logger = make_stderr_logger(setup.colour);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%f%z %^%5l%$ %v");
    // spdlog's own default level would drop debug and trace records, so it is opened fully and the
    // filter alone decides.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    s.logger = std::move(logger);
    s.installed = true;
    return true;
}

// Relies on Level's values rising with severity. With "net=warn", "net::http" is refused at Info
// and accepted at Error.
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

void flush()
{
    auto& s = state();
    std::shared_ptr<spdlog::logger> logger;
    {
        // The copied pointer keeps the logger alive if install() replaces it meanwhile, and the
        // mutex is not held during output.
        std::lock_guard lock(s.mutex);
        logger = s.logger;
    }
    if (logger)
        logger->flush();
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
    // The message is passed as an argument, so braces in it are not read as format fields.
    logger->log(to_spdlog(level), "{}: {}", target, message);
}

}
