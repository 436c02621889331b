/*
 * Composes output frames with Cairo: the source picture, colour controls, still overlays, moving
 * overlays, animated effects and finally the camera, in that order. render_frame draws the layers
 * into one reused surface, and apply_camera returns either that surface or a second one holding
 * the zoomed view. Geometry is worked out with y pointing up, and paint converts it to Cairo's
 * top-down rows. The returned surface belongs to the renderer and is overwritten by later calls,
 * so a caller must finish with it first. passes_through applies the same visibility tests without
 * drawing.
 */
#include "media/frame_renderer.hpp"

#include "media/movie_reader.hpp"

#include <algorithm>
#include <array>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velmox_media {

using std::numbers::pi;

void CairoSurfaceDeleter::operator()(cairo_surface_t* surface) const
{
    cairo_surface_destroy(surface);
}

namespace {

struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// Affine maps in the y-up space, composed with Cairo's matrix arithmetic.
cairo_matrix_t translation(double x, double y)
{
    cairo_matrix_t matrix;
    cairo_matrix_init_translate(&matrix, x, y);
    return matrix;
}

cairo_matrix_t scaling(double x, double y)
{
    cairo_matrix_t matrix;
    cairo_matrix_init_scale(&matrix, x, y);
    return matrix;
}

// With y pointing up, a positive angle turns counter-clockwise, which is why apply_camera negates
// its clockwise degrees.
cairo_matrix_t rotation(double radians)
{
    cairo_matrix_t matrix;
    cairo_matrix_init_rotate(&matrix, radians);
    return matrix;
}

// outer ∘ inner: `inner` is applied first.
cairo_matrix_t compose(cairo_matrix_t const& outer, cairo_matrix_t const& inner)
{
    cairo_matrix_t result;
    // Cairo applies the first factor first, so the arguments are swapped here.
    cairo_matrix_multiply(&result, &inner, &outer);
    return result;
}

// Folds from the right: compose(a, b, c) applies c, then b, then a.
template<typename... Rest>
cairo_matrix_t compose(cairo_matrix_t const& outer, cairo_matrix_t const& inner, Rest const&... rest)
{
    return compose(outer, compose(inner, rest...));
}

// The one place where y-up geometry meets Cairo: `placement` maps the image's own y-up
// coordinates (origin at its bottom left) into the target's y-up coordinates, and the
// result maps the image's pixel rows (top first) onto the target's.
cairo_matrix_t to_cairo(cairo_matrix_t const& placement, double image_height, double target_height)
{
    auto flip = [](double height) {
        cairo_matrix_t matrix;
        cairo_matrix_init(&matrix, 1, 0, 0, -1, 0, height);
        return matrix;
    };
    // With an identity placement, a 100 pixel high image in a 400 pixel high target has its top
    // row at y = 100 from the bottom, which is row 300 of the target.
    return compose(flip(target_height), placement, flip(image_height));
}

int surface_width(cairo_surface_t* surface)
{
    return cairo_image_surface_get_width(surface);
}

int surface_height(cairo_surface_t* surface)
{
    return cairo_image_surface_get_height(surface);
}

// Paints `image` over the target of height `target_height`, placed by the y-up map
// `placement` and limited to `clip`, given in the image's pixels from its top-left corner.
void paint(cairo_t* context, double target_height, cairo_surface_t* image, cairo_matrix_t const& placement, FrameRect const& clip)
{
    auto matrix = to_cairo(placement, surface_height(image), target_height);
    auto inverse = matrix;
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS)
        return; // scaled to nothing: nothing to see, and Cairo would refuse the matrix
    // Save and restore keep the matrix, clip and source of this image from affecting the next
    // paint on the same context.
    cairo_save(context);
    cairo_set_matrix(context, &matrix);
    // The rectangle is given after the matrix is set, so the clip is in image pixels and turns and
    // scales with the image.
    cairo_rectangle(context, clip.x, clip.y, clip.width, clip.height);
    cairo_clip(context);
    cairo_set_source_surface(context, image, 0, 0);
    // Padding rather than transparency beyond the edge keeps stretched edges crisp; the
    // clip ends the image where it ends.
    cairo_pattern_set_extend(cairo_get_source(context), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_BILINEAR);
    cairo_paint(context);
    cairo_restore(context);
}

FrameRect whole(cairo_surface_t* image)
{
    return { 0, 0, static_cast<double>(surface_width(image)), static_cast<double>(surface_height(image)) };
}

CairoSurfacePtr make_surface(int width, int height)
{
    return CairoSurfacePtr(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

void clear(cairo_surface_t* surface)
{
    // Direct access to the pixels needs a flush before it, so that pending drawing has landed, and
    // mark_dirty after it, so that Cairo drops anything it cached. The other pixel loops here
    // follow the same pattern.
    cairo_surface_flush(surface);
    std::memset(cairo_image_surface_get_data(surface), 0, static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) * surface_height(surface));
    cairo_surface_mark_dirty(surface);
}

// Widths of three box blurs that together approximate a Gaussian of deviation `sigma`.
std::array<int, 3> box_widths(double sigma)
{
    constexpr int passes = 3;
    auto ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    auto lower = static_cast<int>(std::floor(ideal));
    // Widths must be odd so that each box has a centre pixel. For sigma 12 the ideal width is
    // about 24.02, lower becomes 23 and upper 25; lower_count rounds 1.5 to 2, giving 23, 23 and
    // 25.
    if (lower % 2 == 0)
        --lower;
    auto upper = lower + 2;
    auto lower_count = std::lround((12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) / (-4.0 * lower - 4));
    std::array<int, 3> widths {};
    for (int i = 0; i < passes; ++i)
        widths[static_cast<std::size_t>(i)] = i < lower_count ? lower : upper;
    return widths;
}

// One box blur along a line of `count` pixels `step` bytes apart; transparent beyond.
void box_line(std::uint8_t* line, int count, std::ptrdiff_t step, int radius, std::vector<std::uint8_t>& copy)
{
    // The line is overwritten in place, so the sums must read from an untouched copy.
    copy.resize(static_cast<std::size_t>(count) * 4);
    for (int i = 0; i < count; ++i)
        std::memcpy(&copy[static_cast<std::size_t>(i) * 4], line + i * step, 4);
    // The divisor stays the full window near the ends too, which makes the missing pixels count as
    // transparent.
    auto window = 2 * radius + 1;
    for (int channel = 0; channel < 4; ++channel) {
        int sum = 0;
        // The sum starts with the window centred on pixel 0, then slides: one pixel enters and one
        // leaves per step, so the cost does not grow with the radius. With radius 1, the values 9,
        // 0, 0 become 3, 3, 0.
        for (int i = 0; i <= std::min(radius, count - 1); ++i)
            sum += copy[static_cast<std::size_t>(i) * 4 + channel];
        for (int i = 0; i < count; ++i) {
            line[i * step + channel] = static_cast<std::uint8_t>(sum / window);
            if (auto entering = i + radius + 1; entering < count)
                sum += copy[static_cast<std::size_t>(entering) * 4 + channel];
            if (auto leaving = i - radius; leaving >= 0)
                sum -= copy[static_cast<std::size_t>(leaving) * 4 + channel];
        }
    }
}

void gaussian_blur(cairo_surface_t* surface, double sigma)
{
    cairo_surface_flush(surface);
    auto* data = cairo_image_surface_get_data(surface);
    auto stride = cairo_image_surface_get_stride(surface);
    auto width = surface_width(surface);
    auto height = surface_height(surface);
    std::vector<std::uint8_t> copy;
    // A two-dimensional box blur splits into a horizontal and a vertical pass; the step is 4 bytes
    // along a row and one stride down a column. Averaging premultiplied channels keeps transparent
    // pixels from tinting the edges.
    for (auto box : box_widths(sigma)) {
        auto radius = (box - 1) / 2;
        for (int y = 0; y < height; ++y)
            box_line(data + static_cast<std::ptrdiff_t>(y) * stride, width, 4, radius, copy);
        for (int x = 0; x < width; ++x)
            box_line(data + static_cast<std::ptrdiff_t>(x) * 4, height, stride, radius, copy);
    }
    cairo_surface_mark_dirty(surface);
}

// Multiplies alpha, and so every premultiplied channel, by `factor`.
void fade(cairo_surface_t* surface, double factor)
{
    cairo_surface_flush(surface);
    auto* data = cairo_image_surface_get_data(surface);
    auto bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) * surface_height(surface);
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<std::uint8_t>(std::lround(data[i] * factor));
    cairo_surface_mark_dirty(surface);
}

// A back-and-forth sweep between 0 and range: for range 100, the values 0, 100, 150 and 200 give
// 0, 100, 50 and 0. The range must be above zero, since it is divided by.
double triangle(double value, double range)
{
    return range - std::abs(value - 2 * range * std::floor(value / (2 * range)) - range);
}

}

// Linear interpolation along a path whose points must be in ascending order of t; before the first
// point and after the last, the position rests there.
std::optional<FramePoint> motion_position(std::vector<MotionPoint> const& path, double s)
{
    if (path.empty())
        return std::nullopt;
    if (s <= path.front().t)
        return FramePoint { path.front().x, path.front().y };
    if (path.back().t <= s)
        return FramePoint { path.back().x, path.back().y };
    // The checks above place s strictly between the first and last times, so a point is found and
    // has a predecessor. From x = 0 at t = 1 to x = 100 at t = 3, s = 1.5 gives p = 0.25 and x =
    // 25.
    auto next = std::find_if(path.begin() + 1, path.end(), [&](auto const& point) { return s <= point.t; });
    auto const& before = *(next - 1);
    auto p = std::clamp((s - before.t) / std::max(next->t - before.t, 0.0001), 0.0, 1.0);
    return FramePoint { before.x + p * (next->x - before.x), before.y + p * (next->y - before.y) };
}

// Gives the centre, with y pointing up, and the scale of each copy to draw, d seconds into the
// effect. Later entries are painted over earlier ones. The result depends on the arguments alone,
// and an unknown kind yields one unmoved copy.
std::vector<EffectCopy> effect_copies(std::string_view kind, double d, FrameRect const& frame, double width, double height)
{
    auto cx = frame.x + frame.width / 2;
    auto cy = frame.y + frame.height / 2;
    std::vector<EffectCopy> copies;
    if (kind == "bounceGlow") {
        // The absolute sine makes a hop of 0.575 s, half the 1.15 s period, lifting the artwork by
        // 2 to 9 pixels.
        copies.push_back({ { cx, cy + std::abs(std::sin(2 * pi * d / 1.15)) * 7 + 2 }, 1 });
    } else if (kind == "screenBounce") {
        // The room left for travel on each axis. A crossing takes 3 s sideways and 1.5 s
        // vertically, and the artwork's own position sets the phase, so a frame that starts inside
        // the picture moves off from where it is. An axis without room stays at 0.
        auto rx = width - frame.width;
        auto ry = height - frame.height;
        auto x = rx > 0 ? triangle(frame.x + d * 2 * rx / 6, rx) : 0.0;
        // Measured from the top edge downwards; the push below turns it back into a y-up centre.
        auto y = ry > 0 ? triangle((height - (frame.y + frame.height)) + d * 2 * ry / 3, ry) : 0.0;
        copies.push_back({ { x + frame.width / 2, height - y - frame.height / 2 }, 1 });
    } else if (kind == "spiralGrow") {
        copies.push_back({ { cx, cy }, 0.92 + 0.1 * std::sin(2 * pi * d / 1.35) });
        for (int i = 1; i <= 5; ++i) {
            auto delay = (i - 1) * 0.16;
            if (d < delay)
                continue;
            auto p = std::clamp((d - delay) / 1.45, 0.0, 1.0);
            // Copy i ends 38 + 27i pixels from the centre, 65 for the first and 173 for the fifth,
            // while its scale grows from 0.42. The subtracted sine makes the spiral turn
            // clockwise.
            auto r = (38 + 27 * i) * p;
            auto a = 8.042477193189871 * p + 0.92 * i;
            copies.push_back({ { cx + r * std::cos(a), cy - r * std::sin(a) }, (1.05 + 0.13 * i) * p + 0.42 });
        }
    } else if (kind == "confettiBurst") {
        for (int i = 0; i < 18; ++i) {
            auto delay = 0.045 * i;
            // Each piece lives 1.48 s from its own delay; the last one starts at 0.765 s and is
            // gone after 2.245 s.
            if (d < delay || d > delay + 1.48)
                continue;
            auto p = std::clamp((d - delay) / 1.48, 0.0, 1.0);
            // Directions are 20 degrees apart plus an offset derived from i, 0.21 radians for i =
            // 1 and 0.035 for i = 2. It looks scattered yet repeats exactly for the same d.
            auto a = 2 * pi * i / 18 + ((17 * i) % 11) * 0.035;
            auto reach = 0.24 + 0.055 * (i % 4);
            // Reach is a fraction of the frame, while the drop of 46 * p * p is in pixels and
            // grows like a fall.
            copies.push_back({ { cx + std::cos(a) * reach * width * p, cy - std::sin(a) * reach * height * p - 46 * p * p }, 0.18 + 0.055 * (i % 5) });
        }
    } else if (kind == "cornerExpand") {
        auto p = std::clamp(d / 1.75, 0.0, 1.0);
        // Growth from 1 to 7 that slows towards the end: halfway, at 0.875 s, the scale is already
        // 6.625.
        copies.push_back({ { cx, cy }, 1 + 6 * (1 - std::pow(1 - p, 4)) });
    } else if (kind == "screenFill") {
        for (int i = 0; i < 24; ++i) {
            if (d < i * 2.18 / 24)
                continue;
            // Since 5 and 6 share no factor, six steps visit each column once, in the order 0, 5,
            // 4, 3, 2, 1. Four rows of six cells fill up one by one, and filled cells stay.
            auto column = (5 * i) % 6;
            auto row = i / 6;
            copies.push_back({ { (column + 0.5) * width / 6, height - (row + 0.5) * height / 4 }, 0.28 + 0.055 * (i % 3) });
        }
    } else {
        copies.push_back({ { cx, cy }, 1 });
    }
    return copies;
}

FrameRenderer::FrameRenderer(std::vector<FileOverlay> overlays, std::vector<MotionOverlay> motion, std::vector<EffectOverlay> effects,
    std::optional<CameraMotion> camera_motion, FiltersSpec filters, int width, int height)
    : m_overlays(std::move(overlays))
    , m_motion(std::move(motion))
    , m_effects(std::move(effects))
    , m_camera_motion(std::move(camera_motion))
    , m_filters(filters)
    , m_width(width)
    , m_height(height)
    , m_frame(make_surface(width, height))
{
}

FrameRenderer::~FrameRenderer() = default;

// Returns a cached picture, loading it on first use. The cache keeps ownership, so callers must
// not destroy the pointer. Null means the file could not be read as a picture; that outcome is not
// stored, so the next call tries again.
cairo_surface_t* FrameRenderer::image(std::filesystem::path const& path)
{
    // Held during loading as well, so two threads asking for the same path do not both decode it.
    std::lock_guard lock(m_images_mutex);
    if (auto found = m_images.find(path.native()); found != m_images.end())
        return found->second.get();
    CairoSurfacePtr loaded(cairo_image_surface_create_from_png(path.c_str()));
    if (cairo_surface_status(loaded.get()) != CAIRO_STATUS_SUCCESS || surface_width(loaded.get()) <= 0 || surface_height(loaded.get()) <= 0)
        return nullptr;
    return m_images.emplace(path.native(), std::move(loaded)).first->second.get();
}

bool FrameRenderer::filters_neutral() const
{
    constexpr double tolerance = 0.0001;
    return !m_filters.grayscale && std::abs(m_filters.brightness) <= tolerance && std::abs(m_filters.contrast - 1) <= tolerance
        && std::abs(m_filters.saturation - 1) <= tolerance;
}

static bool motion_shown(MotionOverlay const& overlay, double s)
{
    return !overlay.path.empty() && (!overlay.span || (overlay.span->start <= s && s <= overlay.span->end));
}

// These tests mirror the steps of render_frame: a layer added there needs a test here, or its
// frames would be reported as unchanged. An overlay counts as shown even if its picture cannot be
// loaded.
bool FrameRenderer::passes_through(double s, double o) const
{
    if (!filters_neutral())
        return false;
    if (std::ranges::any_of(m_overlays, [&](auto const& overlay) { return overlay.start <= s && s <= overlay.end; }))
        return false;
    if (std::ranges::any_of(m_motion, [&](auto const& overlay) { return motion_shown(overlay, s); }))
        return false;
    if (std::ranges::any_of(m_effects, [&](auto const& effect) { return effect.start <= s && s <= effect.end; }))
        return false;
    auto view = camera_view(m_camera_motion, o);
    // At zoom 1 the viewport is clamped to the whole frame, so the centre does not matter here.
    return !view || (view->zoom == 1 && view->rotation == 0);
}

// Saturation about the luma, then brightness added, then contrast about mid-grey, on
// straight colour values.
void FrameRenderer::apply_colour_controls()
{
    auto saturation = m_filters.grayscale ? 0.0 : m_filters.saturation;
    auto brightness = m_filters.brightness;
    auto contrast = m_filters.contrast;
    auto* surface = m_frame.get();
    cairo_surface_flush(surface);
    auto* data = cairo_image_surface_get_data(surface);
    auto stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < m_height; ++y) {
        auto* pixel = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < m_width; ++x, ++pixel) {
            auto alpha = *pixel >> 24;
            // A transparent pixel has no colour to recover, and dividing by its alpha would divide
            // by zero.
            if (alpha == 0)
                continue;
            auto a = alpha / 255.0;
            // Cairo stores colours multiplied by alpha; they are divided out because the controls
            // below would otherwise treat translucent pixels as darker ones.
            double channels[3] = { ((*pixel >> 16) & 0xff) / 255.0 / a, ((*pixel >> 8) & 0xff) / 255.0 / a, (*pixel & 0xff) / 255.0 / a };
            auto luma = 0.2125 * channels[0] + 0.7154 * channels[1] + 0.0721 * channels[2];
            std::uint32_t packed = alpha << 24;
            for (int c = 0; c < 3; ++c) {
                auto value = luma + (channels[c] - luma) * saturation;
                // A value of 0.6 with brightness 0.1 and contrast 1.5 becomes (0.7 - 0.5) * 1.5 +
                // 0.5 = 0.8.
                value = (value + brightness - 0.5) * contrast + 0.5;
                // Clamping before multiplying by alpha keeps the byte from exceeding alpha, as
                // premultiplied pixels require.
                auto byte = static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * a * 255));
                packed |= byte << (16 - 8 * c);
            }
            *pixel = packed;
        }
    }
    cairo_surface_mark_dirty(surface);
}

void FrameRenderer::draw_effect(EffectOverlay const& effect, double s)
{
    auto* artwork = image(effect.png);
    if (!artwork)
        return;
    double width = m_width;
    double height = m_height;
    auto w0 = static_cast<double>(surface_width(artwork));
    auto h0 = static_cast<double>(surface_height(artwork));
    auto sx = width / w0;
    auto sy = height / h0;
    // The artwork stretched over the frame, or the crop of it (pixels of the file, y
    // downwards) where that crop lands on the frame.
    FrameRect frame { 0, 0, width, height };
    FrameRect clip = whole(artwork);
    if (effect.crop) {
        auto const& crop = *effect.crop;
        // The crop's lower edge becomes the y-up origin: y 100 and height 50 at sy = 2 in an 800
        // pixel high frame give y = 800 - 300 = 500 and height 100.
        frame = { crop.x * sx, height - (crop.y + crop.height) * sy, crop.width * sx, crop.height * sy };
        clip = { crop.x, crop.y, crop.width, crop.height };
    }
    // Scales the artwork to the frame and moves the centre of its visible part to the origin, so
    // each copy grows about its own centre and its position says where that centre lands.
    auto stretched = compose(translation(-frame.x - frame.width / 2, -frame.y - frame.height / 2), scaling(sx, sy));

    ContextPtr context(cairo_create(m_frame.get()));
    for (auto const& copy : effect_copies(effect.kind, s - effect.start, frame, width, height)) {
        auto placement = compose(translation(copy.position.x, copy.position.y), scaling(copy.scale, copy.scale), stretched);
        if (effect.kind == "bounceGlow") {
            if (!m_scratch)
                m_scratch = make_surface(m_width, m_height);
            // The scratch surface is shared by glow effects and still holds the previous glow.
            clear(m_scratch.get());
            ContextPtr glow(cairo_create(m_scratch.get()));
            paint(glow.get(), height, artwork, placement, clip);
            // Drawing through the context ends here, before the blur touches the pixels directly.
            glow.reset();
            gaussian_blur(m_scratch.get(), 12);
            fade(m_scratch.get(), 0.78);
            // The softened copy goes down first, so the sharp artwork painted afterwards lies on
            // top of it.
            cairo_set_source_surface(context.get(), m_scratch.get(), 0, 0);
            cairo_paint(context.get());
        }
        paint(context.get(), height, artwork, placement, clip);
    }
}

cairo_surface_t* FrameRenderer::apply_camera(double o)
{
    auto view = camera_view(m_camera_motion, o);
    // The whole frame, unturned, is the frame itself.
    if (!view || (view->zoom == 1 && view->rotation == 0))
        return m_frame.get();
    double width = m_width;
    double height = m_height;
    auto port = viewport(*view, width, height);
    // The viewport counts from the top, so its lower edge is height - top - height of the port in
    // y-up terms. That corner moves to the origin before the zoom enlarges the port to the full
    // frame.
    auto placement = compose(scaling(view->zoom, view->zoom), translation(-port.left, -(height - port.top - port.height)));
    if (view->rotation != 0) {
        // Moving the frame's centre to the origin and back makes the picture turn about its centre
        // rather than its corner.
        auto turn = compose(translation(width / 2, height / 2), rotation(-view->rotation * pi / 180), translation(-width / 2, -height / 2));
        placement = compose(turn, placement);
    }
    // A separate surface is needed because the composed frame is the source of this paint.
    if (!m_camera)
        m_camera = make_surface(m_width, m_height);
    ContextPtr context(cairo_create(m_camera.get()));
    // The corners a tilted picture leaves uncovered are black.
    cairo_set_source_rgb(context.get(), 0, 0, 0);
    cairo_paint(context.get());
    paint(context.get(), height, m_frame.get(), placement, { port.left, port.top, port.width, port.height });
    context.reset();
    cairo_surface_flush(m_camera.get());
    return m_camera.get();
}

cairo_surface_t* FrameRenderer::render_frame(VideoFrame const& source, double s, double o)
{
    // Wraps the caller's pixels without copying, so they must stay valid during the call. The
    // const_cast only satisfies Cairo's signature: the overload called here reads from the source.
    CairoSurfacePtr wrapped(cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(source.data), CAIRO_FORMAT_ARGB32, source.width, source.height, source.stride));
    return render_frame(wrapped.get(), s, o);
}

// Time s selects overlays and effects, while o drives the camera. The shared surfaces mean that
// calls on one renderer must not overlap.
cairo_surface_t* FrameRenderer::render_frame(cairo_surface_t* source, double s, double o)
{
    double width = m_width;
    double height = m_height;
    auto* frame = m_frame.get();
    auto source_width = surface_width(source);
    auto source_height = surface_height(source);
    // A source of the same size and format is copied directly, without resampling. Rows are copied
    // one at a time because the two strides may differ.
    if (source_width == m_width && source_height == m_height && cairo_image_surface_get_format(source) == CAIRO_FORMAT_ARGB32) {
        cairo_surface_flush(source);
        cairo_surface_flush(frame);
        auto const* from = cairo_image_surface_get_data(source);
        auto* to = cairo_image_surface_get_data(frame);
        auto from_stride = cairo_image_surface_get_stride(source);
        auto to_stride = cairo_image_surface_get_stride(frame);
        for (int y = 0; y < m_height; ++y)
            std::memcpy(to + static_cast<std::ptrdiff_t>(y) * to_stride, from + static_cast<std::ptrdiff_t>(y) * from_stride, static_cast<std::size_t>(m_width) * 4);
        cairo_surface_mark_dirty(frame);
    } else {
        clear(frame);
        if (source_width > 0 && source_height > 0) {
            ContextPtr context(cairo_create(frame));
            cairo_set_operator(context.get(), CAIRO_OPERATOR_SOURCE);
            // Width and height are scaled separately, so a source of another shape is stretched to
            // fill the frame.
            paint(context.get(), height, source, scaling(width / source_width, height / source_height), whole(source));
        }
    }

    // Colour controls run before the overlays, which therefore keep their own colours.
    if (!filters_neutral())
        apply_colour_controls();

    ContextPtr context(cairo_create(frame));
    for (auto const& overlay : m_overlays) {
        if (!(overlay.start <= s && s <= overlay.end))
            continue;
        if (auto* picture = image(overlay.png))
            paint(context.get(), height, picture, scaling(width / surface_width(picture), height / surface_height(picture)), whole(picture));
    }
    for (auto const& overlay : m_motion) {
        if (!motion_shown(overlay, s))
            continue;
        auto* picture = image(overlay.png);
        auto position = motion_position(overlay.path, s);
        if (!picture || !position)
            continue;
        // Moving pictures keep their pixel size and are centred on the path point, whose y counts
        // downwards and is flipped here.
        auto placement = translation(position->x - surface_width(picture) / 2.0, (height - position->y) - surface_height(picture) / 2.0);
        paint(context.get(), height, picture, placement, whole(picture));
    }
    // draw_effect opens its own context on the same surface, so this one is finished first.
    context.reset();
    for (auto const& effect : m_effects) {
        if (effect.start <= s && s <= effect.end)
            draw_effect(effect, s);
    }
    cairo_surface_flush(frame);
    return apply_camera(o);
}

}
