/*
 * Draws the synthetic images the benchmarks work on, and starts, watches and reports on the
 * programs they are compared with. Both image generators take a seed and return an opaque
 * four-byte RGBA image: one draws a desktop with cairo and Pango and copies the surface out, the
 * other computes each pixel. A snapshot of /proc feeds the search for a process and its
 * descendants, so the CPU time of a whole tree can be added up. Failure to start a program, or a
 * failed peer, ends the benchmark at once, whereas the page benchmark hands its status back.
 */
#include "support.hpp"

#include "support/support.hpp"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <pango/pangocairo.h>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

// posix_spawn takes the environment as an argument, so it is passed on explicitly for the child to
// inherit.
extern char** environ;

namespace velmox::bench {

namespace {

// Channels run from 0 to 1, as cairo takes them, and there is no alpha.
struct Colour {
    double r, g, b;
};

// Replaces the context's source colour, so a caller sets its own again before it draws anything
// else.
void fill_rect(cairo_t* cr, double x, double y, double w, double h, Colour c)
{
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Only builds the path, leaving the caller to fill or stroke it. Cairo's y axis points down, so
// the four quarter arcs run clockwise from the top right corner, and cairo joins the end of one to
// the start of the next with the straight edges.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // Without a fresh sub-path, the first arc would be joined by a line to whatever current point
    // was left, such as the one from a text call.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The point given is the top left corner of the laid-out text, not its baseline. The font string
// is a Pango description, family first and size in points last.
void text(cairo_t* cr, double x, double y, std::string const& content, char const* font, Colour c)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, content.c_str(), -1);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(description);
    g_object_unref(layout);
}

// Expects 32-bit RGB24 pixels, which cairo keeps as native-endian words with red in bits 16 to 23.
// A word of 0x00336699 becomes the bytes 0x33, 0x66, 0x99 and 255. The top byte is undefined in
// this format, so alpha is set rather than copied.
velmox_core::Image from_surface(cairo_surface_t* surface)
{
    // Pending drawing must reach memory before the pixels are read directly.
    cairo_surface_flush(surface);
    auto const width = std::uint32_t(cairo_image_surface_get_width(surface));
    auto const height = std::uint32_t(cairo_image_surface_get_height(surface));
    auto const stride = cairo_image_surface_get_stride(surface);
    auto const* data = cairo_image_surface_get_data(surface);
    auto image = velmox_core::Image::blank(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The stride counts bytes and may exceed four times the width, so it is applied to the
        // byte pointer before the cast.
        auto const* row = reinterpret_cast<std::uint32_t const*>(data + std::size_t(y) * stride);
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = image.pixel(x, y);
            p[0] = std::uint8_t(row[x] >> 16);
            p[1] = std::uint8_t(row[x] >> 8);
            p[2] = std::uint8_t(row[x]);
            p[3] = 255;
        }
    }
    return image;
}

constexpr char const* words[] = { "Capture", "library", "recording", "settings", "export", "window", "display", "shortcut",
    "annotation", "timeline", "gallery", "favourite", "upload", "share", "preview", "selection", "camera", "pointer",
    "folder", "template", "clipboard", "retention", "thumbnail", "search", "tag", "frame", "speed", "trim", "cloud" };

// Takes exactly one number from the generator per word, so changing a count shifts every later
// random choice in the image.
std::string sentence(std::mt19937& random, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        out += words[random() % std::size(words)];
    }
    return out;
}

}

// One generator serves the whole picture in drawing order, so a seed and size give the same words,
// sizes and chart lines. Adding, removing or reordering a random draw changes everything after it.
// Positions are written in units of a 1920-wide desktop and multiplied by s. The width alone sets
// that scale, while the height decides how much room the content has.
velmox_core::Image draw_ui(std::uint32_t width, std::uint32_t height, unsigned seed)
{
    std::mt19937 random(seed);
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
    auto* cr = cairo_create(surface);
    double const s = width / 1920.0; // the 4K screenshot is the same desktop at scale 2

    // Desktop with a soft gradient, then a window with its title bar.
    auto* gradient = cairo_pattern_create_linear(0, 0, width, height);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.20, 0.32, 0.52);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.55, 0.30, 0.45);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    fill_rect(cr, 0, 0, width, 28 * s, { 0.12, 0.12, 0.13 });
    // Font sizes are cut to whole points: at width 1280, s is 0.667 and 10 * s becomes 6.
    text(cr, 12 * s, 5 * s, "Velmox   File   Edit   View   Window   Help", fmt::format("DejaVu Sans {}", int(10 * s)).c_str(), { 0.9, 0.9, 0.9 });

    double const wx = 80 * s, wy = 70 * s, ww = width - 160 * s, wh = height - 140 * s;
    // The translucent shadow goes first, and the window then covers all but its rim. It reaches 4
    // units out at each side, 2 above and 8 below, since its height grows by 10 from a start 2
    // higher.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    rounded(cr, wx - 4 * s, wy - 2 * s, ww + 8 * s, wh + 10 * s, 14 * s);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.98);
    rounded(cr, wx, wy, ww, wh, 10 * s);
    cairo_fill(cr);
    // Starts 10 units down, where the rounded corners end, so its square corners do not stick out
    // of the window. It ends at 44 units, where the sidebar and toolbar begin.
    fill_rect(cr, wx, wy + 10 * s, ww, 34 * s, { 0.92, 0.92, 0.93 });
    Colour const lights[] = { { 0.99, 0.37, 0.34 }, { 0.99, 0.74, 0.18 }, { 0.16, 0.78, 0.25 } };
    for (int i = 0; i < 3; ++i) {
        cairo_set_source_rgb(cr, lights[i].r, lights[i].g, lights[i].b);
        cairo_arc(cr, wx + (20 + 22 * i) * s, wy + 24 * s, 6.5 * s, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    text(cr, wx + ww / 2 - 60 * s, wy + 14 * s, "Capture library", fmt::format("DejaVu Sans Bold {}", int(11 * s)).c_str(), { 0.2, 0.2, 0.2 });

    // Sidebar with a selected row and icons.
    double const sx = wx, sy = wy + 44 * s, sw = 240 * s;
    fill_rect(cr, sx, sy, sw, wh - 44 * s, { 0.93, 0.94, 0.96 });
    for (int i = 0; i < 18; ++i) {
        double const y = sy + (14 + i * 30) * s;
        // Rows stop once fewer than 30 units remain above the window's bottom edge. A short image
        // therefore draws fewer random words here, which also changes the text that follows.
        if (y > wy + wh - 30 * s)
            break;
        // The highlight is painted before the icon and label, which then turn white on top of it.
        if (i == 3) {
            cairo_set_source_rgb(cr, 0.20, 0.47, 0.96);
            rounded(cr, sx + 8 * s, y - 4 * s, sw - 16 * s, 26 * s, 6 * s);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, i == 3 ? 1 : 0.35, i == 3 ? 1 : 0.45, i == 3 ? 1 : 0.85);
        cairo_arc(cr, sx + 26 * s, y + 9 * s, 7 * s, 0, 2 * M_PI);
        cairo_fill(cr);
        text(cr, sx + 42 * s, y, sentence(random, 2), fmt::format("DejaVu Sans {}", int(10 * s)).c_str(), i == 3 ? Colour { 1, 1, 1 } : Colour { 0.15, 0.15, 0.18 });
    }

    // Toolbar with buttons and a search field.
    double const cx = sx + sw, cy = sy, cw = ww - sw;
    fill_rect(cr, cx, cy, cw, 48 * s, { 0.99, 0.99, 0.99 });
    for (int i = 0; i < 6; ++i) {
        cairo_set_source_rgb(cr, 0.88, 0.89, 0.91);
        rounded(cr, cx + (16 + i * 96) * s, cy + 10 * s, 86 * s, 28 * s, 6 * s);
        cairo_fill(cr);
        // Labels are neighbouring entries of the word list starting at the seed, so they take
        // nothing from the generator.
        text(cr, cx + (26 + i * 96) * s, cy + 15 * s, words[(seed + i) % std::size(words)], fmt::format("DejaVu Sans {}", int(10 * s)).c_str(), { 0.1, 0.1, 0.1 });
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    rounded(cr, cx + cw - 300 * s, cy + 10 * s, 280 * s, 28 * s, 14 * s);
    // Keeps the path, so the stroke below outlines the same shape.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.75, 0.76, 0.8);
    cairo_set_line_width(cr, 1 * s);
    cairo_stroke(cr);
    text(cr, cx + cw - 284 * s, cy + 15 * s, "Search captures", fmt::format("DejaVu Sans {}", int(10 * s)).c_str(), { 0.55, 0.55, 0.6 });

    // Content: a heading, paragraphs, a table and a chart.
    double const tx = cx + 28 * s;
    // From here y is a running cursor, and each block moves it past what it drew.
    double y = cy + 70 * s;
    text(cr, tx, y, "Recent captures", fmt::format("DejaVu Sans Bold {}", int(20 * s)).c_str(), { 0.1, 0.1, 0.12 });
    y += 44 * s;
    for (int i = 0; i < 4; ++i, y += 22 * s)
        text(cr, tx, y, sentence(random, 14), fmt::format("DejaVu Serif {}", int(11 * s)).c_str(), { 0.2, 0.2, 0.22 });
    y += 14 * s;
    double const table_w = cw * 0.55;
    // Draws up to 16 rows, fewer if the next would start within 40 units of the window's bottom
    // edge.
    for (int row = 0; row < 16 && y < wy + wh - 40 * s; ++row, y += 28 * s) {
        fill_rect(cr, tx, y, table_w, 28 * s, row % 2 ? Colour { 0.95, 0.96, 0.98 } : Colour { 1, 1, 1 });
        text(cr, tx + 8 * s, y + 5 * s, fmt::format("2026-12-{:02} 09:{:02}", 1 + row, (row * 7) % 60), fmt::format("DejaVu Sans Mono {}", int(10 * s)).c_str(), { 0.3, 0.3, 0.3 });
        text(cr, tx + 180 * s, y + 5 * s, sentence(random, 3), fmt::format("DejaVu Sans {}", int(10 * s)).c_str(), { 0.1, 0.1, 0.1 });
        text(cr, tx + table_w - 90 * s, y + 5 * s, fmt::format("{} KB", 100 + random() % 900), fmt::format("DejaVu Sans {}", int(10 * s)).c_str(), { 0.4, 0.4, 0.45 });
    }
    // The 90 units taken off the width are the 28 left of the table, the 30 between table and
    // chart, and 32 left over at the right.
    double const gx = tx + table_w + 30 * s, gy = cy + 120 * s, gw = cw - table_w - 90 * s, gh = 260 * s;
    fill_rect(cr, gx, gy, gw, gh, { 1, 1, 1 });
    cairo_set_line_width(cr, 2 * s);
    Colour const series[] = { { 0.2, 0.5, 0.9 }, { 0.9, 0.4, 0.2 }, { 0.3, 0.7, 0.3 } };
    for (auto const& colour : series) {
        cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
        double value = gh / 2;
        cairo_move_to(cr, gx, gy + value);
        for (double x = 0; x < gw; x += 12 * s) {
            value = std::clamp(value + (double(random() % 100) - 50) * 0.6 * s, 10 * s, gh - 10 * s);
            cairo_line_to(cr, gx + x, gy + value);
        }
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    // The pixels are copied out, so the surface can go straight afterwards.
    auto image = from_surface(surface);
    cairo_surface_destroy(surface);
    return image;
}

// Waves across the image give the light, between 0.2 and 0.8, and each channel scales it
// differently. At the top left corner light is 0.5, so the values before noise are 110, 95 and 80.
// The standard does not fix how normal_distribution draws, so the same seed may give other noise
// with another standard library.
velmox_core::Image draw_photo(std::uint32_t width, std::uint32_t height, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 3.0);
    auto image = velmox_core::Image::blank(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            double const u = double(x) / width, v = double(y) / height;
            double const light = 0.5 + 0.3 * std::sin(u * 5.1 + v * 2.3) * std::cos(v * 4.2 - u * 1.7);
            double const values[] = { light * 220 + 30 * v, light * 190 + 40 * std::sin(u * 9), light * 160 + 60 * u };
            auto* p = image.pixel(x, y);
            // Each channel gets its own noise. Normal noise has no bound, and converting a double
            // outside a byte's range is undefined, hence the clamp before the cast.
            for (int c = 0; c < 3; ++c)
                p[c] = std::uint8_t(std::clamp(values[c] + noise(random), 0.0, 255.0));
            p[3] = 255;
        }
    }
    return image;
}

// The first argument must be present and is used as a path, without a search through PATH. The
// caller gets the process id and has to wait for the child itself.
pid_t start_program(std::vector<std::string> const& argv, std::filesystem::path const& output)
{
    std::vector<char*> pointers;
    for (auto const& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    // The list only borrows the strings of argv, and the null pointer marks its end for the child.
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    auto const started = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (started != 0) {
        fmt::print(stderr, "bench: could not start {}\n", argv[0]);
        std::exit(1);
    }
    return pid;
}

// Processes come and go while the directory is read, so the table is not one exact moment. One
// that ends before its stat file is read yields no text and is left out.
std::map<pid_t, ProcessStat> process_table()
{
    std::map<pid_t, ProcessStat> table;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto const name = entry.path().filename().string();
        if (!std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name stands in parentheses and may itself hold spaces or a closing
        // parenthesis. In "42 (a) b) S 1" only the last one ends the name, so the fields are
        // counted from there.
        auto const close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        std::string field;
        unsigned long long utime = 0, stime = 0;
        fields >> state >> parent;
        // State and parent are fields 3 and 4. Skipping 5 to 13 leaves user and system time,
        // fields 14 and 15, next. Both count clock ticks: 250 ticks at 100 a second are 2.5
        // seconds.
        for (int i = 5; i <= 13; ++i)
            fields >> field;
        fields >> utime >> stime;
        table[std::stoi(name)] = { parent, double(utime + stime) / double(sysconf(_SC_CLK_TCK)) };
    }
    return table;
}

// Breadth first, with the result doubling as the queue. If 10 started 11 and 12, and 11 started
// 13, the result is 10, 11, 12, 13. The root is included even when the table lacks it.
std::vector<pid_t> process_tree(std::map<pid_t, ProcessStat> const& table, pid_t pid)
{
    std::vector<pid_t> tree { pid };
    // Indexed because push_back may move the elements, which would invalidate iterators.
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (auto const& [child, stat] : table)
            if (stat.parent == tree[i])
                tree.push_back(child);
    return tree;
}

// A peer gets 600 seconds. Any status but 0 ends the benchmark, since a time from a failed run
// would mean nothing.
void run_peer(std::vector<std::string> const& argv)
{
    auto const result = test::run_process(argv, { .timeout_seconds = 600 });
    if (result.status != 0) {
        fmt::print(stderr, "bench: {} failed: {}\n", argv[0], result.err);
        std::exit(1);
    }
}

bool have_program(std::string const& name)
{
    char const* path = std::getenv("PATH");
    std::string const paths = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= paths.size()) {
        // The last entry has no colon after it, so npos becomes the string's length. For
        // "/usr/bin:/bin" the entries end at 8 and 13, and start then becomes 14, which ends the
        // loop.
        auto const end = std::min(paths.find(':', start), paths.size());
        if (access((paths.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The last column is ours divided by the peer, so 1.5 against 3 prints 0.500. A peer of zero
// prints 0 instead of dividing.
void report(std::string const& name, double ours, double peer, std::string const& unit)
{
    fmt::print("{:<40} {:>11.3f}{:<3} {:>11.3f}{:<3} {:>8.3f}\n", name, ours, unit, peer, unit, peer == 0 ? 0.0 : ours / peer);
    // Shows each line as it is measured even when standard output is a pipe.
    std::fflush(stdout);
}

void write_bytes(std::filesystem::path const& path, std::vector<std::uint8_t> const& bytes)
{
    test::write_file(path, { reinterpret_cast<char const*>(bytes.data()), bytes.size() });
}

// The path of a scratch file goes to Vitest in the environment, the benchmark writes its figures
// there, and they are read once it has succeeded. The temporary directory therefore has to stay in
// scope until the end.
int run_page_benchmark(std::string const& name, std::string const& file)
{
    auto const page = velmox::test::source_directory() / "web" / "editor";
    velmox::test::TempDir scratch;
    auto const figures = scratch / "figures.tsv";
    auto const result = velmox::test::run_process(
        { (page / "node_modules" / ".bin" / "vitest").string(), "run", "--root", page.string(), "--config",
            (page / "bench" / "vitest.config.ts").string(), file },
        { .environment = { { "VELMOX_BENCH_OUT", figures.string() } }, .timeout_seconds = 900 });
    if (result.status != 0) {
        std::fprintf(stderr, "%s: the page benchmark failed:\n%s%s", name.c_str(), result.out.c_str(), result.err.c_str());
        return 1;
    }
    // One line a figure: name, ours, the floor, unit, separated by tabs.
    std::istringstream lines(velmox::test::read_file(figures));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string figure, ours, peer, unit;
        // The fourth read has no separator and takes the rest of the line as the unit. A line with
        // fewer than four fields is passed over, while a figure that is not a number makes stod
        // throw.
        if (std::getline(fields, figure, '\t') && std::getline(fields, ours, '\t') && std::getline(fields, peer, '\t') && std::getline(fields, unit))
            report(figure, std::stod(ours), std::stod(peer), unit);
    }
    return 0;
}

}
