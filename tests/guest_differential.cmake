# The differential build of a guest C program, shared by the translator's corpus and the large
# code bases: for each configuration the program is built as an Android-style AArch64 library,
# translated and compiled into a module (as the installer would), and built as a static AArch64
# Linux program run under qemu as the oracle.
include_guard(GLOBAL)
find_program(VMR_CLANG clang REQUIRED)
find_program(VMR_QEMU_AARCH64 qemu-aarch64 REQUIRED)
# Flags the installer would also use to compile a translated module.
set(VMR_MODULE_CFLAGS -O2 -fPIC -shared -fno-strict-aliasing -fno-math-errno -ffp-contract=off -w)

# vmr_guest_differential(NAME <name> OUT <dir> CONFIGS <O0|O2|O3|O2lse>... SOURCES <files>...
#     [ORACLE_SOURCES <files>...] [FLAGS <flags>...] [LIBRARY_FLAGS <flags>...] [ORACLE_FLAGS <flags>...]
#     [DEPENDS <files>...] OUTPUTS <list variable>)
# Writes <dir>/<name>_<config>.so (the library), <dir>/<name>_<config>_c/ (the C and translate.log),
# <dir>/<name>_<config>_module.so and <dir>/<name>_oracle_<config>, and appends the module and
# the oracle of every configuration to the list variable. O2lse is -O2 for Armv8.1 (LSE atomics
# instead of exclusive pairs).
function(vmr_guest_differential)
  cmake_parse_arguments(G "" "NAME;OUT;OUTPUTS"
    "CONFIGS;SOURCES;ORACLE_SOURCES;FLAGS;LIBRARY_FLAGS;ORACLE_FLAGS;DEPENDS" ${ARGN})
  set(outputs ${${G_OUTPUTS}})
  foreach(config ${G_CONFIGS})
    string(SUBSTRING ${config} 1 1 level)
    set(arch)
    if(config STREQUAL "O2lse")
      set(arch -march=armv8.1-a)
    endif()
    set(lib ${G_OUT}/${G_NAME}_${config}.so)
    set(cdir ${G_OUT}/${G_NAME}_${config}_c)
    set(module ${G_OUT}/${G_NAME}_${config}_module.so)
    set(oracle ${G_OUT}/${G_NAME}_oracle_${config})
    add_custom_command(OUTPUT ${lib}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${G_OUT}
      COMMAND ${VMR_CLANG} --target=aarch64-linux-android21 -O${level} ${arch} -fPIC -shared -nostdlib -fuse-ld=lld
              ${G_FLAGS} ${G_LIBRARY_FLAGS} ${G_SOURCES} -o ${lib}
      DEPENDS ${G_SOURCES} ${G_DEPENDS}
      COMMENT "Building the ${G_NAME} library (${config})" VERBATIM)
    add_custom_command(OUTPUT ${module}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${cdir}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${cdir}
      COMMAND sh -c "\"$1\" \"$2\" \"$3\" > \"$3/translate.log\"" sh $<TARGET_FILE:vmr-translate> ${lib} ${cdir}
      COMMAND sh -c "cc=\"$1\"; dir=\"$2\"; out=\"$3\"; shift 3; \"$cc\" \"$@\" \"$dir\"/*.c -o \"$out\""
              sh ${CMAKE_C_COMPILER} ${cdir} ${module} -I${CMAKE_SOURCE_DIR}/runtime/include ${VMR_MODULE_CFLAGS}
      DEPENDS ${lib} vmr-translate ${CMAKE_SOURCE_DIR}/runtime/include/vmr_abi.h
      COMMENT "Translating and compiling the ${G_NAME} library (${config})" VERBATIM)
    add_custom_command(OUTPUT ${oracle}
      COMMAND ${VMR_CLANG} --target=aarch64-linux-gnu --sysroot=/usr/aarch64-linux-gnu
              -B/usr/lib/gcc-cross/aarch64-linux-gnu/12 -L/usr/lib/gcc-cross/aarch64-linux-gnu/12 -fuse-ld=lld -static
              -O${level} ${arch} ${G_FLAGS} ${G_ORACLE_FLAGS} ${G_SOURCES} ${G_ORACLE_SOURCES} -o ${oracle}
      DEPENDS ${G_SOURCES} ${G_ORACLE_SOURCES} ${G_DEPENDS}
      COMMENT "Building the ${G_NAME} qemu oracle (${config})" VERBATIM)
    list(APPEND outputs ${module} ${oracle})
  endforeach()
  set(${G_OUTPUTS} ${outputs} PARENT_SCOPE)
endfunction()
