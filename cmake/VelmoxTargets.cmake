# velmox_library(<target> DEPENDS <targets...> [EXCLUDE <sources...>] [OBJECTS <object libraries...>])
#   Builds every .cpp under the current source directory (tests/ and EXCLUDE aside) into the
#   object library <target>_objects, and a static library <target> of those objects and the
#   objects of OBJECTS; when tests/ has sources, also a GoogleTest executable <target>_tests
#   registered with CTest. The executable links the object libraries whole, so that the
#   modules it loads find every symbol they take from it.
function(velmox_library target)
    cmake_parse_arguments(ARG "" "" "DEPENDS;TEST_DEPENDS;EXCLUDE;OBJECTS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    list(FILTER sources EXCLUDE REGEX "/tests/|/fuzz/")
    foreach(excluded ${ARG_EXCLUDE})
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    set(objects $<TARGET_OBJECTS:${target}_objects>)
    foreach(object_library ${ARG_OBJECTS})
        list(APPEND objects $<TARGET_OBJECTS:${object_library}>)
    endforeach()
    add_library(${target}_objects OBJECT ${sources})
    add_library(${target} STATIC ${objects})
    foreach(library ${target}_objects ${target})
        target_include_directories(${library} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_BINARY_DIR}/generated)
        target_link_libraries(${library} PUBLIC ${ARG_DEPENDS} PRIVATE velmox_warnings)
    endforeach()
    velmox_tests(${target} ${ARG_TEST_DEPENDS})
    velmox_fuzz_targets(${target})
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

# velmox_module_objects(<target> SOURCES <sources...> DEPENDS <targets...>)
#   Compiles code that ships in a loadable module (position independent) as an object library.
#   It sees the project's headers but links nothing of the project: the module takes those
#   symbols from the executable, and the static libraries that tests link take the objects too.
function(velmox_module_objects target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    add_library(${target} OBJECT ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE velmox_warnings)
endfunction()

# velmox_module(<name> OBJECTS <object libraries...> EXPORTS <version script> DEPENDS <targets...>)
#   Links the shared module lib<name>.so into the bundle's Contents/Frameworks. Only what the
#   version script names is exported; everything else binds inside the module. The project's
#   own symbols stay undefined here and resolve against the executable when it loads the module.
function(velmox_module name)
    cmake_parse_arguments(ARG "" "EXPORTS" "OBJECTS;DEPENDS" ${ARGN})
    set(target ${name}_module)
    add_library(${target} SHARED)
    # Linked directly, an object library brings its objects and its libraries.
    target_link_libraries(${target} PRIVATE ${ARG_OBJECTS} ${ARG_DEPENDS})
    target_link_options(${target} PRIVATE -Wl,--version-script=${ARG_EXPORTS} -Wl,--as-needed)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}
        LIBRARY_OUTPUT_DIRECTORY ${VELMOX_FRAMEWORKS_DIR}
        LINK_DEPENDS ${ARG_EXPORTS}
        # A module that needs another finds it beside itself.
        BUILD_RPATH "\$ORIGIN" INSTALL_RPATH "\$ORIGIN")
    set_property(GLOBAL APPEND PROPERTY VELMOX_MODULES ${target})
endfunction()

# velmox_fuzz_targets(<target>) builds each fuzz/<name>_fuzz.cpp beside the current CMakeLists
# into the libFuzzer executable velmox_<name>_fuzz when VELMOX_FUZZ is on.
function(velmox_fuzz_targets target)
    if(NOT VELMOX_FUZZ)
        return()
    endif()
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
    foreach(source ${fuzz_sources})
        get_filename_component(name ${source} NAME_WE)
        add_executable(velmox_${name} ${source})
        target_link_libraries(velmox_${name} PRIVATE ${target} velmox_warnings)
        target_link_options(velmox_${name} PRIVATE -fsanitize=fuzzer)
        set_target_properties(velmox_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    endforeach()
endfunction()
