#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmox::application {

enum class Mode {
    // The resident menu-bar agent, performing its first action once its menu is up.
    Agent,
    // Parse the command line and run what it asks for.
    CommandLine,
};

// A desktop launch (only process-serial-number arguments) or a start without arguments
// from inside the application bundle makes the agent; everything else, and an unknown
// executable path, is the command line.
Mode choose_mode(std::vector<std::string> const& arguments, std::optional<std::filesystem::path> const& executable);

}
