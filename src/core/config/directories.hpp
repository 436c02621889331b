#pragma once

#include "platform/error.hpp"

#include <filesystem>

// Where Velmox keeps its state. These functions read $HOME on every call and may be called
// from any thread (as long as no thread changes the environment).
namespace velmox_core::config {

// $HOME/Library/Application Support/Velmox: config.json, update-state.json, the lock
// files, the capture socket and the library directory live here. HOME is used as it is
// (it need not be UTF-8). Fails with "HOME is not set" when HOME is missing or empty,
// and with "HOME is not an absolute path: …" when it is relative, so that state never
// lands below the working directory. Whoever creates the directory makes it 0700.
velmox::Result<std::filesystem::path> app_support_dir();

// Makes the application support directory (with its missing parents) and sets it to 0700,
// also when it existed with wider permissions, and returns it. Fails like app_support_dir,
// with "could not create <directory>" or "could not protect <directory>" and the system
// error as cause, or with the plain system error when its metadata cannot be read.
velmox::Result<std::filesystem::path> create_app_support_dir();

// $HOME/Pictures/screenshots, the folder screenshots are imported from by default.
// Fails like app_support_dir; creates nothing.
velmox::Result<std::filesystem::path> default_screenshot_directory();

}
