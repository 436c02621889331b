#pragma once

#include "platform/error.hpp"
#include "platform/file_io.hpp"

#include <filesystem>
#include <string>

namespace velmox_editor::session::ownership {

// Which of the editors open in several processes is the visible one: the session that
// wrote its token into "editor-owner" in the library root last. No lock is taken; the
// atomic rename decides between claims that race.
class EditorOwnership {
public:
    // Makes this session the owner. Fails with "could not write {temporary file}" or
    // "could not replace {token file}", the system error being the cause. Any thread.
    static velmox::Result<EditorOwnership> claim(std::filesystem::path const& library_root);

    // Whether the file still holds this session's token (trailing white space aside).
    // Fails with "could not read {token file}" and the cause. The loop asks every turn, so
    // the file stays open between calls and is opened again only once it has been replaced
    // or removed (its open copy then has no name left).
    velmox::Result<bool> is_current() const;

    std::filesystem::path const& path() const { return m_path; }
    std::string const& token() const { return m_token; }

private:
    EditorOwnership(std::filesystem::path path, std::string token)
        : m_path(std::move(path))
        , m_token(std::move(token))
    {
    }
    velmox::Result<int> token_file() const;

    std::filesystem::path m_path;
    std::string m_token;
    mutable velmox::platform::UniqueFd m_file;
};

}
