/*
 * Decodes the kept pieces of a source's sound and hands them out as one continuous stream. Opening
 * picks the audio track, its decoder and the output format, then builds an FFmpeg filter graph for
 * tempo, sample format, rate and channels. After that the caller drives everything through next,
 * which pulls from the graph's sink and calls feed when the sink runs dry. Feed seeks to each
 * piece in turn, trims the decoded frames to it and renumbers them, so the graph sees no gaps.
 */
#include "media/timeline_audio.hpp"

#include "media/av_input.hpp"
#include "platform/error.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace velmox_media {

struct TimelineAudio::State {
    InputFormatPtr format;
    CodecContextPtr decoder;
    int stream = -1;
    double time_base = 0;
    double origin = 0;
    std::vector<TimelineSegment> segments;
    double speed = 1;
    AudioFormat output;

    FilterGraphPtr graph;
    // Both contexts belong to the graph and are freed with it.
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    int sink_frame_size = 0;

    std::optional<StreamDecoding> decoding;
    FramePtr decoded { av_frame_alloc() };
    // The piece being read. Moving on must also clear the flag below, or the next piece would be
    // read without its seek.
    std::size_t segment = 0;
    bool sought = false;
    bool flushed = false;
    std::int64_t fed = 0; // samples given to the graph

    MediaResult<void> build_graph();
    MediaResult<void> feed();
};

// Keeps a listed rate and turns others into 48000: 44100 stays, 192000 becomes 48000. The graph
// resamples to the result.
static int aac_sample_rate(int rate)
{
    static constexpr std::array rates = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000 };
    for (auto supported : rates) {
        if (supported == rate)
            return rate;
    }
    return 48000;
}

// atempo changes the tempo by 0.5 … 2 per stage; a chain of stages reaches 0.05 … 20.
static std::string tempo_chain(double speed)
{
    std::string chain;
    auto remaining = speed;
    // Speed 20 gives four stages of 2 and a last one of 1.25; speed 0.05 gives four of 0.5 and a
    // last one of 0.8. Zero or infinity would keep these loops running forever, so the speed must
    // come already clamped, as build_media_timeline leaves it.
    while (remaining > 2.0) {
        chain += "atempo=2.0,";
        remaining /= 2.0;
    }
    while (remaining < 0.5) {
        chain += "atempo=0.5,";
        remaining /= 0.5;
    }
    // The closing comma joins the chain to the aformat filter that build_graph puts after it.
    return chain + fmt::format("atempo={:.9f},", remaining);
}

// Needs the decoder open and the speed and output format set, since all of them are written into
// the filters' arguments.
MediaResult<void> TimelineAudio::State::build_graph()
{
    auto failure = [](int averror) { return std::unexpected(av_error("could not prepare the sound", averror)); };
    graph.reset(avfilter_graph_alloc());
    if (!graph)
        return failure(AVERROR(ENOMEM));
    AVChannelLayout layout {};
    // An unspecified layout has a channel count but no speaker positions, so the default layout
    // for that count stands in.
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, decoder->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&layout, &decoder->ch_layout);
    char layout_name[128] = {};
    av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
    av_channel_layout_uninit(&layout);
    // One tick of this time base is one sample, which lets feed number its frames by counting
    // samples.
    auto arguments = fmt::format("time_base=1/{0}:sample_rate={0}:sample_fmt={1}:channel_layout={2}", decoder->sample_rate,
        av_get_sample_fmt_name(decoder->sample_fmt), layout_name);
    if (auto made = avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in", arguments.c_str(), nullptr, graph.get()); made < 0)
        return failure(made);
    if (auto made = avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph.get()); made < 0)
        return failure(made);

    auto description = fmt::format("{}aformat=sample_fmts=fltp:sample_rates={}:channel_layouts={}", speed == 1 ? "" : tempo_chain(speed),
        output.sample_rate, output.channels == 1 ? "mono" : "stereo");
    auto* outputs = avfilter_inout_alloc();
    auto* inputs = avfilter_inout_alloc();
    // The names look swapped because they are seen from the parsed chain: our source's output
    // leads to the chain's input, and the chain's output leads to our sink.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    auto parsed = avfilter_graph_parse_ptr(graph.get(), description.c_str(), &inputs, &outputs, nullptr);
    // Parsing updates both lists through the pointers, and what remains is ours to free on success
    // and failure alike.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0)
        return failure(parsed);
    if (auto configured = avfilter_graph_config(graph.get(), nullptr); configured < 0)
        return failure(configured);
    return {};
}

MediaResult<std::optional<TimelineAudio>> TimelineAudio::open(std::filesystem::path const& path, MediaTimeline const& timeline)
{
    auto action = fmt::format("could not open the sound of {}", path.string());
    auto state = std::make_unique<State>();
    state->format = TRY(open_local_input(path, action));
    auto* raw = state->format.get();
    AVCodec const* codec = nullptr;
    auto stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    // A file without an audio track that can be decoded gives an empty result, not an error.
    if (stream < 0 || !codec)
        return std::optional<TimelineAudio> {};
    // Only what this track holds is kept; the rest of the file is not read.
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        raw->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    state->decoder = TRY(open_decoder(*raw, stream, *codec, action, 1));
    if (state->decoder->sample_rate <= 0 || state->decoder->ch_layout.nb_channels <= 0)
        return std::optional<TimelineAudio> {};

    state->stream = stream;
    state->time_base = av_q2d(raw->streams[stream]->time_base);
    state->origin = origin_seconds(*raw);
    state->decoding.emplace(*raw, *state->decoder, stream, "sound");
    state->segments = timeline.segments;
    state->speed = timeline.speed;
    // One channel stays mono, and any higher count is mixed to stereo.
    state->output = { aac_sample_rate(state->decoder->sample_rate), state->decoder->ch_layout.nb_channels == 1 ? 1 : 2 };
    TRY(state->build_graph());
    return std::optional<TimelineAudio>(TimelineAudio(std::move(state)));
}

TimelineAudio::TimelineAudio(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defaulted here, where State is complete, because deleting it through the unique_ptr needs the
// full type.
TimelineAudio::TimelineAudio(TimelineAudio&&) noexcept = default;
TimelineAudio& TimelineAudio::operator=(TimelineAudio&&) noexcept = default;
TimelineAudio::~TimelineAudio() = default;

AudioFormat TimelineAudio::format() const
{
    return m_state->output;
}

// Gives the graph the next piece of kept sound, or tells it that the sound has ended.
MediaResult<void> TimelineAudio::State::feed()
{
    auto failure = [](int averror) { return std::unexpected(av_error("could not prepare the sound", averror)); };
    while (segment < segments.size()) {
        auto const& piece = segments[segment];
        if (!sought) {
            // Rounded down and also passed as the upper limit, so the seek aims at or before the
            // piece's first sample; the surplus is trimmed further down. Adding the origin turns
            // timeline seconds back into the file's own timestamps.
            auto target = static_cast<std::int64_t>(std::floor((piece.source_start + origin) / time_base));
            avformat_seek_file(format.get(), stream, std::numeric_limits<std::int64_t>::min(), target, target, 0);
            decoding->restart();
            sought = true;
        }
        // The track may end before the piece does. Later pieces are still tried, and when none is
        // left the loop gives way to the flush.
        if (!TRY(decoding->next(*decoded))) {
            ++segment;
            sought = false;
            continue;
        }
        auto timestamp = decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp : decoded->pts;
        auto start = static_cast<double>(timestamp) * time_base - origin;
        auto rate = decoder->sample_rate;
        auto count = decoded->nb_samples;
        // Trims the frame to the piece in whole samples. At 48000 Hz, with a long piece from 2 s,
        // a frame of 1024 samples starting at 1.99 s gets first = 480 and keeps 544; one starting
        // at 1.9 s has both values clamped to 1024 and is skipped.
        auto first = std::clamp<std::int64_t>(std::llround((piece.source_start - start) * rate), 0, count);
        auto last = std::clamp<std::int64_t>(std::llround((piece.source_end - start) * rate), 0, count);
        // The frame lies past the piece and is dropped; the next piece seeks for itself.
        if (start >= piece.source_end) {
            ++segment;
            sought = false;
            continue;
        }
        if (last <= first)
            continue;

        FramePtr kept(av_frame_alloc());
        kept->format = decoded->format;
        kept->sample_rate = rate;
        kept->nb_samples = static_cast<int>(last - first);
        if (auto copied = av_channel_layout_copy(&kept->ch_layout, &decoded->ch_layout); copied < 0)
            return failure(copied);
        if (auto allocated = av_frame_get_buffer(kept.get(), 0); allocated < 0)
            return failure(allocated);
        av_samples_copy(kept->extended_data, decoded->extended_data, 0, static_cast<int>(first), kept->nb_samples, kept->ch_layout.nb_channels,
            static_cast<AVSampleFormat>(kept->format));
        // Timestamps count the samples fed so far, not source time, and this closes the gaps:
        // after a 2 s piece at 48000 Hz the next frame gets 96000, wherever it was cut from.
        kept->pts = fed;
        fed += kept->nb_samples;
        if (auto added = av_buffersrc_add_frame(source, kept.get()); added < 0)
            return failure(added);
        return {};
    }
    // Keeps next from feeding again. The null frame marks the end of input and lets the filters
    // give out the samples they still hold.
    flushed = true;
    if (auto added = av_buffersrc_add_frame(source, nullptr); added < 0)
        return failure(added);
    return {};
}

MediaResult<FramePtr> TimelineAudio::next(int frame_size)
{
    auto& state = *m_state;
    // The sink is told only of a changed size; zero or less leaves the last setting in place.
    if (frame_size > 0 && frame_size != state.sink_frame_size) {
        av_buffersink_set_frame_size(state.sink, static_cast<unsigned>(frame_size));
        state.sink_frame_size = frame_size;
    }
    FramePtr frame(av_frame_alloc());
    while (true) {
        auto received = av_buffersink_get_frame(state.sink, frame.get());
        if (received >= 0)
            return frame;
        if (received == AVERROR_EOF)
            return FramePtr {};
        if (received != AVERROR(EAGAIN))
            return std::unexpected(av_error("could not prepare the sound", received));
        // No more input can come, so a sink that still asks for some counts as finished.
        if (state.flushed)
            return FramePtr {};
        TRY(state.feed());
    }
}

}
