#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

// Movies made in code for the engine's tests (H.264 and AAC in MPEG-4), and what the
// tests read back from the engine's movies.
namespace velmox_media::test {

struct MovieSpec {
    int width = 320;
    int height = 240;
    double seconds = 1;
    int fps = 10;
    // The solid colour of frame `index`.
    std::function<std::array<std::uint8_t, 3>(int index)> colour = [](int) { return std::array<std::uint8_t, 3> { 0, 0, 255 }; };
    bool video = true;
    std::optional<double> tone_hz; // none: no sound track
    int sample_rate = 48000;
};

void write_movie(std::filesystem::path const& path, MovieSpec const& spec);

struct DecodedMovie {
    double duration = 0; // the container's
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> frames; // RGB24, rows packed
    bool has_audio = false;
    int sample_rate = 0;
    std::vector<float> samples; // channels averaged

    std::array<int, 3> pixel(std::size_t frame, int x, int y) const
    {
        auto const* p = frames.at(frame).data() + (std::size_t(y) * width + x) * 3;
        return { p[0], p[1], p[2] };
    }
};

DecodedMovie decode_movie(std::filesystem::path const& path);

// The strength of one frequency in the samples (Goertzel), as the amplitude of a sine.
double tone_amplitude(std::vector<float> const& samples, int sample_rate, double hz);

}
