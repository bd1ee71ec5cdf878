# The translator's differential corpus: every program in tests/corpus is built as an Android-style
# AArch64 library (translated, compiled into a module and run through the runtime) and as a static
# AArch64 Linux program (run under qemu as the oracle), at -O0, -O2 and -O3.
find_program(VMR_CLANG clang REQUIRED)
find_program(VMR_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(VMR_LLVM_MC /usr/lib/llvm-14/bin/llvm-mc)

set(VMR_CORPUS_SRC ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
set(VMR_CORPUS_OUT ${CMAKE_CURRENT_BINARY_DIR}/corpus)
set(VMR_CORPUS_SOURCES
  ${VMR_CORPUS_SRC}/io.c ${VMR_CORPUS_SRC}/ints.c ${VMR_CORPUS_SRC}/floats.c ${VMR_CORPUS_SRC}/control.c
  ${VMR_CORPUS_SRC}/simd.c ${VMR_CORPUS_SRC}/atomics.c ${VMR_CORPUS_SRC}/jumps.c ${VMR_CORPUS_SRC}/cpp.cpp
  ${VMR_CORPUS_SRC}/libctext.c ${VMR_CORPUS_SRC}/insns.c ${VMR_CORPUS_SRC}/insns.S
  ${VMR_CORPUS_SRC}/threads.c ${VMR_CORPUS_SRC}/switches.c)
set(VMR_CORPUS_FLAGS -ffreestanding -fno-math-errno -fno-exceptions -fno-rtti -funwind-tables
  -Wno-unused-command-line-argument)
# Flags the installer would also use to compile a translated module.
set(VMR_MODULE_CFLAGS -O2 -fPIC -shared -fno-strict-aliasing -fno-math-errno -ffp-contract=off -w)

# Configurations: optimisation level, plus -O2 for Armv8.1 (LSE atomics instead of exclusive pairs).
set(VMR_CORPUS_OUTPUTS)
foreach(config O0 O2 O3 O2lse)
  string(SUBSTRING ${config} 1 1 level)
  set(arch)
  if(config STREQUAL "O2lse")
    set(arch -march=armv8.1-a)
  endif()
  set(lib ${VMR_CORPUS_OUT}/corpus_${config}.so)
  set(cdir ${VMR_CORPUS_OUT}/corpus_${config}_c)
  set(module ${VMR_CORPUS_OUT}/corpus_${config}_module.so)
  set(oracle ${VMR_CORPUS_OUT}/oracle_${config})
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VMR_CORPUS_OUT}
    COMMAND ${VMR_CLANG} --target=aarch64-linux-android21 -O${level} ${arch} -fPIC -shared -nostdlib -fuse-ld=lld
            ${VMR_CORPUS_FLAGS} ${VMR_CORPUS_SOURCES} -o ${lib}
    DEPENDS ${VMR_CORPUS_SOURCES} ${VMR_CORPUS_SRC}/corpus.h
    COMMENT "Building the corpus library (${config})" VERBATIM)
  add_custom_command(OUTPUT ${module}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${cdir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${cdir}
    COMMAND sh -c "\"$1\" \"$2\" \"$3\" > \"$3/translate.log\"" sh $<TARGET_FILE:vmr-translate> ${lib} ${cdir}
    COMMAND sh -c "cc=\"$1\"; dir=\"$2\"; out=\"$3\"; shift 3; \"$cc\" \"$@\" \"$dir\"/*.c -o \"$out\""
            sh ${CMAKE_C_COMPILER} ${cdir} ${module} -I${CMAKE_SOURCE_DIR}/runtime/include ${VMR_MODULE_CFLAGS}
    DEPENDS ${lib} vmr-translate ${CMAKE_SOURCE_DIR}/runtime/include/vmr_abi.h
    COMMENT "Translating and compiling the corpus (${config})" VERBATIM)
  add_custom_command(OUTPUT ${oracle}
    COMMAND ${VMR_CLANG} --target=aarch64-linux-gnu --sysroot=/usr/aarch64-linux-gnu
            -B/usr/lib/gcc-cross/aarch64-linux-gnu/12 -L/usr/lib/gcc-cross/aarch64-linux-gnu/12 -fuse-ld=lld -static
            -O${level} ${arch} ${VMR_CORPUS_FLAGS} ${VMR_CORPUS_SOURCES} ${VMR_CORPUS_SRC}/oracle_main.c -o ${oracle}
    DEPENDS ${VMR_CORPUS_SOURCES} ${VMR_CORPUS_SRC}/corpus.h ${VMR_CORPUS_SRC}/oracle_main.c
    COMMENT "Building the qemu oracle (${config})" VERBATIM)
  list(APPEND VMR_CORPUS_OUTPUTS ${module} ${oracle})
endforeach()
# A library with no exported functions and no symbol table, for function discovery.
set(VMR_HIDDEN_LIB ${VMR_CORPUS_OUT}/hidden_O2.so)
add_custom_command(OUTPUT ${VMR_HIDDEN_LIB} ${VMR_CORPUS_OUT}/hidden_O2_stripped.so
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VMR_CORPUS_OUT}
  COMMAND ${VMR_CLANG} --target=aarch64-linux-android21 -O2 -fvisibility=hidden -fPIC -shared -nostdlib -fuse-ld=lld
          ${VMR_CORPUS_FLAGS} ${VMR_CORPUS_SOURCES} -o ${VMR_HIDDEN_LIB}
  COMMAND /usr/lib/llvm-14/bin/llvm-strip --strip-all ${VMR_HIDDEN_LIB} -o ${VMR_CORPUS_OUT}/hidden_O2_stripped.so
  DEPENDS ${VMR_CORPUS_SOURCES} ${VMR_CORPUS_SRC}/corpus.h
  COMMENT "Building a stripped corpus library" VERBATIM)
list(APPEND VMR_CORPUS_OUTPUTS ${VMR_HIDDEN_LIB})
add_custom_target(translator_corpus DEPENDS ${VMR_CORPUS_OUTPUTS})

add_dependencies(translator_test translator_corpus)
target_link_libraries(translator_test PRIVATE vmr_translator)
target_compile_definitions(translator_test PRIVATE VMR_CORPUS_OUT="${VMR_CORPUS_OUT}"
  VMR_QEMU_AARCH64="${VMR_QEMU_AARCH64}" VMR_LLVM_MC="${VMR_LLVM_MC}" VMR_TRANSLATOR="$<TARGET_FILE:vmr-translate>")
