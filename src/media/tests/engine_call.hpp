#pragma once

#include "media/entry.hpp"

#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <ostream>
#include <string>

// Calling the engine's entry the way its client does, for the operation tests.
namespace velmox_media::test {

struct Answer {
    std::int32_t status = 0;
    std::string response;

    bool operator==(Answer const&) const = default;
};

inline void PrintTo(Answer const& answer, std::ostream* out)
{
    *out << answer.status << " " << answer.response;
}

inline Answer call_engine(std::string const& request, bool (*is_cancelled)(void*) = nullptr, void* context = nullptr)
{
    std::string buffer(4096, '\0');
    auto status = velmox_media_execute(request.c_str(), context, is_cancelled, buffer.data(), std::intptr_t(buffer.size()));
    return { status, buffer.c_str() };
}

// The answer of an operation that wrote `path`.
inline Answer written(std::filesystem::path const& path)
{
    return { 0, fmt::format(R"({{"path":"{}"}})", path.string()) };
}

}
