#include "platform/module_loader.hpp"

#include <dlfcn.h>
#include <fmt/core.h>
#include <mutex>
#include <string>

namespace velmox::platform::modules {

std::filesystem::path directory_for(std::filesystem::path const& executable)
{
    auto directory = executable.parent_path();
    auto contents = directory.parent_path();
    if (directory.filename() == "MacOS" && contents.filename() == "Contents")
        return contents / "Frameworks";
    return directory;
}

static std::filesystem::path running_executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path {} : path;
}

Result<void*> resolve(std::string_view name, char const* symbol)
{
    // dlerror() is one text per thread, but dlopen and dlerror of two threads loading at once
    // must not interleave their reports; loads are rare, so one lock covers them.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto path = directory_for(running_executable()) / fmt::format("lib{}.so", name);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        char const* text = dlerror();
        return fail(fmt::format("could not load {}: {}", name, text ? text : "unknown error"));
    }
    dlerror();
    void* address = dlsym(handle, symbol);
    if (!address) {
        char const* text = dlerror();
        return fail(fmt::format("could not find {} in {}: {}", symbol, name, text ? text : "symbol is null"));
    }
    return address;
}

}
