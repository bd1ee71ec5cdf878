# Building guest code, one recipe for tests, benchmarks and the sample: an Android-style AArch64
# library from C sources, and its translated module compiled the way the installer compiles a
# game's, with the installer's own flags (translator/tools/module_cflags.txt).
find_program(VMR_GUEST_CLANG NAMES clang clang-14 REQUIRED)
file(STRINGS ${CMAKE_SOURCE_DIR}/translator/tools/module_cflags.txt VMR_MODULE_CFLAGS)
set(VMR_GUEST_LIBRARY_FLAGS --target=aarch64-linux-android21 -fPIC -shared -nostdlib -fuse-ld=lld)
# Translated modules are host code: a cross build aims the host compiler at its target machine.
set(VMR_MODULE_TARGET_FLAGS)
if(CMAKE_C_COMPILER_TARGET)
  set(VMR_MODULE_TARGET_FLAGS --target=${CMAKE_C_COMPILER_TARGET} -fuse-ld=lld)
endif()

# vmr_guest_library(OUTPUT lib.so SOURCES a.c ... [FLAGS ...] [DEPENDS ...] COMMENT text)
function(vmr_guest_library)
  cmake_parse_arguments(G "" "OUTPUT;COMMENT" "SOURCES;FLAGS;DEPENDS" ${ARGN})
  get_filename_component(dir ${G_OUTPUT} DIRECTORY)
  add_custom_command(OUTPUT ${G_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${VMR_GUEST_CLANG} ${VMR_GUEST_LIBRARY_FLAGS} ${G_FLAGS} ${G_SOURCES} -o ${G_OUTPUT}
    DEPENDS ${G_SOURCES} ${G_DEPENDS}
    COMMENT ${G_COMMENT} VERBATIM)
endfunction()

# vmr_translated_module(LIBRARY lib.so C_DIR dir OUTPUT module.so [TRANSLATE_FLAGS ...] COMMENT text)
# Translates the library into C_DIR (its report in C_DIR/translate.log) and compiles the C into
# one shared library.
function(vmr_translated_module)
  cmake_parse_arguments(M "" "LIBRARY;C_DIR;OUTPUT;COMMENT" "TRANSLATE_FLAGS" ${ARGN})
  add_custom_command(OUTPUT ${M_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${M_C_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${M_C_DIR}
    COMMAND sh -c "out=\"$1\"; shift; \"$@\" > \"$out/translate.log\"" sh ${M_C_DIR} $<TARGET_FILE:vmr-translate>
            ${M_TRANSLATE_FLAGS} ${M_LIBRARY} ${M_C_DIR}
    COMMAND sh -c "cc=\"$1\"; dir=\"$2\"; out=\"$3\"; shift 3; \"$cc\" \"$@\" \"$dir\"/*.c -o \"$out\""
            sh ${CMAKE_C_COMPILER} ${M_C_DIR} ${M_OUTPUT} -I${CMAKE_SOURCE_DIR}/runtime/include -shared
            ${VMR_MODULE_TARGET_FLAGS} ${VMR_MODULE_CFLAGS}
    DEPENDS ${M_LIBRARY} vmr-translate ${CMAKE_SOURCE_DIR}/runtime/include/vmr_abi.h
            ${CMAKE_SOURCE_DIR}/translator/tools/module_cflags.txt
    COMMENT ${M_COMMENT} VERBATIM)
endfunction()

# vmr_oracle_program(OUTPUT prog SOURCES a.c ... [FLAGS ...] [LIBS ...] [DEPENDS ...] COMMENT text)
# The same guest code as a static AArch64 Linux program, which qemu-aarch64 runs as the oracle.
function(vmr_oracle_program)
  cmake_parse_arguments(O "" "OUTPUT;COMMENT" "SOURCES;FLAGS;LIBS;DEPENDS" ${ARGN})
  get_filename_component(dir ${O_OUTPUT} DIRECTORY)
  add_custom_command(OUTPUT ${O_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${VMR_GUEST_CLANG} --target=aarch64-linux-gnu --sysroot=/usr/aarch64-linux-gnu
            -B/usr/lib/gcc-cross/aarch64-linux-gnu/12 -L/usr/lib/gcc-cross/aarch64-linux-gnu/12 -fuse-ld=lld -static
            ${O_FLAGS} ${O_SOURCES} -o ${O_OUTPUT} ${O_LIBS}
    DEPENDS ${O_SOURCES} ${O_DEPENDS}
    COMMENT ${O_COMMENT} VERBATIM)
endfunction()
