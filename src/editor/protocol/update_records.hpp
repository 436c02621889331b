#pragma once

// The updater's status as the page sees it: the update module's own records.

#include "core/update/update.hpp"

namespace velmox_editor::protocol {

using velmox_core::update::ApplicationBuild;
using velmox_core::update::UpdatePhase;
using velmox_core::update::UpdateState;

}
