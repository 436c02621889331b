#include "platform/openmp.hpp"

#include <cstdlib>

namespace velmox::platform {

void wait_passively_in_openmp()
{
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    // libgomp takes a spin count given on its own over the one the policy implies.
    ::setenv("GOMP_SPINCOUNT", "0", 1);
}

}
