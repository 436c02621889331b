/*
 * Checks the two steps that tie a capture to a window: filtering the listed windows into snap
 * targets, and picking the target that names the capture's source. The second step tries the
 * chosen window id first, then the frames, and falls back to the source application's name alone
 * when the frames leave no single answer.
 */
#include "overlay/capture_context.hpp"

#include <gtest/gtest.h>
#include <string>

namespace velmox_overlay {
namespace {

using velmox_core::library::CaptureMetadata;

TEST(CollectSnapTargets, OnScreenWindowsOfAtLeast40Points)
{
    std::vector<ShareableWindow> const windows = {
        { { 0, 0, 400, 300 }, 1, "Notes", "Todo", true },
        { { 0, 0, 39, 300 }, 2, "Narrow", std::nullopt, true },
        { { 0, 0, 400, 39.5 }, 3, "Flat", std::nullopt, true },
        { { 0, 0, 400, 300 }, 4, "Hidden", std::nullopt, false },
        { { 10, 10, 40, 40 }, 5, std::nullopt, std::nullopt, true },
    };
    EXPECT_EQ(collect_snap_targets(windows), (std::vector<SnapTarget> {
                                                 { "Notes", "Todo", { 0, 0, 400, 300 }, 1 },
                                                 { std::nullopt, std::nullopt, { 10, 10, 40, 40 }, 5 },
                                             }));
    // A failed listing gives an empty target list, not an error.
    EXPECT_TRUE(collect_snap_targets(velmox::fail("could not list windows")).empty());
}

TEST(CaptureContext, MatchesTheChosenOrTheOneFittingWindow)
{
    Rect const rect { 100, 100, 800, 600 };
    SnapTarget const notes { "Notes", "Todo", { 100, 100, 800, 600 }, 11 };
    // Measured by edges, this frame is at most 2 points off `rect`: left 101 against 100, right
    // 902 against 900. It therefore counts as a match, so two "Notes" windows can compete.
    SnapTarget const notes_twin { "Notes", "Other", { 101, 99, 801, 599 }, 12 };
    SnapTarget const browser { "Browser", "Docs", { 102, 98, 798, 602 }, 13 };
    SnapTarget const nameless { std::nullopt, "Panel", { 100, 100, 800, 600 }, 14 };
    SnapTarget const elsewhere { "Mail", "Inbox", { 500, 500, 300, 200 }, 15 };
    std::optional<std::string> const source = "Notes";

    struct Case {
        std::string name;
        std::vector<SnapTarget> targets;
        std::optional<std::uint32_t> chosen;
        std::optional<std::string> source;
        Rect rect;
        CaptureMetadata expected;
    };
    // Expected values are application, title and window id. When several frames fit, a single one
    // from the source application wins; otherwise title and id stay empty, because a wrong window
    // would be worse than none.
    Case const cases[] = {
        { "the chosen window, whatever its frame", { notes, elsewhere }, 15, source, rect, { "Mail", "Inbox", 15 } },
        { "a chosen window that has closed: matched by frame", { notes, elsewhere }, 99, source, rect, { "Notes", "Todo", 11 } },
        { "one frame match of another application", { browser, elsewhere }, std::nullopt, source, rect, { "Browser", "Docs", 13 } },
        { "the source application's window wins", { browser, notes }, std::nullopt, source, rect, { "Notes", "Todo", 11 } },
        { "two of the source application: no window", { notes, notes_twin, browser }, std::nullopt, source, rect, { "Notes", std::nullopt, std::nullopt } },
        { "two of other applications: no window", { browser, notes }, std::nullopt, "Mail", rect, { "Mail", std::nullopt, std::nullopt } },
        { "no match keeps the source application", { elsewhere }, std::nullopt, source, rect, { "Notes", std::nullopt, std::nullopt } },
        { "an edge 2.5 points off does not match", { notes }, std::nullopt, source, { 100, 100, 802.5, 600 }, { "Notes", std::nullopt, std::nullopt } },
        { "a window without an application clears the source", { nameless }, std::nullopt, source, rect, { std::nullopt, "Panel", 14 } },
        // Two absent names are equal, so the nameless window is the source's own.
        { "no source application prefers a nameless window", { browser, nameless }, std::nullopt, std::nullopt, rect, { std::nullopt, "Panel", 14 } },
        { "no targets", {}, 11, source, rect, { "Notes", std::nullopt, std::nullopt } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(capture_context(c.targets, c.chosen, c.source, c.rect), c.expected) << c.name;
}

}
}
