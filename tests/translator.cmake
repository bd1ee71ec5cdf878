# The translator's differential corpus: every program in tests/corpus is built as an Android-style
# AArch64 library (translated, compiled into a module and run through the runtime) and as a static AArch64
# Linux program (run under qemu as the oracle), at -O0, -O2 and -O3.
include(${CMAKE_CURRENT_LIST_DIR}/guest_differential.cmake)
set(VMR_LLVM_MC /usr/lib/llvm-14/bin/llvm-mc)

set(VMR_CORPUS_SRC ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
set(VMR_CORPUS_OUT ${CMAKE_CURRENT_BINARY_DIR}/corpus)
set(VMR_CORPUS_SOURCES
  ${VMR_CORPUS_SRC}/io.c ${VMR_CORPUS_SRC}/ints.c ${VMR_CORPUS_SRC}/floats.c ${VMR_CORPUS_SRC}/control.c
  ${VMR_CORPUS_SRC}/simd.c ${VMR_CORPUS_SRC}/atomics.c ${VMR_CORPUS_SRC}/jumps.c ${VMR_CORPUS_SRC}/cpp.cpp
  ${VMR_CORPUS_SRC}/libctext.c ${VMR_CORPUS_SRC}/insns.c ${VMR_CORPUS_SRC}/insns.S
  ${VMR_CORPUS_SRC}/threads.c ${VMR_CORPUS_SRC}/switches.c ${VMR_CORPUS_SRC}/frames.c ${VMR_CORPUS_SRC}/frames.S)
set(VMR_CORPUS_FLAGS -ffreestanding -fno-math-errno -fno-exceptions -fno-rtti -funwind-tables
  -Wno-unused-command-line-argument)
# Configurations: optimisation level, plus -O2 for Armv8.1 (LSE atomics instead of exclusive pairs).
set(VMR_CORPUS_OUTPUTS)
vmr_guest_differential(NAME corpus OUT ${VMR_CORPUS_OUT} CONFIGS O0 O2 O3 O2lse SOURCES ${VMR_CORPUS_SOURCES}
  ORACLE_SOURCES ${VMR_CORPUS_SRC}/oracle_main.c FLAGS ${VMR_CORPUS_FLAGS} DEPENDS ${VMR_CORPUS_SRC}/corpus.h
  OUTPUTS VMR_CORPUS_OUTPUTS)
# A library with no exported functions and no symbol table, for function discovery.
set(VMR_HIDDEN_LIB ${VMR_CORPUS_OUT}/hidden_O2.so)
add_custom_command(OUTPUT ${VMR_HIDDEN_LIB} ${VMR_CORPUS_OUT}/hidden_O2_stripped.so
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VMR_CORPUS_OUT}
  COMMAND ${VMR_GUEST_CLANG} --target=aarch64-linux-android21 -O2 -fvisibility=hidden -fPIC -shared -nostdlib -fuse-ld=lld
          ${VMR_CORPUS_FLAGS} ${VMR_CORPUS_SOURCES} -o ${VMR_HIDDEN_LIB}
  COMMAND /usr/lib/llvm-14/bin/llvm-strip --strip-all ${VMR_HIDDEN_LIB} -o ${VMR_CORPUS_OUT}/hidden_O2_stripped.so
  DEPENDS ${VMR_CORPUS_SOURCES} ${VMR_CORPUS_SRC}/corpus.h
  COMMENT "Building a stripped corpus library" VERBATIM)
list(APPEND VMR_CORPUS_OUTPUTS ${VMR_HIDDEN_LIB})
# C++ functions with known exception regions, for the landing-pad discovery.
foreach(level O0 O2)
  vmr_guest_library(OUTPUT ${VMR_CORPUS_OUT}/landing_pads_${level}.so
                    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/translator/landing_pads.cpp FLAGS -${level} -fexceptions
                    COMMENT "Building the landing-pad fixture (${level})")
  list(APPEND VMR_CORPUS_OUTPUTS ${VMR_CORPUS_OUT}/landing_pads_${level}.so)
endforeach()
# C++ exceptions: the GNU C++ runtime and unwinder linked statically into the library, with the
# glue that puts their few other C library needs on the host's imports.
set(VMR_CXXRT_DIR /usr/lib/gcc-cross/aarch64-linux-gnu/12)
set(VMR_CXXRT_GLUE ${CMAKE_SOURCE_DIR}/sample/cxxrt/cxxrt_glue.c)
vmr_guest_differential(NAME cxx_eh OUT ${VMR_CORPUS_OUT} CONFIGS O0 O2 O3
  SOURCES ${VMR_CORPUS_SRC}/cxx_eh.cpp ${VMR_CORPUS_SRC}/io.c ORACLE_SOURCES ${VMR_CORPUS_SRC}/cxx_oracle_main.c
  FLAGS -ffreestanding -fno-math-errno -fexceptions -Wno-unused-command-line-argument
  LIBRARY_FLAGS ${VMR_CXXRT_GLUE} ${VMR_CXXRT_DIR}/libsupc++.a ${VMR_CXXRT_DIR}/libgcc_eh.a ${VMR_CXXRT_DIR}/libgcc.a
  ORACLE_FLAGS -lsupc++ DEPENDS ${VMR_CORPUS_SRC}/corpus.h ${VMR_CXXRT_GLUE} OUTPUTS VMR_CORPUS_OUTPUTS)
add_custom_target(translator_corpus DEPENDS ${VMR_CORPUS_OUTPUTS})

add_dependencies(translator_test translator_corpus)
target_link_libraries(translator_test PRIVATE vmr_translator)
# Snippet modules are compiled at run time the way the build compiles translated modules.
string(JOIN " " vmr_module_cc ${CMAKE_C_COMPILER} ${VMR_MODULE_TARGET_FLAGS})
target_compile_definitions(translator_test PRIVATE VMR_MODULE_CC="${vmr_module_cc}" VMR_CORPUS_OUT="${VMR_CORPUS_OUT}"
  VMR_QEMU_AARCH64="${VMR_QEMU_AARCH64}" VMR_LLVM_MC="${VMR_LLVM_MC}" VMR_TRANSLATOR="$<TARGET_FILE:vmr-translate>")
vmr_test_labels(translator_test arch)
