# -DVELMOX_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/test --sanitize). Undefined behaviour stops the process, so a test that meets it fails.
option(VELMOX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VELMOX_SANITIZE)
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=address,undefined>
        $<$<COMPILE_LANGUAGE:C,CXX>:-fno-sanitize-recover=undefined>
        $<$<COMPILE_LANGUAGE:C,CXX>:-fno-omit-frame-pointer>)
    add_link_options(-fsanitize=address,undefined)
    # GCC 12 warns falsely inside std::variant and std::regex once the sanitizers are on.
    target_compile_options(velmox_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized>)
endif()

# -DVELMOX_FUZZ=ON (clang only) instruments every library for coverage-guided fuzzing under
# the same sanitizers; each library's fuzz/*_fuzz.cpp becomes a libFuzzer executable.
if(VELMOX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VELMOX_FUZZ needs clang (scripts/fuzz configures build-fuzz/ with it)")
    endif()
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link,address,undefined>
        $<$<COMPILE_LANGUAGE:C,CXX>:-fno-omit-frame-pointer>)
    add_link_options(-fsanitize=address,undefined)
    # The GCC build holds our code to its warnings; clang's own (deprecations inside GCC's
    # standard library among them) must not stop the fuzz targets.
    target_compile_options(velmox_warnings INTERFACE -Wno-error)
endif()
