#include "media/movie_reader.hpp"
#include "media/operations.hpp"

#include <limits>

namespace velmox_media {

MediaResult<Response> inspect(request::Inspect const& request, Cancellation const&)
{
    // Inspection has no failure of its own: an unreadable movie has no duration, and an
    // answer without a duration cannot be written, which the caller reads as a failure.
    auto reader = MovieReader::open(request.source);
    if (!reader)
        return Response { .duration = std::numeric_limits<double>::quiet_NaN(), .has_audio = false };
    return Response { .duration = reader->info().duration, .has_audio = reader->info().has_audio };
}

}
