// `velmox cloud upload` of a 20 MiB movie that the service wants in four 5 MiB parts
// straight to object storage, against curl PUTting the same four parts to the same fake in
// one invocation. Both run in the cloud sandbox (its own network namespace, the fake cloud
// on port 443 under the production names); ours also copies the export into the library,
// hashes it twice, keeps the bookkeeping and asks for the session, the plan, the
// completion and the share.
#include "core/library/library.hpp"
#include "support.hpp"
#include "support/cloud/fake_cloud.hpp"
#include "support/cloud/sandbox.hpp"
#include "support/cloud/sign_in.hpp"
#include "support/cloud/upload_service.hpp"
#include "support/support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <random>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using velmox::test::RunOptions;
using velmox::test::SandboxKeyring;

constexpr std::size_t movie_bytes = 20 * 1024 * 1024;
constexpr std::size_t part_bytes = 5 * 1024 * 1024;

// Thrown, so that the X server and the fake end with the stack before the process does.
[[noreturn]] void give_up(std::string const& what)
{
    throw std::runtime_error(what);
}

// An "ftyp" box and an "mdat" box of noise, exactly 20 MiB: what the upload checks of a
// movie, with a payload that does not compress.
std::string make_movie()
{
    std::string movie("\0\0\0\x18" "ftypisom\0\0\x02\0" "isommp42", 24);
    auto const mdat = static_cast<std::uint32_t>(movie_bytes - movie.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        movie.push_back(static_cast<char>(mdat >> shift));
    movie += "mdat";
    std::mt19937 random(11);
    while (movie.size() < movie_bytes)
        movie.push_back(static_cast<char>(random()));
    return movie;
}

int run_inside()
{
    if (auto failure = velmox::test::set_up_cloud_sandbox(SandboxKeyring::Private))
        give_up("could not set up the cloud sandbox: " + *failure);
    auto fake = velmox::test::FakeCloud::start();
    velmox::test::serve_sign_in(*fake, velmox::test::tokens_answer);
    velmox::test::FakeBrowser browser;
    auto const login = velmox::test::run_velmox({ "cloud", "login", "--client-id", "bench" }, browser.options());
    if (login.status != 0)
        give_up("could not sign in: " + login.err);
    auto const x = velmox::test::XServer::start();
    RunOptions with_display;
    with_display.environment["DISPLAY"] = x.display();
    with_display.timeout_seconds = 300;

    velmox::test::TempDir work;
    auto const movie = make_movie();
    velmox::test::write_file(work / "filed.mp4", movie);
    auto library = velmox_core::library::Library::open();
    if (!library)
        give_up(library.error().full());
    // The capture says the movie's size, which the upload needs for an MPEG-4.
    auto const entry = library->add_file_with_metadata(work / "filed.mp4", true, 1920, 1080, {});
    if (!entry)
        give_up(entry.error().full());
    velmox::test::write_file(work / "movie.mp4", movie);

    constexpr int repetitions = 9;
    // Every upload publishes a share of its own, so each run gets its own session.
    std::vector<velmox::test::UploadSession> sessions;
    for (int run = 1; run <= repetitions; ++run) {
        auto const id = fmt::format("bench-{}", run);
        std::vector<velmox::test::PlanPart> parts;
        for (std::uint32_t number = 1; number <= 4; ++number)
            parts.push_back({ number, part_bytes, velmox::test::part_url(id, number) });
        sessions.push_back({ .id = id, .mode = "r2_multipart", .plan = { 200, velmox::test::plan_answer(id, parts) } });
    }
    velmox::test::serve_upload_sessions(*fake, sessions);
    std::vector<std::string> curl = { "curl", "-sS", "--fail", "--cacert", fake->ca_file().string() };
    for (std::uint32_t number = 1; number <= 4; ++number) {
        auto const part_file = work / fmt::format("part-{}", number);
        velmox::test::write_file(part_file, std::string_view(movie).substr((number - 1) * part_bytes, part_bytes));
        curl.insert(curl.end(), { "-T", part_file.string(), "-o", "/dev/null", velmox::test::part_url("bench-1", number) });
    }

    auto const ours = [&] {
        auto const result = velmox::test::run_velmox({ "cloud", "upload", (work / "movie.mp4").string(), "--capture-id", entry->id }, with_display);
        if (result.status != 0)
            give_up("velmox cloud upload failed: " + result.err);
    };
    auto const peer = [&] { velmox::bench::run_peer(curl); };
    auto const [ours_seconds, peer_seconds] = velmox::bench::median_seconds(repetitions, ours, peer);
    velmox::bench::report("cloud upload 20 MiB MP4, 4 parts", ours_seconds, peer_seconds, "s");
    return 0;
}

}

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--inside-sandbox") {
        try {
            return run_inside();
        } catch (std::exception const& failure) {
            std::fprintf(stderr, "bench_upload: %s\n", failure.what());
            return 1;
        }
    }
    velmox::test::TempDir home;
    RunOptions options;
    options.environment["HOME"] = home.path().string();
    options.environment["XDG_RUNTIME_DIR"] = home.path().string();
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    options.environment["DISPLAY"] = std::nullopt;
    options.timeout_seconds = 900;
    auto command = velmox::test::cloud_sandbox_command(SandboxKeyring::Private);
    command.push_back(fs::read_symlink("/proc/self/exe").string());
    command.push_back("--inside-sandbox");
    auto const result = velmox::test::run_process(command, options);
    std::fputs(result.out.c_str(), stdout);
    if (result.status != 0)
        std::fprintf(stderr, "bench_upload: the sandboxed run failed (status %d)\n%s", result.status, result.err.c_str());
    return result.status;
}
