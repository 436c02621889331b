#pragma once

#include "media/cancellation.hpp"
#include "media/error.hpp"
#include "media/request.hpp"
#include "media/response.hpp"

#include <span>
#include <string_view>
#include <variant>

// The operations the engine carries out, one per route. To add one: write its function
// in a file of its own, declare it below, and list it in `operations()`. Until then
// its requests answer "unknown native media operation".
namespace velmox_media {

// A GIF export is its own route: it shares the request of an MPEG-4 export, not the work.
inline constexpr std::string_view gif_export_route = "export_gif";

// Which operation carries out the request: its operation name, or `gif_export_route`
// for an export whose format is "gif" (any other format is an MPEG-4 export).
std::string_view route(Request const& request);

struct Operation {
    std::string_view route;
    MediaResult<Response> (*run)(Request const&, Cancellation const&);
};

// The table entry for an operation function of one request case, on the case's own
// route unless another is named.
template<typename Case, MediaResult<Response> (*function)(Case const&, Cancellation const&)>
constexpr Operation operation(std::string_view route = Case::name)
{
    return { route, [](Request const& request, Cancellation const& cancellation) {
                return function(std::get<Case>(request), cancellation);
            } };
}

// A movie's length and whether it has sound.
MediaResult<Response> inspect(request::Inspect const& request, Cancellation const& cancellation);
// An MPEG-4 export of an edited recording.
MediaResult<Response> export_movie(request::Export const& request, Cancellation const& cancellation);

// Every operation built so far.
std::span<Operation const> operations();

}
