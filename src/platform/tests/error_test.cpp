/*
 * Follows an error from fail through TRY_CONTEXT to its two printed forms. full() joins message
 * and cause with a colon; report() puts the causes below, numbered from 0 once there is more than
 * one.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

namespace velmox {
namespace {

Result<int> parse_positive(int value)
{
    if (value <= 0)
        return fail("value must be positive");
    return value;
}

Result<int> doubled(int value)
{
    // A failure returns from doubled here with the context in front, so the next line sees a plain
    // int.
    auto parsed = TRY_CONTEXT(parse_positive(value), "could not double value");
    return parsed * 2;
}

TEST(Error, TryPropagatesAndWrapsCauses)
{
    EXPECT_EQ(doubled(4).value(), 8);
    auto failed = doubled(-1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "could not double value: value must be positive");
}

TEST(Error, ReportLaysOutCauses)
{
    struct Case {
        Error error;
        std::string report;
    };
    Case const cases[] = {
        { { "plain", {} }, "plain" },
        { { "outer", { "inner" } }, "outer\n\nCaused by:\n    inner" },
        { { "outer", { "first", "second\nline" } },
            "outer\n\nCaused by:\n    0: first\n    1: second\n       line" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.error.report(), c.report);
}

}
}
