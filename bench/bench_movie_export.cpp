// The MPEG-4 export of a 10 s 1920x1080 30 fps recording with a trim, one cut and speed
// 1.5, against the ffmpeg command line making the same edit with the same x264 preset
// and quality.
#include "support.hpp"

#include "support/support.hpp"

#include "media/entry.hpp"
#include "media/movie_writer.hpp"

#include <fmt/format.h>

using namespace velmox;

// Has ffmpeg generate a source movie in a scratch folder, then times two ways of making the same
// edit from it: a JSON export request run in this process, and an ffmpeg filter graph run as a
// child. The request and the graph describe the edit separately, so a change to the trim, cut or
// speed has to be made in both. A missing ffmpeg or a failing export ends the run with status 1.
int main()
{
    if (!bench::have_program("ffmpeg")) {
        fmt::print(stderr, "bench_movie_export: ffmpeg is missing (scripts/setup --bench)\n");
        return 1;
    }
    test::TempDir const scratch;
    auto const source = scratch / "recording.mp4";
    auto const ours_output = scratch / "ours.mp4";
    auto const peer_output = scratch / "peer.mp4";
    // A moving test picture with a tone, like a screen recording with sound.
    bench::run_peer({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
        "-t", "10", "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac", source.string() });

    // Keep 1 … 9 s without 3 … 4 s, at speed 1.5.
    auto const request = fmt::format(R"({{"operation":"export","source":"{}","destination":"{}","spec":{{"format":"mp4","trim":{{"start":1.0,"end":9.0}},)"
                                     R"("cuts":[{{"start":3.0,"end":4.0}}],"overlays":[],"motion":[],"effects":[],"camera_motion":null,)"
                                     R"("filters":{{"speed":1.5,"grayscale":false,"brightness":0.0,"contrast":1.0,"saturation":1.0}},)"
                                     R"("looping":{{"mode":"forever"}},"gif":{{"fps":15,"width":null}}}}}})",
        source.string(), ours_output.string());
    // The kept ranges 1–3 s and 4–9 s are cut out and their timestamps reset to zero, so that
    // concat can join them into 2 + 5 = 7 s. Dividing the timestamps by 1.5 leaves about 4.67 s,
    // and fps=30 brings the squeezed frames back to the source rate. atempo shortens the sound to
    // match.
    auto const graph = "[0:v]trim=1:3,setpts=PTS-STARTPTS[v1];[0:v]trim=4:9,setpts=PTS-STARTPTS[v2];"
                       "[0:a]atrim=1:3,asetpts=PTS-STARTPTS[a1];[0:a]atrim=4:9,asetpts=PTS-STARTPTS[a2];"
                       "[v1][a1][v2][a2]concat=n=2:v=1:a=1[v][a];[v]setpts=PTS/1.5,fps=30[vo];[a]atempo=1.5[ao]";

    auto const [ours_time, peer_time] = bench::median_seconds(
        5,
        [&] {
            // Zero-filled, so that c_str() below ends where the written text ends.
            std::string response(4096, '\0');
            auto status = velmox_media_execute(request.c_str(), nullptr, nullptr, response.data(), static_cast<std::intptr_t>(response.size()));
            if (status != 0) {
                fmt::print(stderr, "bench_movie_export: status {}: {}\n", status, response.c_str());
                std::exit(1);
            }
        },
        [&] {
            // Preset and quality come from MovieWriter's own constants, so the peer follows when
            // those change.
            bench::run_peer({ "ffmpeg", "-v", "error", "-y", "-i", source.string(), "-filter_complex", graph, "-map", "[vo]", "-map", "[ao]", "-c:v", "libx264",
                "-preset", velmox_media::MovieWriter::preset, "-crf", velmox_media::MovieWriter::quality, "-pix_fmt", "yuv420p", "-c:a", "aac",
                "-movflags", "+faststart", peer_output.string() });
        });
    bench::report("movie export 1920x1080 10 s, trim + cut + speed 1.5", ours_time, peer_time, "s");
    return 0;
}
