// Delivering a finished editor export with the options of the command that opened the editor:
// files of every kind to --out, the save folder, the clipboard and scripts, and uploads
// through the user's upload command on the background thread.

#include "app/delivery/editor_export.hpp"
#include "core/config/preferences.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using velmox::test::read_file;
using velmox::test::TempDir;
using velmox::test::TempHome;
using velmox::test::write_file;
using velmox_editor::export_::Deliverable;
using velmox_editor::export_::PendingUpload;
using velmox_editor::export_::SaveOutcome;
using velmox_editor::export_::UploadAction;

// Each test gets a private X server, home and set of temporary folders, so it sees just its own
// files and clipboard. Members are built in the order they are declared: previous_display is read
// before the X server starts, and both saved values are taken before SetUp runs, so TearDown can
// put the process environment back for the next test.
class EditorExportDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clipboard is checked after each delivery: a display of its own keeps tests that
        // copy at the same time from taking it over.
        setenv("DISPLAY", x.display().c_str(), 1);
        // The save folder lies inside the temporary home and starts out missing, so what
        // saved_files() finds there was put there by the test's own deliveries.
        velmox_core::config::Preferences preferences;
        preferences.delivery.output_directory = home.path() / "Shots";
        ASSERT_TRUE(preferences.save());
        // The stub takes the place of notify-send; the upload test reads what it was called with
        // from "args" in the same folder.
        velmox::test::stub_notify_send(bin.path());
        // The size is checked again through the scripts: they must see 320 and 200 in VELMOX_W and
        // VELMOX_H.
        entry.id = "capture";
        entry.width = 320;
        entry.height = 200;
    }
    void TearDown() override
    {
        setenv("PATH", previous_path.c_str(), 1);
        // A DISPLAY that was not set before is removed again, because an empty value would still
        // count as set.
        if (previous_display)
            setenv("DISPLAY", previous_display->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    // Plays the part of the editor's finished file. It goes to a folder apart from the save folder
    // and --out, so it is not counted as a delivery.
    fs::path rendered(std::string_view name, std::string_view content = "GIF89a-rendered")
    {
        auto const path = exports / name;
        write_file(path, content);
        return path;
    }

    // Folds success and failure into one string that a table can compare. No upload action is
    // passed, so the outcome must hold a summary; std::get throws if it holds a pending upload
    // instead.
    std::string delivered(Deliverable deliverable, velmox::cli::Delivery const& delivery)
    {
        auto outcome = velmox::delivery::deliver_editor_export(entry, std::move(deliverable), delivery, std::nullopt);
        if (!outcome)
            return "error: " + outcome.error().message;
        return std::get<std::string>(outcome->value);
    }

    // Polls every 10 ms until the background upload answers, and gives up after 30 seconds with an
    // error, so a stuck command fails the test rather than hanging it. The outcome must hold a
    // PendingUpload, or std::get throws.
    static velmox::Result<std::string> upload_result(SaveOutcome& outcome)
    {
        auto& pending = std::get<PendingUpload>(outcome.value);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            auto received = pending.try_receive();
            if (auto* result = std::get_if<velmox::Result<std::string>>(&received))
                return std::move(*result);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return velmox::fail("no upload result");
    }

    // Asks the clipboard's owner which formats it offers, not for the content, so one call shows
    // both an image and a file reference.
    static std::string clipboard_targets()
    {
        return velmox::test::run_process({ "xclip", "-selection", "clipboard", "-o", "-t", "TARGETS" }).out;
    }

    // The error code keeps a missing folder from throwing: before the first save the list is
    // simply empty. The order of the files is unspecified, so callers search the list.
    std::vector<fs::path> saved_files() const
    {
        std::vector<fs::path> files;
        std::error_code error;
        for (auto const& file : fs::directory_iterator(home.path() / "Shots", error))
            files.push_back(file.path());
        return files;
    }

    std::optional<std::string> previous_display = std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    velmox::test::XServer x = velmox::test::XServer::start();
    TempHome home;
    TempDir bin;
    TempDir exports;
    TempDir out;
    std::string previous_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    velmox_core::library::domain::Entry entry;
};

TEST_F(EditorExportDeliveryTest, AnAnimatedGifGoesToTheSaveFolderAndTheClipboardWhateverItsCase)
{
    for (auto const* name : { "export.gif", "EXPORT.GIF" }) {
        SCOPED_TRACE(name);
        // The file of the first round is still there in the second, so the count is compared with
        // the one just before.
        auto const before = saved_files().size();
        // With no options set, a delivery goes both to the save folder and to the clipboard.
        auto const summary = delivered({ rendered(name) }, {});
        ASSERT_EQ(saved_files().size(), before + 1) << summary;
        auto const files = saved_files();
        // The test does not know the saved file's name beforehand; it finds the new file as the
        // one whose path ends the summary.
        auto const saved = *std::find_if(files.begin(), files.end(), [&](fs::path const& file) {
            return summary.ends_with(file.string());
        });
        EXPECT_EQ(summary, fmt::format("copied animated GIF to clipboard · saved {}", saved.string()));
        EXPECT_EQ(read_file(saved), "GIF89a-rendered");
        auto const targets = clipboard_targets();
        // The GIF is offered both as image data and as a file reference, so programs that take
        // either one can paste it.
        EXPECT_NE(targets.find("image/gif"), std::string::npos) << targets;
        EXPECT_NE(targets.find("text/uri-list"), std::string::npos) << targets;
    }
}

TEST_F(EditorExportDeliveryTest, AMovieGoesWhereTheOptionsSay)
{
    struct Case {
        char const* name;
        velmox::cli::Delivery delivery;
        std::string summary; // "{}" is the path under --out
        bool in_save_folder;
    };
    auto const movie = rendered("export.mp4", "movie");
    auto const seen = out / "seen";
    Case const cases[] = {
        { "--out and --clipboard", { .out = out / "clip.mp4", .clipboard = true },
            "saved {0}  ·  copied file to clipboard · saved {0}", false },
        // The script gets the rendered file itself; nothing is copied anywhere.
        { "only --script", { .script = fmt::format("echo \"$1 $VELMOX_TYPE $VELMOX_W $VELMOX_H\" > {}", seen.string()) }, "done", false },
        { "--out without a name", { .out = fs::path("/") }, "error: --out needs a filename", false },
    };
    // The save folder is not emptied between cases. None of them expects a file there, so it must
    // stay empty through the whole loop.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const summary = delivered({ movie }, c.delivery);
        // The pattern is table data, hence fmt::runtime. "{0}" may appear twice, and a summary
        // without it, such as "done", ignores the path.
        EXPECT_EQ(summary, fmt::format(fmt::runtime(c.summary), (out / "clip.mp4").string()));
        EXPECT_EQ(saved_files().empty(), !c.in_save_folder);
    }
    EXPECT_EQ(read_file(out / "clip.mp4"), "movie");
    // The script's first argument is the path of the rendered file, not of a copy; the type and
    // size come from its environment.
    EXPECT_EQ(read_file(seen), fmt::format("{} mp4 320 200\n", movie.string()));
    // The file reference is from the first case. The two later ones copy nothing, so it is still
    // on the clipboard here.
    EXPECT_NE(clipboard_targets().find("text/uri-list"), std::string::npos);
}

TEST_F(EditorExportDeliveryTest, AnUploadCommandRunsOnTheSavedFileInTheBackground)
{
    struct Case {
        char const* name;
        // Either encoded bytes, as for the PNG, or the path of a rendered file.
        Deliverable deliverable;
        std::string command;
        std::string result; // "{}" is the saved file
        std::string notification;
    };
    // The first two commands test their environment before they echo, so a wrong type or size
    // prints no link and shows up as a failed upload.
    Case const cases[] = {
        { "a PNG", { std::vector<std::uint8_t> { 0x89, 'P', 'N', 'G' } },
            "test \"$VELMOX_TYPE $VELMOX_W $VELMOX_H\" = 'png 320 200' && echo https://uploads.test/1", "https://uploads.test/1\nCopied URL · saved {}",
            "Capture uploaded" },
        { "a movie", { rendered("export.mp4", "movie") }, "test \"$VELMOX_TYPE\" = mp4 && echo https://uploads.test/2",
            "https://uploads.test/2\nCopied URL · saved {}", "Capture uploaded" },
        { "a command that prints no link", { rendered("other.gif") }, "echo uploaded", "upload command did not print a single URL",
            "Capture upload failed" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const before = saved_files();
        auto outcome = velmox::delivery::deliver_editor_export(entry, c.deliverable, {}, UploadAction { c.command, std::nullopt, {} });
        ASSERT_TRUE(outcome) << outcome.error().full();
        // The result is awaited before the folder and the notification are looked at, as the
        // command runs on another thread.
        auto const result = upload_result(*outcome);
        auto const after = saved_files();
        // One file is added in the failing case too: an upload that gives no link still leaves the
        // capture saved.
        ASSERT_EQ(after.size(), before.size() + 1);
        // The new file is the one that was not in the list taken before the delivery.
        fs::path saved;
        for (auto const& file : after)
            if (std::find(before.begin(), before.end(), file) == before.end())
                saved = file;
        auto const expected = fmt::format(fmt::runtime(c.result), saved.string());
        EXPECT_EQ(result ? *result : result.error().message, expected);
        auto const notified = read_file(bin / "args");
        EXPECT_NE(notified.find(c.notification), std::string::npos) << notified;
    }
}

}
