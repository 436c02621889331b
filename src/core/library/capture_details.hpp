#pragma once

// Every capture's thumbnail, tags and flags read at once, for a caller that goes through the
// whole library (the editor's entry list): one read per table instead of three queries per
// capture, which at 100,000 captures took many seconds.

#include "core/library/domain.hpp"
#include "core/library/search.hpp"
#include "platform/error.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmox_core::library {

class Library;

// An unordered map here trips GCC 12's false free-nonheap-object warning inside a Result.
template<typename T>
using ByCaptureId = std::map<std::string, T, std::less<>>;

// One capture's tags as Library::capture_tags gives them, and its flags as
// Library::capture_flags does.
struct CaptureTagging {
    std::vector<std::string> tags;
    search::CaptureFlags flags;

    bool operator==(CaptureTagging const&) const = default;
};

// What Library::thumbnail returns for each capture of the entry list, at the capture's
// position in it; rows whose file is gone or no PNG are removed as Library::thumbnail
// removes them. Fails with the database's errors or Library::thumbnail's.
Result<std::vector<std::optional<domain::Thumbnail>>> all_thumbnails(Library& library);

// The tags and flags of every capture that has any; a capture missing here has no tags and
// no flags set. Fails with the database's errors.
Result<ByCaptureId<CaptureTagging>> all_capture_tagging(Library& library);

}
