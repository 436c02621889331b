#include "platform/clipboard.hpp"

#include <gtest/gtest.h>

// A copy to the clipboard re-runs the running executable as the clipboard's owner, as the
// program does; in these tests that executable is this test binary.
int main(int argc, char** argv)
{
    if (argc == 2 && argv[1] == velmox::platform::clipboard::owner_argument)
        return velmox::platform::clipboard::run_owner();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
