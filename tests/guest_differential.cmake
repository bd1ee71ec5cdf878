# The differential build of a guest C program, shared by the translator's corpus and the large
# code bases: for each configuration the program is built as an Android-style AArch64 library,
# translated and compiled into a module (as the installer would), and built as a static AArch64
# Linux program run under qemu as the oracle, each by the one recipe of cmake/guest.cmake.
include_guard(GLOBAL)
find_program(VMR_QEMU_AARCH64 qemu-aarch64 REQUIRED)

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
    vmr_guest_library(OUTPUT ${lib} SOURCES ${G_SOURCES} FLAGS -O${level} ${arch} ${G_FLAGS} ${G_LIBRARY_FLAGS}
                      DEPENDS ${G_DEPENDS} COMMENT "Building the ${G_NAME} library (${config})")
    vmr_translated_module(LIBRARY ${lib} C_DIR ${cdir} OUTPUT ${module}
                          COMMENT "Translating and compiling the ${G_NAME} library (${config})")
    vmr_oracle_program(OUTPUT ${oracle} SOURCES ${G_SOURCES} ${G_ORACLE_SOURCES}
                       FLAGS -O${level} ${arch} ${G_FLAGS} ${G_ORACLE_FLAGS} DEPENDS ${G_DEPENDS}
                       COMMENT "Building the ${G_NAME} qemu oracle (${config})")
    list(APPEND outputs ${module} ${oracle})
  endforeach()
  set(${G_OUTPUTS} ${outputs} PARENT_SCOPE)
endfunction()
