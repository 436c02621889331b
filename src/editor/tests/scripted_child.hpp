/*
 * Writes an executable shell script into a temporary directory of its own, for a test to run as a
 * child program and then question through the files the script left behind.
 */
#pragma once

#include "support/support.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velmox_editor::test {

// A child program that notes its process id and arguments, then runs the test's script.
class ScriptedChild {
public:
    explicit ScriptedChild(std::string_view script)
    {
        // The test's script comes last, so both files are already written when it starts. `$$` is
        // the shell's own id and stays right if the script replaces the shell with exec.
        velmox::test::write_file(program(),
            fmt::format("#!/bin/sh\necho $$ > '{}'\nprintf '%s\\n' \"$@\" > '{}'\n{}\n", (m_dir / "pid").string(),
                (m_dir / "arguments").string(), script));
        std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
    }

    std::filesystem::path program() const { return m_dir / "child"; }
    std::string arguments() const { return velmox::test::read_file(m_dir / "arguments"); }
    // std::stoi stops at the newline that echo adds, and throws when the text holds no number yet.
    pid_t pid() const { return std::stoi(velmox::test::read_file(m_dir / "pid")); }

private:
    velmox::test::TempDir m_dir;
};

}
