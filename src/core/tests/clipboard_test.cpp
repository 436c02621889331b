/*
 * Copies content to the X clipboard and checks it from outside, by pasting with xclip and by
 * looking in /proc for the helper processes that own the selection. The fixture starts a server,
 * points DISPLAY at it and, at the end, expects clearing the clipboard to end the remaining
 * owners. Processes come and go on their own time, so checks on the number of owners after a
 * change poll through eventually(). The file URL cases at the end need neither a server nor an
 * owner.
 */
#include "core/output/clipboard.hpp"

#include "support/support.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <thread>
#include <unistd.h>

// Last: Xlib defines None, which gtest uses as a name.
#include <X11/Xlib.h>

namespace velmox_core::output {
namespace {

namespace fs = std::filesystem;
using velmox::platform::clipboard::OwnerCommand;

// owners() recognises processes by this same executable path, so both must name the same binary.
OwnerCommand helper_owner()
{
    return OwnerCommand { VELMOX_CLIPBOARD_OWNER_HELPER, {} };
}

// The fixed seed gives the same bytes on each run. A generator call yields 32 bits, of which the
// cast keeps the low eight.
std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Gives the bytes the type paste() returns, with embedded NUL bytes kept.
std::string as_text(std::vector<std::uint8_t> const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Waits for something another process does; the limit only keeps a broken run from hanging.
template<typename Predicate>
bool eventually(Predicate predicate)
{
    // The steady clock ignores changes of the wall clock. The predicate runs before the limit is
    // looked at, so a condition that already holds returns without sleeping.
    auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Each test gets its own X server: the clipboard is global to a display, and tests run in
// parallel.
class Clipboard : public ::testing::Test {
protected:
    // The server is a member initialiser, so it runs before DISPLAY is set. xclip and the owners
    // are child processes that take the variable from this environment.
    Clipboard()
        : m_server(velmox::test::XServer::start({ 64, 64, 24 }))
    {
        setenv("DISPLAY", m_server.display().c_str(), 1);
    }

    // The body runs before m_server is destroyed, so the display still exists while the clipboard
    // is cleared and the owners wind down.
    ~Clipboard() override
    {
        velmox::platform::clipboard::clear();
        EXPECT_TRUE(eventually([&] { return owners().empty(); })) << "an owner outlived its content";
    }

    // Pastes one target as another client does.
    static std::optional<std::string> paste(std::string const& target)
    {
        // A non-zero status means that nobody owns the selection or that the owner does not offer
        // the target. It becomes nullopt, which keeps it apart from content that is offered but
        // empty.
        auto const result = velmox::test::run_process({ "xclip", "-selection", "clipboard", "-o", "-t", target }, { .timeout_seconds = 30 });
        if (result.status != 0)
            return std::nullopt;
        return result.out;
    }

    static std::vector<std::string> targets()
    {
        std::vector<std::string> names;
        // The names come one per line, and a last line without a newline runs to the end of the
        // text: "B\nA" gives B, then A, and is returned as A, B. A failed paste gives an empty
        // list.
        auto const listed = paste("TARGETS").value_or("");
        std::size_t start = 0;
        while (start < listed.size()) {
            auto end = listed.find('\n', start);
            if (end == std::string::npos)
                end = listed.size();
            names.push_back(listed.substr(start, end - start));
            start = end + 1;
        }
        std::ranges::sort(names);
        return names;
    }

    // The owner processes serving this test's display.
    std::vector<pid_t> owners() const
    {
        std::vector<pid_t> found;
        std::string const display = "DISPLAY=" + m_server.display();
        for (auto const& entry : fs::directory_iterator("/proc")) {
            auto const name = entry.path().filename().string();
            // Process directories have purely numeric names; this passes over entries such as
            // "self" and "meminfo".
            if (!std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            std::error_code error;
            // A process may end during the walk or belong to another user. The error_code overload
            // then returns an empty path, which does not match, instead of throwing.
            if (fs::read_symlink(entry.path() / "exe", error) != fs::path(VELMOX_CLIPBOARD_OWNER_HELPER))
                continue;
            // Entries in environ end with a NUL byte. Searching with that byte included keeps
            // display ":1" from matching a process on ":10", which belongs to a test running in
            // parallel.
            auto const environment = velmox::test::read_file(entry.path() / "environ");
            if (environment.find(display + '\0') == std::string::npos)
                continue;
            // A zombie has ended already; only its parent has yet to reap it.
            if (velmox::test::read_file(entry.path() / "stat").find(") Z ") != std::string::npos)
                continue;
            found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
        return found;
    }

    velmox::test::XServer m_server;
};

// targets() returns its names sorted, so expected lists go through here and can be written in any
// order.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::ranges::sort(names);
    return names;
}

TEST_F(Clipboard, LargePngIsOfferedAsImagePngAndReadsBackWhole)
{
    // Far above one request, so it travels in INCR pieces.
    auto const png = random_bytes(4 * 1024 * 1024 + 123, 1);
    ASSERT_TRUE(copy_png_to_clipboard(png, helper_owner()));
    EXPECT_EQ(targets(), sorted({ "TARGETS", "TIMESTAMP", "image/png" }));
    auto const pasted = paste("image/png");
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->size(), png.size());
    // Compared as a plain bool, so a mismatch does not print both four-megabyte strings; the size
    // check above gives the first hint.
    EXPECT_TRUE(*pasted == as_text(png));
    // An image offer has no text target, so asking for one must fail instead of returning bytes.
    EXPECT_EQ(paste("UTF8_STRING"), std::nullopt);
}

TEST_F(Clipboard, TextIsOfferedAsUtf8AndLatin1)
{
    struct Case {
        std::string text;
        std::string utf8;
        std::string latin1;
    };
    // In Latin-1, ü is FC and ß is DF, while ✓ has no code and becomes "?". The literal is split
    // after \xDF because the following "e" would otherwise be read as another hex digit. Empty
    // text is still a full offer: the pastes give "", not nullopt.
    Case const cases[] = {
        { "plain line\nsecond\ttab", "plain line\nsecond\ttab", "plain line\nsecond\ttab" },
        { "Grüße ✓", "Grüße ✓", "Gr\xFC\xDF" "e ?" },
        // Ill-formed bytes become U+FFFD, which Latin-1 cannot carry.
        { "a\xFF" "b", "a\xEF\xBF\xBD" "b", "a?b" },
        { "", "", "" },
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(copy_text_to_clipboard(c.text, helper_owner())) << c.text;
        EXPECT_EQ(targets(), sorted({ "TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "STRING" })) << c.text;
        EXPECT_EQ(paste("UTF8_STRING"), c.utf8);
        EXPECT_EQ(paste("text/plain;charset=utf-8"), c.utf8);
        EXPECT_EQ(paste("STRING"), c.latin1);
    }
}

TEST_F(Clipboard, FileIsOfferedAsALinkFileManagersPaste)
{
    velmox::test::TempDir dir;
    auto const movie = dir / "my räcording #1.mov";
    velmox::test::write_file(movie, "movie");
    // The space becomes %20, ä its two UTF-8 bytes %C3%A4, and # becomes %23, since a bare # would
    // start a fragment.
    auto const url = "file://" + dir.path().string() + "/my%20r%C3%A4cording%20%231.mov";

    ASSERT_TRUE(copy_file_url_to_clipboard(movie, helper_owner()));
    EXPECT_EQ(targets(), sorted({ "TARGETS", "TIMESTAMP", "text/uri-list", "x-special/gnome-copied-files" }));
    // The two link targets differ in framing: a URI list ends its line with CR LF, while the file
    // manager form puts the "copy" verb on a first line and has no final newline.
    EXPECT_EQ(paste("text/uri-list"), url + "\r\n");
    EXPECT_EQ(paste("x-special/gnome-copied-files"), "copy\n" + url);
}

TEST_F(Clipboard, GifIsOfferedAsDataAndAsTheFile)
{
    velmox::test::TempDir dir;
    // Random bytes, not a real GIF: the data has to pass through uninterpreted.
    auto const gif = random_bytes(300 * 1024, 2);
    auto const file = dir / "loop.gif";
    velmox::test::write_file(file, as_text(gif));
    auto const url = "file://" + dir.path().string() + "/loop.gif";

    ASSERT_TRUE(copy_gif_file_to_clipboard(gif, file, helper_owner()));
    EXPECT_EQ(targets(), sorted({ "TARGETS", "TIMESTAMP", "image/gif", "text/uri-list", "x-special/gnome-copied-files" }));
    EXPECT_TRUE(paste("image/gif") == as_text(gif));
    EXPECT_EQ(paste("text/uri-list"), url + "\r\n");
    EXPECT_EQ(paste("x-special/gnome-copied-files"), "copy\n" + url);
}

TEST_F(Clipboard, EachCopyEndsTheOwnerOfThePreviousOne)
{
    ASSERT_TRUE(copy_text_to_clipboard("first", helper_owner()));
    auto const first = owners();
    ASSERT_EQ(first.size(), 1u);

    ASSERT_TRUE(copy_text_to_clipboard("second", helper_owner()));
    // The old owner may still be running just after the copy returns, so this waits until one
    // process is left and it is not the first one.
    EXPECT_TRUE(eventually([&] { return owners().size() == 1 && owners() != first; }));
    EXPECT_EQ(paste("UTF8_STRING"), "second");

    // Another application copying ends ours as well.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    // A selection belongs to a window, and this one need not be mapped. XSync sends the buffered
    // requests and waits until the server has handled them, so the ownership has changed before
    // the polling begins.
    Window const window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False), window, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(eventually([&] { return owners().empty(); }));
    XCloseDisplay(other);
}

TEST_F(Clipboard, FailedCopyLeavesTheClipboardEmpty)
{
    ASSERT_TRUE(copy_text_to_clipboard("previous", helper_owner()));
    struct Case {
        OwnerCommand owner;
        std::string_view cause;
    };
    Case const cases[] = {
        { OwnerCommand { "/nonexistent/velmox", {} }, "could not start /nonexistent/velmox" },
        // A program that is no owner ends without taking the selection.
        { OwnerCommand { "/bin/true", {} }, "the clipboard owner ended without an answer" },
    };
    for (auto const& c : cases) {
        auto const result = copy_png_to_clipboard(random_bytes(16, 3), c.owner);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "pasteboard rejected the image data");
        ASSERT_FALSE(result.error().causes.empty());
        EXPECT_EQ(result.error().causes.front(), c.cause);
        EXPECT_EQ(paste("UTF8_STRING"), std::nullopt);
        EXPECT_TRUE(eventually([&] { return owners().empty(); }));
        // Puts content back, so the next case again shows that a failed copy empties a clipboard
        // that was full.
        ASSERT_TRUE(copy_text_to_clipboard("previous", helper_owner()));
    }
}

TEST_F(Clipboard, OwnerStartedBeforehandTakesOneOfferAndEndsUnusedWithoutTouchingTheClipboard)
{
    using velmox::platform::clipboard::StartedOwner;
    ASSERT_TRUE(copy_text_to_clipboard("previous", helper_owner()));
    {
        // Dropped at the end of the block without an offer; afterwards just the owner of
        // "previous" may remain.
        auto unused = StartedOwner::start(helper_owner());
        ASSERT_TRUE(unused);
    }
    EXPECT_TRUE(eventually([&] { return owners().size() == 1; }));
    EXPECT_EQ(paste("UTF8_STRING"), "previous");

    auto started = StartedOwner::start(helper_owner());
    ASSERT_TRUE(started);
    ASSERT_TRUE(copy_text_to_clipboard("https://share.example/s/1", *started));
    EXPECT_EQ(targets(), sorted({ "TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "STRING" }));
    EXPECT_EQ(paste("UTF8_STRING"), "https://share.example/s/1");
    // The owner started beforehand is now the one left, as its offer displaced "previous".
    EXPECT_TRUE(eventually([&] { return owners().size() == 1; }));

    // A second offer fails as any failed copy does: the clipboard is left empty.
    auto const again = copy_text_to_clipboard("again", *started);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full(), "pasteboard rejected the text: the clipboard owner was given an offer already");
    EXPECT_EQ(paste("UTF8_STRING"), std::nullopt);
}

TEST_F(Clipboard, OwnerWithoutADisplayReportsWhy)
{
    // Both ways of starting an owner are tried under this name, because a child process takes its
    // environment when it starts.
    setenv("DISPLAY", ":none", 1);
    auto const result = copy_text_to_clipboard("text", helper_owner());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), "pasteboard rejected the text: could not open X display \":none\"");
    // Started ahead of its content, the owner opens the display before the offer comes and
    // answers the offer with the same failure.
    auto started = velmox::platform::clipboard::StartedOwner::start(helper_owner());
    ASSERT_TRUE(started);
    auto const later = copy_text_to_clipboard("text", *started);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().full(), "pasteboard rejected the text: could not open X display \":none\"");
    // DISPLAY belongs to the whole process, so it is put back before the fixture's destructor
    // runs.
    setenv("DISPLAY", m_server.display().c_str(), 1);
}

TEST(FileUrl, EncodesWhatAUrlPathCannotHold)
{
    struct Case {
        fs::path path;
        std::string_view url;
    };
    // Escapes are the UTF-8 bytes in upper-case hex: ? is %3F, and € is three bytes, %E2%82%AC.
    // Slashes stay as separators, and % itself must become %25 or it would read as an escape.
    Case const cases[] = {
        { "/tmp/shot.png", "file:///tmp/shot.png" },
        { "/tmp/a b/c#d?e%f.gif", "file:///tmp/a%20b/c%23d%3Fe%25f.gif" },
        { "/tmp/keep-._~!$&'()*+,;=:@.mov", "file:///tmp/keep-._~!$&'()*+,;=:@.mov" },
        { "/tmp/ü€.png", "file:///tmp/%C3%BC%E2%82%AC.png" },
        // Bytes that are no UTF-8 are read as U+FFFD.
        { "/tmp/\xFF.png", "file:///tmp/%EF%BF%BD.png" },
        // An existing directory is a directory link.
        { "/", "file:///" },
        { "/tmp", "file:///tmp/" },
    };
    for (auto const& c : cases) {
        auto const url = file_url(c.path);
        ASSERT_TRUE(url) << c.path;
        EXPECT_EQ(*url, c.url);
    }
    // A relative path is resolved against the working directory, as a file URL has to be absolute.
    auto const relative = file_url("shot.png");
    ASSERT_TRUE(relative);
    EXPECT_EQ(*relative, "file://" + fs::current_path().string() + "/shot.png");
}

}
}
