/*
 * Reads the process's arguments and executable path from /proc, so callers need no argv handed
 * down.
 */
#include "app/application/process.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace velmox::application {

std::vector<std::string> process_arguments()
{
    std::ifstream stream("/proc/self/cmdline", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // Every argument, the last included, ends with a NUL; an empty argument is just its NUL.
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\0', start);
        // Content that stops before a NUL still yields its last piece; `start` then passes the end
        // and the loop stops. "a\0\0b\0" gives "a", "" and "b".
        if (end == std::string::npos)
            end = content.size();
        arguments.emplace_back(content, start, end - start);
        start = end + 1;
    }
    return arguments;
}

Result<std::filesystem::path> executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail("could not find the running executable", Error { error.message(), {} });
    return path;
}

}
