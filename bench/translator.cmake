# The translator benchmark: the kernels in bench/kernels, compiled natively into the benchmark and
# compiled for AArch64 (Android-style library, -O2), translated and compiled into a module. Native
# kernels and module get the flags the installer compiles games with (plain -O2 for the host's
# baseline instruction set); floating-point contraction is off on every side so that the results
# agree bit for bit.
find_program(VMR_CLANG clang REQUIRED)
set(VMR_BENCH_OUT ${CMAKE_CURRENT_BINARY_DIR}/translator)
set(VMR_BENCH_KERNELS ${CMAKE_CURRENT_SOURCE_DIR}/kernels/kernels.c)
set(VMR_BENCH_LIB ${VMR_BENCH_OUT}/kernels.so)
set(VMR_BENCH_MODULE ${VMR_BENCH_OUT}/kernels_module.so)
add_custom_command(OUTPUT ${VMR_BENCH_LIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VMR_BENCH_OUT}
  COMMAND ${VMR_CLANG} --target=aarch64-linux-android21 -O2 -fPIC -shared -nostdlib -fuse-ld=lld -ffreestanding
          -fno-math-errno -ffp-contract=off ${VMR_BENCH_KERNELS} -o ${VMR_BENCH_LIB}
  DEPENDS ${VMR_BENCH_KERNELS} COMMENT "Building the benchmark kernels for AArch64" VERBATIM)
add_custom_command(OUTPUT ${VMR_BENCH_MODULE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VMR_BENCH_OUT}/c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VMR_BENCH_OUT}/c
  COMMAND $<TARGET_FILE:vmr-translate> --quiet ${VMR_BENCH_LIB} ${VMR_BENCH_OUT}/c
  COMMAND sh -c "cc=\"$1\"; dir=\"$2\"; out=\"$3\"; shift 3; \"$cc\" \"$@\" \"$dir\"/*.c -o \"$out\""
          sh ${CMAKE_C_COMPILER} ${VMR_BENCH_OUT}/c ${VMR_BENCH_MODULE} -I${CMAKE_SOURCE_DIR}/runtime/include
          -O2 -fPIC -shared -fno-strict-aliasing -fno-math-errno -ffp-contract=off -w
  DEPENDS ${VMR_BENCH_LIB} vmr-translate COMMENT "Translating the benchmark kernels" VERBATIM)
add_custom_target(translator_bench_kernels DEPENDS ${VMR_BENCH_MODULE})

target_sources(translator_bench PRIVATE ${VMR_BENCH_KERNELS})
set_source_files_properties(${VMR_BENCH_KERNELS} PROPERTIES COMPILE_OPTIONS "-O2;-fno-math-errno;-ffp-contract=off")
add_dependencies(translator_bench translator_bench_kernels translator_corpus)
target_compile_definitions(translator_bench PRIVATE VMR_BENCH_OUT="${VMR_BENCH_OUT}"
  VMR_TRANSLATOR="$<TARGET_FILE:vmr-translate>" VMR_CC="${CMAKE_C_COMPILER}"
  VMR_CORPUS_OUT="${CMAKE_BINARY_DIR}/tests/corpus")
