/*
 * Turns one request record into the JSON object the engine reads. write_request sets a
 * RequestWriter on a scratch string and visits the variant, which picks the write overload for the
 * record it holds. Each overload opens the object through begin, writes its members in a fixed
 * order with help from the methods for nested records, and closes the object. A path that is not
 * valid UTF-8 stops the writing through TRY, and the scratch string is then dropped.
 */
#include "core/json/write.hpp"
#include "core/text/unicode.hpp"
#include "core/video/native.hpp"

namespace velmox_core::video {

namespace {

// Writes the members of one request in the order the engine documents; every optional
// member is written, as null when absent.
class RequestWriter {
public:
    // Output goes into the given string, which has to stay alive as long as the writer does.
    explicit RequestWriter(std::string& out)
        : m_json(out)
    {
    }

    velmox::Result<void> write(request::Inspect const& request)
    {
        begin("inspect");
        TRY(path("source", request.source));
        m_json.end_object();
        return {};
    }

    velmox::Result<void> write(request::Export const& request)
    {
        begin("export");
        TRY(path("source", request.source));
        TRY(path("destination", request.destination));
        // The key needs exactly one value after it; export_spec supplies the whole nested object.
        m_json.key("spec");
        TRY(export_spec(request.spec));
        m_json.end_object();
        return {};
    }

    velmox::Result<void> write(request::AnimateStill const& request)
    {
        begin("animate_still");
        TRY(path("source", request.source));
        TRY(path("destination", request.destination));
        // The duration goes out as it stands. Keeping it within limits is up to the caller, before
        // the record is built.
        m_json.member("duration", request.duration);
        m_json.key("effects");
        TRY(effects(request.effects));
        m_json.key("camera_motion");
        // Writes one value in either case, an object or null, so the key is not left without one.
        camera_motion(request.camera_motion);
        m_json.key("gif");
        gif(request.gif);
        m_json.key("looping");
        looping(request.looping);
        m_json.end_object();
        return {};
    }

    velmox::Result<void> write(request::RenderAnnotations const& request)
    {
        begin("render_annotations");
        // This is the one request whose source may be missing. path needs a real path, so the two
        // cases part before the call.
        if (request.source)
            TRY(path("source", *request.source));
        else
            null_member("source");
        TRY(path("destination", request.destination));
        m_json.member("width", request.width);
        m_json.member("height", request.height);
        m_json.key("annotations");
        m_json.begin_array();
        // The array keeps the caller's order. An annotation carries no path, so this loop has no
        // failure to pass on.
        for (auto const& annotation : request.annotations)
            headless_annotation(annotation);
        m_json.end_array();
        m_json.end_object();
        return {};
    }

    velmox::Result<void> write(request::FlattenPresenter const& request)
    {
        begin("flatten_presenter");
        TRY(path("screen", request.screen));
        TRY(path("companion", request.companion));
        TRY(path("destination", request.destination));
        m_json.member("width", request.width);
        m_json.member("height", request.height);
        m_json.member("companion_lead_seconds", request.companion_lead_seconds);
        m_json.member("mix_system_audio", request.mix_system_audio);
        m_json.end_object();
        return {};
    }

private:
    // Leaves the object open: each write overload has to end it after its own last member.
    void begin(std::string_view operation)
    {
        m_json.begin_object();
        m_json.member("operation", operation);
    }

    void null_member(std::string_view name)
    {
        m_json.key(name);
        m_json.null();
    }

    // Checks the bytes before the member is started, so a refused path adds neither its key nor a
    // value.
    velmox::Result<void> path(std::string_view name, std::filesystem::path const& path)
    {
        auto const& bytes = path.native();
        // The lossy conversion alters whatever is not valid UTF-8. Sending the altered text would
        // name a different file, so a difference is an error.
        if (text::to_utf8_lossy(bytes) != bytes)
            return velmox::fail("path contains invalid UTF-8 characters");
        m_json.member(name, bytes);
        return {};
    }

    void range(Trim const& range)
    {
        m_json.begin_object();
        m_json.member("start", range.start);
        m_json.member("end", range.end);
        m_json.end_object();
    }

    void rectangle(CameraTarget const& rectangle)
    {
        m_json.begin_object();
        m_json.member("x", rectangle.x);
        m_json.member("y", rectangle.y);
        m_json.member("width", rectangle.width);
        m_json.member("height", rectangle.height);
        m_json.end_object();
    }

    velmox::Result<void> export_spec(ExportSpec const& spec)
    {
        m_json.begin_object();
        // Whatever is not Gif goes out as mp4, so a further ExportFormat value needs its own case
        // here.
        m_json.member("format", spec.format == ExportFormat::Gif ? "gif" : "mp4");
        m_json.key("trim");
        if (spec.trim)
            range(*spec.trim);
        else
            m_json.null();
        m_json.key("cuts");
        m_json.begin_array();
        for (auto const& cut : spec.cuts)
            range(cut);
        m_json.end_array();

        m_json.key("overlays");
        m_json.begin_array();
        for (auto const& overlay : spec.overlays) {
            m_json.begin_object();
            // A refused path returns with the object and the array still open. write_request
            // relies on its scratch string to keep that fragment away from the caller.
            TRY(path("png", overlay.png));
            m_json.member("start", overlay.start);
            m_json.member("end", overlay.end);
            m_json.end_object();
        }
        m_json.end_array();

        m_json.key("motion");
        m_json.begin_array();
        for (auto const& overlay : spec.motion) {
            m_json.begin_object();
            TRY(path("png", overlay.png));
            m_json.member("path", overlay.path);
            m_json.member("span", overlay.span);
            m_json.end_object();
        }
        m_json.end_array();

        m_json.key("effects");
        TRY(effects(spec.effects));
        m_json.key("camera_motion");
        camera_motion(spec.camera_motion);
        m_json.key("filters");
        filters(spec.filters);
        m_json.key("looping");
        looping(spec.looping);
        m_json.key("gif");
        gif(spec.gif);
        m_json.end_object();
        return {};
    }

    // Used by both the export and the still animation, so a change to these members alters the
    // text of both operations.
    velmox::Result<void> effects(std::span<EffectOverlay const> effects)
    {
        m_json.begin_array();
        for (auto const& effect : effects) {
            m_json.begin_object();
            TRY(path("png", effect.png));
            m_json.member("start", effect.start);
            m_json.member("end", effect.end);
            m_json.member("kind", effect.kind);
            m_json.key("crop");
            if (effect.crop)
                rectangle(*effect.crop);
            else
                m_json.null();
            m_json.end_object();
        }
        m_json.end_array();
        return {};
    }

    void camera_motion(std::optional<StillCameraMotion> const& motion)
    {
        if (!motion) {
            m_json.null();
            return;
        }
        m_json.begin_object();
        // &*motion is a pointer to the variant inside the optional; get_if returns null when the
        // variant holds the other alternative.
        if (auto const* ken_burns = std::get_if<KenBurns>(&*motion)) {
            m_json.member("kind", "ken_burns");
            m_json.key("target");
            rectangle(ken_burns->target);
            m_json.member("speed", ken_burns->speed);
            m_json.member("acceleration", ken_burns->acceleration);
            m_json.member("width", ken_burns->width);
            m_json.member("height", ken_burns->height);
        } else {
            // With two alternatives, failing the KenBurns test leaves CrashZoom. A third one would
            // make this std::get throw unless it gets a branch of its own first.
            auto const& crash_zoom = std::get<CrashZoom>(*motion);
            m_json.member("kind", "crash_zoom");
            m_json.key("crops");
            m_json.begin_array();
            for (auto const& crop : crash_zoom.crops)
                rectangle(crop);
            m_json.end_array();
            m_json.member("speed", crash_zoom.speed);
            m_json.member("crash", crash_zoom.crash);
            m_json.member("shake", crash_zoom.shake);
            m_json.member("width", crash_zoom.width);
            m_json.member("height", crash_zoom.height);
        }
        m_json.end_object();
    }

    void filters(FiltersSpec const& filters)
    {
        m_json.begin_object();
        m_json.member("speed", filters.speed);
        m_json.member("grayscale", filters.grayscale);
        m_json.member("brightness", filters.brightness);
        m_json.member("contrast", filters.contrast);
        m_json.member("saturation", filters.saturation);
        m_json.end_object();
    }

    void looping(Looping const& looping)
    {
        m_json.begin_object();
        std::visit(
            [this](auto const& mode) {
                using Mode = std::decay_t<decltype(mode)>;
                // decay_t strips the const reference from the type of mode; without it no
                // comparison would match and every mode would go out as ping_pong. The parameter
                // named looping does not hide the namespace, because a name before :: is looked up
                // only among namespaces, types and templates.
                if constexpr (std::same_as<Mode, looping::Forever>) {
                    m_json.member("mode", "forever");
                } else if constexpr (std::same_as<Mode, looping::Times>) {
                    m_json.member("mode", "times");
                    m_json.member("count", mode.count);
                } else if constexpr (std::same_as<Mode, looping::Once>) {
                    m_json.member("mode", "once");
                } else {
                    // Reached for PingPong, and equally for a mode added to the variant without a
                    // branch above.
                    m_json.member("mode", "ping_pong");
                }
            },
            looping);
        m_json.end_object();
    }

    void gif(GifSpec const& gif)
    {
        m_json.begin_object();
        m_json.member("fps", gif.fps);
        m_json.member("width", gif.width);
        m_json.end_object();
    }

    // Members that the annotation's kind does not use are written as well, so the object has the
    // same members whatever the kind.
    void headless_annotation(HeadlessAnnotation const& annotation)
    {
        m_json.begin_object();
        m_json.member("kind", annotation.kind);
        m_json.member("x", annotation.x);
        m_json.member("y", annotation.y);
        m_json.member("x2", annotation.x2);
        m_json.member("y2", annotation.y2);
        m_json.member("width", annotation.width);
        m_json.member("height", annotation.height);
        m_json.member("text", annotation.text);
        m_json.member("number", annotation.number);
        m_json.member("color", annotation.color);
        m_json.member("stroke_width", annotation.stroke_width);
        m_json.member("font_size", annotation.font_size);
        m_json.member("start_seconds", annotation.start_seconds);
        m_json.member("end_seconds", annotation.end_seconds);
        m_json.end_object();
    }

    json::Writer m_json;
};

}

velmox::Result<void> write_request(std::string& out, NativeRequest const& request)
{
    // Written aside so that a failure part-way leaves `out` as it was.
    std::string text;
    RequestWriter writer(text);
    // The lambda is compiled for each record type, so a new NativeRequest alternative does not
    // build until RequestWriter has a write overload for it.
    TRY(std::visit([&](auto const& operation) { return writer.write(operation); }, request));
    // Appended rather than assigned, so text already in the caller's string stays in front of the
    // request.
    out += text;
    return {};
}

}
