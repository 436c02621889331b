# velmox_library(<target> DEPENDS <targets...>)
#   Builds every .cpp under the current source directory (tests/ aside) into a static library,
#   and, when tests/ has sources, a GoogleTest executable <target>_tests registered with CTest.
function(velmox_library target)
    cmake_parse_arguments(ARG "" "" "DEPENDS;TEST_DEPENDS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    list(FILTER sources EXCLUDE REGEX "/tests/|/fuzz/")
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE velmox_warnings)
    velmox_tests(${target} ${ARG_TEST_DEPENDS})
endfunction()

# velmox_tests(<target> [extra libraries...]) builds tests/*.cpp beside the current CMakeLists.
function(velmox_tests target)
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(NOT test_sources)
        return()
    endif()
    add_executable(${target}_tests ${test_sources})
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARGN} velmox_test_support velmox_warnings)
    gtest_discover_tests(${target}_tests TEST_PREFIX "${target}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${target})
endfunction()
