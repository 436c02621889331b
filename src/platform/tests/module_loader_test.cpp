/*
 * Checks where modules are looked for, worked out from the executable's path, and what a caller is
 * told when one cannot be loaded.
 */
#include "platform/module_loader.hpp"

#include <gtest/gtest.h>

namespace velmox::platform::modules {
namespace {

TEST(ModuleLoader, ModulesLiveInTheBundlesFrameworksOrBesideTheExecutable)
{
    struct Case {
        char const* executable;
        char const* directory;
    };
    Case const cases[] = {
        { "/opt/Velmox.app/Contents/MacOS/velmox", "/opt/Velmox.app/Contents/Frameworks" },
        { "/usr/local/bin/velmox", "/usr/local/bin" },
        // Only a Contents/MacOS pair is a bundle.
        { "/opt/MacOS/velmox", "/opt/MacOS" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(directory_for(c.executable), c.directory) << c.executable;
}

TEST(ModuleLoader, AModuleThatIsNotThereIsAnErrorNamingIt)
{
    auto const address = resolve("VelmoxNoSuchModule", "entry");
    ASSERT_FALSE(address);
    EXPECT_TRUE(address.error().full().starts_with("could not load VelmoxNoSuchModule: ")) << address.error().full();
    // The text after the prefix is left open except for the file name, which shows that lib and
    // .so are put around the module's name.
    EXPECT_NE(address.error().full().find("libVelmoxNoSuchModule.so"), std::string::npos) << address.error().full();
}

}
}
