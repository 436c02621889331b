# velmox_embed(<target> <symbol> <file>) compiles a file's bytes into <target> as
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
# declared in the header "embedded/<symbol>.hpp".
function(velmox_embed target symbol file)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded)
    set(header ${out_dir}/${symbol}.hpp)
    set(source ${out_dir}/${symbol}.S)
    file(MAKE_DIRECTORY ${out_dir})
    file(WRITE ${header}.in
        "#pragma once\n#include <cstddef>\n#include <string_view>\n"
        "extern \"C\" const unsigned char ${symbol}[];\n"
        "extern \"C\" const std::size_t ${symbol}_size;\n"
        "inline std::string_view ${symbol}_text() { return {reinterpret_cast<const char*>(${symbol}), ${symbol}_size}; }\n")
    configure_file(${header}.in ${header} COPYONLY)
    # .incbin keeps large files (the editor page) out of the compiler's front end.
    file(WRITE ${source}.in
        "    .section .rodata\n    .global ${symbol}\n    .global ${symbol}_size\n"
        "    .balign 16\n${symbol}:\n    .incbin \"${file}\"\n${symbol}_end:\n    .byte 0\n"
        "    .balign 8\n${symbol}_size:\n    .quad ${symbol}_end - ${symbol}\n"
        "    .section .note.GNU-stack,\"\",@progbits\n")
    configure_file(${source}.in ${source} COPYONLY)
    set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${file} LANGUAGE ASM)
    target_sources(${target} PRIVATE ${source})
endfunction()
