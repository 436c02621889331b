// Still thumbnails at 480 pixels against `vipsthumbnail` on the same files: photos as
// JPEG and screenshots as PNG, written to disk as PNG by both.
#include "support.hpp"

#include "support/support.hpp"

#include "core/encode/still.hpp"
#include "core/thumbnail/thumbnail.hpp"

#include <fmt/format.h>

using namespace velmox;

// Draws three photos and three screenshots, saves them as files and copies each under new names,
// giving two groups of 12 files. For each group it then times thumbnailing the whole list, one
// file after another in this process against a single vipsthumbnail run given all the paths. Times
// are turned into files per second before they are reported. A missing peer or a failed encode or
// thumbnail ends the run with status 1.
int main()
{
    if (!bench::have_program("vipsthumbnail")) {
        fmt::print(stderr, "bench_thumbnail: vipsthumbnail is missing (scripts/setup --bench)\n");
        return 1;
    }
    test::TempDir const scratch;
    auto const& dir = scratch.path();
    // Separate output folders are needed because outputs keep the input's stem: the thumbnail of
    // ui0.png is also called ui0.png and would otherwise replace its own source.
    std::filesystem::create_directory(dir / "ours");
    std::filesystem::create_directory(dir / "peer");

    struct Group {
        std::string name;
        std::vector<std::filesystem::path> files;
    };
    std::vector<Group> groups { { "photos 4000x3000 jpeg", {} }, { "screenshots 1080p and 4k png", {} } };
    // Encodes and writes one input, and records its path in the group, so the group's list matches
    // what is on disk.
    auto const save = [&](Group& group, velmox_core::Image const& image, velmox_core::encode::StillFormat format, std::string const& name) {
        auto const bytes = velmox_core::encode::encode_still(image, format);
        if (!bytes) {
            fmt::print(stderr, "bench_thumbnail: {}\n", bytes.error().full());
            std::exit(1);
        }
        group.files.push_back(dir / name);
        bench::write_bytes(group.files.back(), *bytes);
    };
    for (unsigned i = 0; i < 3; ++i)
        save(groups[0], bench::draw_photo(4000, 3000, 11 + i), velmox_core::encode::StillFormat::Jpeg, fmt::format("photo{}.jpg", i));
    save(groups[1], bench::draw_ui(1920, 1080, 21), velmox_core::encode::StillFormat::Png, "ui0.png");
    save(groups[1], bench::draw_ui(1920, 1080, 22), velmox_core::encode::StillFormat::Png, "ui1.png");
    save(groups[1], bench::draw_ui(3840, 2160, 23), velmox_core::encode::StillFormat::Png, "ui2.png");

    // Copies under other names, so the peer's start-up is spread over many files as a
    // batch run would spread it.
    for (auto& group : groups) {
        // A copy of the list, because the loop below appends to group.files, which may reallocate
        // while it is being walked.
        auto const originals = group.files;
        for (int copy = 1; copy < 4; ++copy) {
            for (auto const& file : originals) {
                // photo0.jpg gives photo0-1.jpg to photo0-3.jpg. The stems stay distinct, so no
                // two outputs collide.
                group.files.push_back(dir / fmt::format("{}-{}{}", file.stem().string(), copy, file.extension().string()));
                std::filesystem::copy_file(file, group.files.back());
            }
        }
    }

    for (auto const& group : groups) {
        // vipsthumbnail puts each input's base name in place of %s, and the .png ending makes it
        // write PNG for the JPEG inputs too.
        std::vector<std::string> argv { "vipsthumbnail", "--size", "480", "-o", (dir / "peer" / "%s.png").string() };
        for (auto const& file : group.files)
            argv.push_back(file.string());
        auto const [ours, peer] = bench::median_seconds(
            5,
            [&] {
                for (auto const& file : group.files) {
                    auto const thumbnail = velmox_core::thumbnail::generate_still(file, 480);
                    if (!thumbnail) {
                        fmt::print(stderr, "bench_thumbnail: {}\n", thumbnail.error().full());
                        std::exit(1);
                    }
                    // Writing the file is part of the timed work, as it is for the peer.
                    bench::write_bytes(dir / "ours" / (file.stem().string() + ".png"), thumbnail->png);
                }
            },
            [&] { bench::run_peer(argv); });
        // Twelve files in 0.5 s would give 24 files/s, so here the larger number is the better
        // one.
        auto const count = double(group.files.size());
        bench::report(fmt::format("thumbnail 480 {} (files/s)", group.name), count / ours, count / peer, "/s");
    }
    return 0;
}
