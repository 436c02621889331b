#pragma once

#include "core/config/preferences.hpp"
#include "core/library/domain.hpp"
#include "core/sqlite.hpp"
#include "platform/error.hpp"

#include <vector>

namespace velmox_core {
using velmox::Result;
}

// Keeping the library within the user's retention limits, inside the insert's transaction.
namespace velmox_core::library::retention {

// Decides which captures go (protected ones never do and count toward no limit), deletes
// their rows and returns them newest first. Touches no file: a failure rolls the whole
// insert back. Nothing is read when no limit is set.
Result<std::vector<domain::RemovedCapture>> sweep(sqlite::Connection& connection, config::RetentionPreferences const& limits);

}
