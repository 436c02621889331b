/*
 * Checks how many wheel clicks a scroll asks for, then captures a real scrolling window and
 * compares the stitched image with a page computed pixel by pixel. The parametrised test starts a
 * private X server, runs the fixture on it as a child process and waits for its ready line, which
 * carries the area to capture. A still of that area is the first view handed to capture_scrolling.
 * DISPLAY has to name the private server before the displays are listed.
 */
#include "core/capture/scrolling/scrolling.hpp"
#include "core/capture/scrolling/wheel_source.hpp"
#include "core/capture/still.hpp"
#include "core/display.hpp"
#include "fixtures/scroll_page_content.hpp"
#include "support/support.hpp"

#include <optional>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmox_core::capture::scrolling {
namespace {

// The count is the whole number of clicks that fits in the rows asked for, and at least 1. 272 /
// 54.29 is 5.01, so 5 clicks; at 300 rows a click the quotient is below 1 and is raised to 1. A
// rows_per_click of 0 must give 1 click too.
TEST(WheelClicks, SizedFromTheLargestMoveSeen)
{
    struct Case {
        double rows, rows_per_click;
        unsigned clicks;
    };
    Case const cases[] = {
        { 272, 0, 1 },      // nothing seen yet
        { 272, 54.29, 5 },  // 271 rows, under the 272 asked for
        { 272, 300, 1 },    // one click already moves more than asked
        { 0, 10, 1 },
        { 340, 1, 340 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(wheel_clicks_for(c.rows, c.rows_per_click), c.clicks) << c.rows << " " << c.rows_per_click;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The scroll-page fixture on a private X server, ended by its process id.
class ScrollPage {
public:
    ScrollPage(std::string const& display, Geometry const& window, int content_rows, int header_rows)
    {
        // Both ends are close-on-exec, so the fixture inherits just the copy that dup2 puts on its
        // standard output; that copy does not carry the flag.
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        std::vector<std::string> args = { VELMOX_SCROLL_PAGE_FIXTURE, std::to_string(window.x), std::to_string(window.y),
            std::to_string(window.width), std::to_string(window.height), std::to_string(content_rows), std::to_string(header_rows) };
        // argv and envp point into the strings of args and environment, so neither vector may
        // change once its pointers are taken.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = { "DISPLAY=" + display, "GDK_BACKEND=x11", "GTK_THEME=Adwaita", "NO_AT_BRIDGE=1" };
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            if (!text.starts_with("DISPLAY=") && !text.starts_with("GDK_BACKEND=") && !text.starts_with("GTK_THEME="))
                environment.emplace_back(text);
        }
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        int status = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end has to go before reading: while it is open, a fixture that dies
        // early gives no end of file and read_ready would sit out its timeout.
        close(pipe_fds[1]);
        if (status != 0) {
            close(pipe_fds[0]);
            throw std::runtime_error("could not start the scroll-page fixture");
        }
        m_ready = read_ready(pipe_fds[0]);
        close(pipe_fds[0]);
    }
    ~ScrollPage()
    {
        // m_pid names a real child here, because the constructor throws when the spawn fails and
        // the destructor then does not run. Waiting reaps the child, so the fixture is gone before
        // the X server, declared ahead of it in the test, is destroyed.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    ScrollPage(ScrollPage const&) = delete;
    ScrollPage& operator=(ScrollPage const&) = delete;

    // The window's geometry as the fixture reports it once drawn; none when it never was.
    std::optional<Geometry> const& ready() const { return m_ready; }

private:
    // Reads byte by byte up to the first newline and parses "ready x y width height". The 20
    // seconds limit the wait for a single byte, not for the line; a timeout, end of file or
    // malformed line gives nullopt.
    static std::optional<Geometry> read_ready(int fd)
    {
        std::string line;
        for (;;) {
            pollfd entry { fd, POLLIN, 0 };
            if (poll(&entry, 1, 20000) <= 0)
                return std::nullopt;
            char c;
            if (read(fd, &c, 1) != 1)
                return std::nullopt;
            if (c == '\n')
                break;
            line += c;
        }
        std::istringstream words(line);
        std::string word;
        Geometry geometry;
        if (!(words >> word >> geometry.x >> geometry.y >> geometry.width >> geometry.height) || word != "ready")
            return std::nullopt;
        return geometry;
    }

    pid_t m_pid = -1;
    std::optional<Geometry> m_ready;
};

// Lays the header on top and counts content rows from 0 below it: with a 48-row header, image row
// 48 is content row 0.
Image expected_page(int width, int content_rows, int header_rows)
{
    using velmox::test::scroll_page::Part;
    auto image = Image::blank(std::uint32_t(width), std::uint32_t(content_rows + header_rows));
    for (int y = 0; y < content_rows + header_rows; ++y) {
        for (int x = 0; x < width; ++x) {
            auto colour = y < header_rows ? velmox::test::scroll_page::pixel(Part::Header, std::uint32_t(x), std::uint32_t(y))
                                          : velmox::test::scroll_page::pixel(Part::Content, std::uint32_t(x), std::uint32_t(y - header_rows));
            auto* p = image.pixel(std::uint32_t(x), std::uint32_t(y));
            p[0] = std::uint8_t(colour >> 16);
            p[1] = std::uint8_t(colour >> 8);
            p[2] = std::uint8_t(colour);
            p[3] = 255;
        }
    }
    return image;
}

struct PageCase {
    char const* name;
    int header_rows;
    bool sticky;
};

void PrintTo(PageCase const& c, std::ostream* out)
{
    *out << c.name;
}

class ScrollingCaptureX11 : public testing::TestWithParam<PageCase> { };

TEST_P(ScrollingCaptureX11, CapturesTheWholeScrollAreaOfAWindow)
{
    auto const& c = GetParam();
    int const width = 320;
    int const height = 400;
    // GTK scrolls a page by page_size^(2/3) rows a click. The last scroll stops at the end of
    // the page and must still move more rows than the seam search starts from (a fiftieth
    // of the viewport), so the page's length is chosen to leave 175 and 249 rows for it.
    int const content_rows = 900;
    auto server = velmox::test::XServer::start({ .width = 800, .height = 600 });
    ScrollPage page(server.display(), { 100, 60, width, height }, content_rows, c.header_rows);
    ASSERT_TRUE(page.ready()) << "the fixture did not come up";
    auto area = *page.ready();
    ASSERT_EQ(area.width, width);
    ASSERT_EQ(area.height, height);

    setenv("DISPLAY", server.display().c_str(), 1);
    auto displays = display::active_displays();
    ASSERT_EQ(displays.size(), 1u);
    StillRequest request { {}, { double(area.x), double(area.y), double(area.width), double(area.height) }, false };
    auto first = capture_still(request, displays);
    ASSERT_TRUE(first) << first.error().full();
    auto capture = capture_scrolling(std::move(*first), request, displays);
    ASSERT_TRUE(capture) << capture.error().full();

    EXPECT_TRUE(capture->image == expected_page(width, content_rows, c.header_rows)) << capture->image.width << "×" << capture->image.height;
    EXPECT_EQ(capture->has_sticky, c.sticky);
    // The first view and three scrolls. Without a header the view can move 900 - 400 = 500 rows:
    // about 54 with the first click, about 271 with the next five, and the rest up to the end of
    // the page.
    EXPECT_EQ(capture->segments, 4u);
    EXPECT_EQ(capture->rect, (display::Rect { 100, 60, double(width), double(content_rows + c.header_rows) }));
}

INSTANTIATE_TEST_SUITE_P(Pages, ScrollingCaptureX11,
    testing::Values(PageCase { "Plain", 0, false }, PageCase { "FixedHeader", 48, true }),
    [](testing::TestParamInfo<PageCase> const& info) { return std::string(info.param.name); });

}
}
