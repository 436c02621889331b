#include "core/output/clipboard.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

namespace velmox::test {
namespace {

using platform::clipboard::OwnerCommand;

TEST(ClipboardOwner, TheExecutableServesACopy)
{
    auto const server = XServer::start({ 64, 64, 24 });
    setenv("DISPLAY", server.display().c_str(), 1);
    TempHome const home;
    OwnerCommand const owner { velmox_executable(), { std::string(platform::clipboard::owner_argument) } };

    auto const copied = velmox_core::output::copy_text_to_clipboard("from velmox", owner);
    ASSERT_TRUE(copied) << copied.error().full();
    auto const pasted = run_process({ "xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING" });
    EXPECT_EQ(pasted.status, 0);
    EXPECT_EQ(pasted.out, "from velmox");
    platform::clipboard::clear();
}

TEST(ClipboardOwner, IsNoCommandOfTheUser)
{
    auto const help = run_velmox({ "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.find("clipboard-owner"), std::string::npos) << help.out;
    // Only the exact internal form starts an owner; anything else is an unknown command.
    auto const extended = run_velmox({ std::string(platform::clipboard::owner_argument), "extra" });
    EXPECT_EQ(extended.status, 2);
}

}
}
