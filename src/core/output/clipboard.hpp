#pragma once

#include "platform/clipboard.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// Putting a result on the clipboard. Each operation replaces the whole content and returns
// as soon as the clipboard holds the new one; a failed copy leaves the clipboard empty,
// never with the previous content. The failures carry the fixed messages below, with the
// reason as their cause; callers turn them into their own words. Any thread.
//
// `owner` is the program that keeps the content; only tests pass another one.
namespace velmox_core::output {

using ClipboardOwner = velmox::platform::clipboard::OwnerCommand;

// "image/png". Fails with "pasteboard rejected the image data".
velmox::Result<> copy_png_to_clipboard(std::span<std::uint8_t const> png,
    ClipboardOwner const& owner = ClipboardOwner::this_executable());

// "UTF8_STRING" and "text/plain;charset=utf-8" (ill-formed UTF-8 replaced by U+FFFD), and
// "STRING" in Latin-1 with '?' for characters beyond it. An empty text is copied as such.
// Fails with "pasteboard rejected the text".
velmox::Result<> copy_text_to_clipboard(std::string_view text,
    ClipboardOwner const& owner = ClipboardOwner::this_executable());
// The same through an owner started beforehand, whose start-up the caller's work hid.
velmox::Result<> copy_text_to_clipboard(std::string_view text, velmox::platform::clipboard::StartedOwner& owner);

// The file's link as "text/uri-list" and "x-special/gnome-copied-files", which file
// managers paste as the file itself. Fails with "pasteboard rejected the file URL".
velmox::Result<> copy_file_url_to_clipboard(std::filesystem::path const& path,
    ClipboardOwner const& owner = ClipboardOwner::this_executable());

// The GIF's bytes as "image/gif" together with the file's link (as for a file), so that
// applications that take GIF data paste the animation and others the file. Fails with
// "could not encode GIF file URL {path}" or "pasteboard rejected the animated GIF".
velmox::Result<> copy_gif_file_to_clipboard(std::span<std::uint8_t const> gif, std::filesystem::path const& path,
    ClipboardOwner const& owner = ClipboardOwner::this_executable());

// The file URL of a path: made absolute against the current directory, read as UTF-8
// (ill-formed bytes replaced by U+FFFD), percent-encoded except for the characters a URL
// path keeps as they are, with a "/" after an existing directory. Fails only when a
// relative path cannot be made absolute.
velmox::Result<std::string> file_url(std::filesystem::path const& path);

}
