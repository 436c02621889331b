#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmox_core::library {

// Where a capture came from; the library stores each field in the column of the same name.
struct CaptureMetadata {
    std::optional<std::string> source_app;
    std::optional<std::string> window_title;
    std::optional<std::uint32_t> source_window_id; // platform window number

    bool operator==(CaptureMetadata const&) const = default;
};

}
