#include "core/config/preferences.hpp"

#include "core/config/directories.hpp"
#include "core/config/preferences_json.hpp"
#include "core/config/write_atomically.hpp"

#include <algorithm>

namespace velmox_core::config {

velmox::Result<> Preferences::save() const
{
    // Every save closes the directory again, in case someone opened it up.
    auto const path = TRY(create_app_support_dir()) / "config.json";
    TRY(validate());
    auto document = *this;
    document.version = std::max(version, current_preferences_version);
    auto const content = TRY(write_preferences(document));
    return write_atomically(path, content);
}

}
