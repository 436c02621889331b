# Warnings are errors in our own code only; third-party headers come in as system includes.
add_library(velmox_warnings INTERFACE)
target_compile_options(velmox_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers
    $<$<CXX_COMPILER_ID:GNU>:-Wno-pedantic>)
