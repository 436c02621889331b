// libFuzzer target for loading config.json: whatever the file holds, loading gives a
// record that validates and saves, and the saved file loads and saves to the same text.
// The home directory is a private one in /dev/shm, where the loader's writes and syncs
// are cheap; it is emptied after every input.

#include "core/config/directories.hpp"
#include "core/config/preferences.hpp"
#include "core/fuzz/check.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using velmox_core::config::Preferences;
namespace fs = std::filesystem;
using velmox_fuzz::check;

static fs::path support_directory;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string home = "/dev/shm/velmox-config-fuzz-XXXXXX";
    if (!::mkdtemp(home.data()))
        std::abort();
    ::setenv("HOME", home.c_str(), 1);
    support_directory = velmox_core::config::create_app_support_dir().value();
    return 0;
}

static std::string saved_text(Preferences const& preferences, fs::path const& file)
{
    check(preferences.validate().has_value());
    check(preferences.save().has_value());
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const file = support_directory / "config.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<char const*>(data), std::streamsize(size));

    auto loaded = Preferences::load();
    check(loaded.has_value());
    auto const first = saved_text(*loaded, file);
    auto again = Preferences::load();
    check(again.has_value());
    check(saved_text(*again, file) == first);

    for (auto const& entry : fs::directory_iterator(support_directory))
        fs::remove_all(entry.path());
    return 0;
}
