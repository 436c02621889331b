#pragma once

#include "platform/module_loader.hpp"

// The executable's side of the loadable modules. The files beside this one define, for the
// shipped executable only, the functions that the modules' code defines for everything that
// links it (tests, benchmarks): each forwards through the module's table, loading the module on
// first use. The executable links none of the libraries the modules need.
namespace velmox::modules {

// The table a module's C entry returns, loaded on the first call for that table; a module
// that cannot be loaded fails every call the same way. Any thread.
template<typename Table>
Result<Table const*> const& table(std::string_view name, char const* entry)
{
    static Result<Table const*> const loaded = [&]() -> Result<Table const*> {
        auto address = TRY(platform::modules::resolve(name, entry));
        return reinterpret_cast<Table const* (*)()>(address)();
    }();
    return loaded;
}

}
