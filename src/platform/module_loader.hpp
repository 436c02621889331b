#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <string_view>

// Heavy libraries (FFmpeg, libvips, Tesseract, the web view) live in shared modules that a
// process loads the first time it needs them, so that a command which never touches them
// starts without mapping them.
namespace velmox::platform::modules {

// Where modules are: Contents/Frameworks of the bundle the executable sits in, otherwise the
// executable's own directory.
std::filesystem::path directory_for(std::filesystem::path const& executable);

// The address of `symbol` in the module `name` (the file lib<name>.so in the running
// executable's module directory), loading the module on first use with every symbol bound
// at once, so that a module missing something fails here rather than on a later call.
// Loading the same module again returns the same code. Fails with "could not load {name}:
// {the loader's text}" or "could not find {symbol} in {name}: …". Any thread.
Result<void*> resolve(std::string_view name, char const* symbol);

}
