#pragma once

#include "platform/log.hpp"
#include "support/support.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

// The log of the test process in one file, so that a test can read the warnings it caused.
namespace velmox::test {

// Installs the process's logger on first use; a logger installed before would write elsewhere.
inline std::filesystem::path const& process_log_file()
{
    static TempDir const dir;
    static std::filesystem::path const file = [] {
        velmox::log::Setup setup;
        setup.file = (dir / "velmox.log").string();
        if (!velmox::log::install(setup))
            throw std::runtime_error("the process's logger was installed before the test's");
        return dir / "velmox.log";
    }();
    return file;
}

// Everything logged so far.
inline std::string process_log()
{
    auto const& file = process_log_file();
    velmox::log::flush();
    return std::filesystem::exists(file) ? read_file(file) : std::string();
}

}
