/*
 * Shows a GTK folder dialog and waits for its answer by running the application's event loop in
 * short turns. The response handler only stores the answer in a local of the waiting function,
 * which then reads the chosen folder, disconnects the handler and destroys the dialog.
 */
#include "editor/host/folder_chooser.hpp"

#include "platform/main_loop.hpp"

#include <chrono>
#include <string>

namespace velmox_editor::host {

namespace {

struct Answer {
    // Empty until the user answers; an optional, because GTK's response ids are plain integers,
    // negative ones included.
    std::optional<gint> response;
};

void answered(GtkDialog*, gint response, gpointer answer)
{
    static_cast<Answer*>(answer)->response = response;
}

}

std::optional<std::filesystem::path> choose_folder(GtkWindow* parent, std::string_view title, std::string_view message)
{
    // The views need not end in a null byte, so each is copied into a string that lives through
    // the call.
    auto* dialog = gtk_file_chooser_dialog_new(std::string(title).c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        "_Cancel", GTK_RESPONSE_CANCEL, "Choose Folder", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    // Opened on the home folder rather than on recent files, which are no folder to choose.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* label = gtk_label_new(std::string(message).c_str());
    auto* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 6);
    // Packing puts the label after the file list; position 0 moves it above.
    gtk_box_reorder_child(GTK_BOX(content), label, 0);
    gtk_widget_show(label);

    Answer answer;
    g_signal_connect(dialog, "response", G_CALLBACK(answered), &answer);
    gtk_window_present(GTK_WINDOW(dialog));
    // The loop's own wait, never a nested main loop of GTK's.
    while (!answer.response)
        velmox::platform::run_event_loop_once(velmox::platform::EventLoop::Application, std::chrono::milliseconds(50));

    std::optional<std::filesystem::path> folder;
    // Cancelling, or closing the dialog by its window button, gives another response and so no
    // folder.
    if (*answer.response == GTK_RESPONSE_ACCEPT) {
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        // With nothing selected the user chose the folder on show.
        gchar* chosen = gtk_file_chooser_get_filename(chooser);
        if (!chosen)
            chosen = gtk_file_chooser_get_current_folder(chooser);
        // Still null when the folder on show has no local path.
        if (chosen) {
            folder = std::filesystem::path(chosen);
            g_free(chosen);
        }
    }
    // Disconnected before the dialog goes, as the handler holds a pointer into this stack frame.
    g_signal_handlers_disconnect_by_data(dialog, &answer);
    gtk_widget_destroy(dialog);
    return folder;
}

}
