/*
 * Mixes sounds with an FFmpeg filter graph that scales each input, converts it to the output
 * format and adds them up. open creates a buffer source per input and one sink, then joins them
 * through a textual graph description. next pulls mixed frames from the sink and, whenever the
 * sink lacks data, has State::feed push a piece into each unfinished source before trying again.
 */
#include "media/audio_mix.hpp"

#include "platform/error.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace velmox_media {

// Samples asked of an input at a time.
static constexpr int input_frame_size = 1024;

// Lives behind a pointer, so moving an AudioMix leaves the graph and the raw filter pointers into
// it valid.
struct AudioMix::State {
    struct Source {
        TimelineAudio audio;
        AVFilterContext* buffer = nullptr; // belongs to the graph
        std::int64_t samples = 0;
        bool ended = false;
    };

    FilterGraphPtr graph { avfilter_graph_alloc() };
    std::vector<Source> sources;
    AVFilterContext* sink = nullptr; // belongs to the graph
    FramePtr mixed { av_frame_alloc() };

    MediaResult<void> feed();
};

// Any count but 1 is named stereo, so formats must have one or two channels.
static char const* layout_name(int channels)
{
    return channels == 1 ? "mono" : "stereo";
}

MediaResult<AudioMix> AudioMix::open(std::vector<Input> inputs, AudioFormat output, int frame_size)
{
    auto failure = [](int averror) { return std::unexpected(av_error("could not mix the sound", averror)); };
    auto state = std::make_unique<State>();
    if (!state->graph || !state->mixed || inputs.empty())
        return failure(AVERROR(ENOMEM));

    std::string description;
    std::string mixed_labels;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto const format = inputs[i].audio.format();
        // Declares the frames this source will receive, so the input must deliver planar float at
        // its stated rate. The time base makes one tick equal one sample.
        auto arguments = fmt::format("time_base=1/{0}:sample_rate={0}:sample_fmt=fltp:channel_layout={1}", format.sample_rate, layout_name(format.channels));
        AVFilterContext* buffer = nullptr;
        if (auto made = avfilter_graph_create_filter(&buffer, avfilter_get_by_name("abuffer"), fmt::format("in{}", i).c_str(), arguments.c_str(), nullptr, state->graph.get()); made < 0)
            return failure(made);
        state->sources.push_back({ std::move(inputs[i].audio), buffer });
        // A mono sound plays at full level on both sides; a plain layout conversion would
        // lower it by 3 dB.
        auto const spread = format.channels == 1 && output.channels == 2 ? "pan=stereo|c0=c0|c1=c0," : "";
        description += fmt::format("[in{0}]volume={1:.6f},{4}aformat=sample_fmts=fltp:sample_rates={2}:channel_layouts={3}[a{0}];", i, inputs[i].volume, output.sample_rate,
            layout_name(output.channels), spread);
        mixed_labels += fmt::format("[a{}]", i);
    }
    // A plain sum, as a player mixes tracks: amix would otherwise divide by the input count.
    description += fmt::format("{}amix=inputs={}:duration=longest:normalize=0[out]", mixed_labels, state->sources.size());

    if (auto made = avfilter_graph_create_filter(&state->sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, state->graph.get()); made < 0)
        return failure(made);

    AVFilterInOut* outputs = nullptr;
    // Prepending while walking backwards leaves the list in input order. The buffer sources are
    // listed as outputs because they feed the open [in0], [in1] labels of the description.
    for (std::size_t i = state->sources.size(); i-- > 0;) {
        auto* link = avfilter_inout_alloc();
        link->name = av_strdup(fmt::format("in{}", i).c_str());
        link->filter_ctx = state->sources[i].buffer;
        link->next = outputs;
        outputs = link;
    }
    auto* sink_input = avfilter_inout_alloc();
    sink_input->name = av_strdup("out");
    sink_input->filter_ctx = state->sink;
    auto parsed = avfilter_graph_parse_ptr(state->graph.get(), description.c_str(), &sink_input, &outputs, nullptr);
    // Parsing leaves unconnected ends in these lists, so both are freed whether or not it
    // succeeded.
    avfilter_inout_free(&sink_input);
    avfilter_inout_free(&outputs);
    if (parsed < 0)
        return failure(parsed);
    if (auto configured = avfilter_graph_config(state->graph.get(), nullptr); configured < 0)
        return failure(configured);
    // The sink regroups samples, so pieces of input_frame_size need not match the frame size the
    // caller wants.
    av_buffersink_set_frame_size(state->sink, unsigned(frame_size));
    return AudioMix(std::move(state));
}

AudioMix::AudioMix(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defined here because destroying the unique_ptr needs the complete State.
AudioMix::AudioMix(AudioMix&&) noexcept = default;
AudioMix& AudioMix::operator=(AudioMix&&) noexcept = default;
AudioMix::~AudioMix() = default;

// Gives every input that still has sound its next piece, and ends those that have none.
MediaResult<void> AudioMix::State::feed()
{
    for (auto& source : sources) {
        if (source.ended)
            continue;
        auto samples = TRY(source.audio.next(input_frame_size));
        if (!samples) {
            source.ended = true;
            // A null frame tells the filter that this input is over, so the mix continues with the
            // others instead of waiting for it.
            if (auto ended = av_buffersrc_add_frame_flags(source.buffer, nullptr, 0); ended < 0)
                return std::unexpected(av_error("could not mix the sound", ended));
            continue;
        }
        // The running sample count serves as timestamp: two pieces of 1024 get 0 and 1024. It is
        // advanced before the frame is handed over, because the filter takes the frame's contents
        // and resets it.
        samples->pts = source.samples;
        source.samples += samples->nb_samples;
        if (auto added = av_buffersrc_add_frame_flags(source.buffer, samples.get(), 0); added < 0)
            return std::unexpected(av_error("could not mix the sound", added));
    }
    return {};
}

MediaResult<FramePtr> AudioMix::next()
{
    auto& state = *m_state;
    // One round may not fill a frame: at equal rates, 4096 samples need at least four rounds of
    // 1024.
    while (true) {
        auto received = av_buffersink_get_frame(state.sink, state.mixed.get());
        if (received >= 0) {
            FramePtr frame(av_frame_alloc());
            if (!frame)
                return std::unexpected(av_error("could not mix the sound", AVERROR(ENOMEM)));
            // Moves the contents out and leaves the reusable frame blank for the next call.
            av_frame_move_ref(frame.get(), state.mixed.get());
            return frame;
        }
        if (received == AVERROR_EOF)
            return FramePtr {};
        if (received != AVERROR(EAGAIN))
            return std::unexpected(av_error("could not mix the sound", received));
        // With nothing left to feed, trying again could not bring more sound and the loop would
        // not end.
        if (std::ranges::all_of(state.sources, &State::Source::ended))
            return FramePtr {};
        TRY(state.feed());
    }
}

}
