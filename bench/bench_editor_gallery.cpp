// The capture gallery in Chromium on 10,000 captures with small thumbnail files
// (web/editor/bench/gallery.bench.ts): opening, and the frame times of 5 s of continuous
// scrolling, against Chromium scrolling a static page of 10,000 plain cards of the same size.
// Target: 60 fps (p95 frame ≤ 16.7 ms).
#include "support.hpp"

int main()
{
    return velmox::bench::run_page_benchmark("bench_editor_gallery", "bench/gallery.bench.ts");
}
