// 500 annotations on the editor canvas in Chromium (web/editor/bench/shapes.bench.ts): rebuilding
// them from a snapshot, the drawing of each frame of a 60-step drag, and the commit after it,
// against plain Konva with 500 rectangles. Targets: drag frames at 60 fps (p95 ≤ 16.7 ms) and a
// commit within one frame.
#include "support.hpp"

int main()
{
    return velmox::bench::run_page_benchmark("bench_editor_shapes", "bench/shapes.bench.ts");
}
