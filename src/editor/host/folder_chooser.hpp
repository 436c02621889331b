#pragma once

#include <filesystem>
#include <gtk/gtk.h>
#include <optional>
#include <string_view>

namespace velmox_editor::host {

// A modal panel over the window that chooses one folder, with the title, the message above
// the files and the button "Choose Folder". Runs the application's events until the user
// answers (the session's loop stands still meanwhile); none when cancelled. Main thread.
std::optional<std::filesystem::path> choose_folder(GtkWindow* parent, std::string_view title, std::string_view message);

}
