# The translator benchmark: the kernels in bench/kernels, compiled natively into the benchmark and
# compiled for AArch64 (Android-style library, -O2), translated and compiled into a module. Native
# kernels and module get the flags the installer compiles games with (plain -O2 for the host's
# baseline instruction set); floating-point contraction is off on every side so that the results
# agree bit for bit.
set(VMR_BENCH_OUT ${CMAKE_CURRENT_BINARY_DIR}/translator)
set(VMR_BENCH_KERNELS ${CMAKE_CURRENT_SOURCE_DIR}/kernels/kernels.c)
set(VMR_BENCH_LIB ${VMR_BENCH_OUT}/kernels.so)
set(VMR_BENCH_MODULE ${VMR_BENCH_OUT}/kernels_module.so)
vmr_guest_library(OUTPUT ${VMR_BENCH_LIB} SOURCES ${VMR_BENCH_KERNELS} FLAGS -O2 -ffreestanding -fno-math-errno -ffp-contract=off
                  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kernels/kernels.h COMMENT "Building the benchmark kernels for AArch64")
vmr_translated_module(LIBRARY ${VMR_BENCH_LIB} C_DIR ${VMR_BENCH_OUT}/c OUTPUT ${VMR_BENCH_MODULE} TRANSLATE_FLAGS --quiet
                      COMMENT "Translating the benchmark kernels")
# The same kernels as a static AArch64 Linux program, for the emulator a user would otherwise run.
find_program(VMR_BENCH_QEMU qemu-aarch64)
set(VMR_BENCH_AARCH64 ${VMR_BENCH_OUT}/kernels_aarch64)
vmr_oracle_program(OUTPUT ${VMR_BENCH_AARCH64} SOURCES ${VMR_BENCH_KERNELS} ${CMAKE_CURRENT_SOURCE_DIR}/kernels/kernels_main.c
                   FLAGS -O2 -fno-math-errno -ffp-contract=off DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kernels/kernels.h
                   COMMENT "Building the benchmark kernels for qemu-aarch64")
add_custom_target(translator_bench_kernels DEPENDS ${VMR_BENCH_MODULE} ${VMR_BENCH_AARCH64})

target_sources(translator_bench PRIVATE ${VMR_BENCH_KERNELS})
set_source_files_properties(${VMR_BENCH_KERNELS} PROPERTIES COMPILE_OPTIONS "-O2;-fno-math-errno;-ffp-contract=off")
add_dependencies(translator_bench translator_bench_kernels translator_corpus)
target_compile_definitions(translator_bench PRIVATE VMR_BENCH_OUT="${VMR_BENCH_OUT}"
  VMR_TRANSLATOR="$<TARGET_FILE:vmr-translate>" VMR_CC="${CMAKE_C_COMPILER}"
  VMR_CORPUS_OUT="${CMAKE_BINARY_DIR}/tests/corpus" VMR_BENCH_QEMU="${VMR_BENCH_QEMU}"
  VMR_BENCH_AARCH64="${VMR_BENCH_AARCH64}")
