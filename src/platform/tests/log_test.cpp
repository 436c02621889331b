/*
 * Tables for two parsers of logging settings: the filter that gives a target its level, and the
 * colour word. Input that neither understands falls back to a default, Info or Automatic, without
 * an error.
 */
#include "platform/log.hpp"

#include <gtest/gtest.h>

namespace velmox::log {
namespace {

TEST(LogFilter, MostSpecificTargetWins)
{
    struct Case {
        std::string_view directives;
        std::string_view target;
        Level level;
    };
    // A directive covers its target and what lies below it after ::, so velmox_core::library=trace
    // reaches velmox_core::library::retention, while velmox_core::libraryx falls to the bare warn.
    // The longer of two matching targets decides.
    Case const cases[] = {
        { "", "velmox::agent", Level::Info },
        { "debug", "velmox::agent", Level::Debug },
        { "warn,velmox_core::library=trace", "velmox_core::library::retention", Level::Trace },
        { "warn,velmox_core::library=trace", "velmox_core::libraryx", Level::Warn },
        { "velmox_core=error,velmox_core::library=debug", "velmox_core::library", Level::Debug },
        { "velmox_core=error,velmox_core::library=debug", "velmox_core::config", Level::Error },
        { "nonsense=loud", "velmox::agent", Level::Info },
    };
    for (auto const& c : cases)
        EXPECT_EQ(Filter::parse(c.directives).level_for(c.target), c.level) << c.directives << " / " << c.target;
}

TEST(LogStyle, OnlyExactWordsForceColour)
{
    struct Case {
        std::optional<std::string_view> value;
        ColourStyle style;
    };
    Case const cases[] = {
        { std::nullopt, ColourStyle::Automatic },
        { "always", ColourStyle::Always },
        { "never", ColourStyle::Never },
        { "auto", ColourStyle::Automatic },
        { "Always", ColourStyle::Automatic },
        { "", ColourStyle::Automatic },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_colour_style(c.value), c.style) << c.value.value_or("<unset>");
}

}
}
