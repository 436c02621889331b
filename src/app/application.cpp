/*
 * Writes one error line to standard error and returns status 1.
 */
#include "app/application.hpp"

#include <cstdio>

namespace velmox::application {

int main_entry(int, char**)
{
    std::fputs("Error: velmox is not available yet\n", stderr);
    return 1;
}

}
