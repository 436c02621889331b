#include "core/ocr/recognize.hpp"

#include "support/support.hpp"
#include "support/text_picture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <pthread.h>
#include <string_view>
#include <thread>

namespace velmox_core::ocr {
namespace {

// Black text on white, one layout line per "\n", saved as PNG.
std::filesystem::path text_image(velmox::test::TempDir const& dir, std::string const& name, char const* text)
{
    auto const png = velmox::test::text_png(text, { .width = 900, .height = 240, .font = "DejaVu Sans 28px", .line_spacing = 20 });
    auto const path = dir / name;
    velmox::test::write_file(path, std::string_view(reinterpret_cast<char const*>(png.data()), png.size()));
    return path;
}

TEST(RecognizeText, LinesInReadingOrder)
{
    velmox::test::TempDir dir;
    struct Case {
        char const* name;
        char const* drawn;
        char const* recognised;
    };
    Case const cases[] = {
        { "two lines", "Quarterly report ready\nMeeting moved to Friday", "Quarterly report ready\nMeeting moved to Friday" },
        // Leading spaces and blank lines never reach the text.
        { "blank line between", "   Backup finished\n\n\nDisk usage normal", "Backup finished\nDisk usage normal" },
        { "nothing", "", "" },
    };
    for (auto const& c : cases) {
        auto const text = recognize_text(text_image(dir, std::string(c.name) + ".png", c.drawn));
        ASSERT_TRUE(text) << c.name << ": " << text.error().full();
        EXPECT_EQ(*text, c.recognised) << c.name;
    }
}

// The threads of this process named `name`.
int threads_named(std::string_view name)
{
    int count = 0;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) {
        auto comm = velmox::test::read_file(task.path() / "comm");
        if (comm.ends_with('\n'))
            comm.pop_back();
        count += comm == name;
    }
    return count;
}

// Tesseract's OpenMP teams spin between lines and slow every other process down; on whatever
// thread it runs, the first or a later one, recognition starts no team. A team's threads take
// the name of the thread that made them and stay until it ends, so they are counted from it.
TEST(RecognizeText, RunsOnItsCallersThreadAlone)
{
    velmox::test::TempDir dir;
    auto const image = text_image(dir, "words.png", "Quarterly report ready");
    for (int run = 1; run <= 2; ++run) {
        std::thread([&] {
            ::pthread_setname_np(::pthread_self(), "vx-ocr-probe");
            auto const text = recognize_text(image);
            ASSERT_TRUE(text) << text.error().full();
            EXPECT_EQ(*text, "Quarterly report ready");
            EXPECT_EQ(threads_named("vx-ocr-probe"), 1) << "run " << run;
        }).join();
    }
}

TEST(RecognizeText, Failures)
{
    velmox::test::TempDir dir;
    auto const missing = dir / "missing.png";
    auto const image = text_image(dir, "words.png", "Hello");
    struct Case {
        char const* name;
        std::filesystem::path path;
        Settings settings;
        std::string message;
    };
    Case const cases[] = {
        { "missing file", missing, {}, "could not recognize text in " + missing.string() + ": " },
        { "language without data", image, { "xxx" }, "could not recognize text in " + image.string() + ": could not load the recognition data for \"xxx\"" },
        { "language naming a path", image, { "../eng" }, "could not recognize text in " + image.string() + ": unsupported recognition language \"../eng\"" },
    };
    for (auto const& c : cases) {
        auto const text = recognize_text(c.path, c.settings);
        ASSERT_FALSE(text) << c.name;
        EXPECT_EQ(text.error().full().substr(0, c.message.size()), c.message) << c.name << ": " << text.error().full();
    }
}

}
}
