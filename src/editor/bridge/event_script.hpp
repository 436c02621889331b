#pragma once

#include <string>
#include <string_view>

namespace velmox_editor::bridge {

// The script that hands one event to the page: it dispatches "velmox:native" with the
// event's envelope as detail on the page's ".velmoxEditor" element, and does nothing
// while the page has no such element. An event that the protocol refuses never reaches
// the page: the error is logged and the script only writes the encoder's message to the
// page's console. Never fails. Any thread.
std::string native_event_script(std::string_view name, std::string_view arguments);

}
