#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The compiled-in schema scripts of the library database.
namespace velmox_core::library::persistence {

inline constexpr std::int64_t schema_version = 13;

// Creates the version-5 tables of a new, empty database.
std::string_view base_script();

// The script that moves a database from `from` to `from + 1`, for `from` 4 to 12;
// none for any other version.
std::optional<std::string> step_script(std::int64_t from);

}
