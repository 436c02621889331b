// 500 annotations on the editor canvas in Chromium (web/editor/bench/shapes.bench.ts): rebuilding
// them from a snapshot, the drawing of each frame of a 60-step drag, and the commit after it,
// against plain Konva with 500 rectangles. Targets: drag frames at 60 fps (p95 ≤ 16.7 ms) and a
// commit within one frame.
#include "support.hpp"

#include "support/support.hpp"

#include <cstdio>
#include <sstream>

int main()
{
    auto const page = velmox::test::source_directory() / "web" / "editor";
    velmox::test::TempDir scratch;
    auto const figures = scratch / "figures.tsv";
    auto const result = velmox::test::run_process(
        { (page / "node_modules" / ".bin" / "vitest").string(), "run", "--root", page.string(), "--config",
            (page / "bench" / "vitest.config.ts").string() },
        { .environment = { { "VELMOX_BENCH_OUT", figures.string() } }, .timeout_seconds = 900 });
    if (result.status != 0) {
        std::fprintf(stderr, "bench_editor_shapes: the page benchmark failed:\n%s%s", result.out.c_str(), result.err.c_str());
        return 1;
    }
    // One line a figure: name, ours, the floor, unit, separated by tabs.
    std::istringstream lines(velmox::test::read_file(figures));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, ours, peer, unit;
        if (std::getline(fields, name, '\t') && std::getline(fields, ours, '\t') && std::getline(fields, peer, '\t') && std::getline(fields, unit))
            velmox::bench::report(name, std::stod(ours), std::stod(peer), unit);
    }
}
