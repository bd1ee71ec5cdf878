# glibc's own printf, sscanf and strtod tables for format_test, extracted at build time from
# Debian's glibc source tarball (package glibc-source, installed by scripts/setup.sh).
file(GLOB VMR_GLIBC_TARBALL /usr/src/glibc/glibc-*.tar.xz)
find_package(Python3 COMPONENTS Interpreter)
if(VMR_GLIBC_TARBALL AND Python3_FOUND AND TARGET format_test)
  list(GET VMR_GLIBC_TARBALL 0 vmr_glibc_tarball)
  set(vmr_vectors ${CMAKE_CURRENT_BINARY_DIR}/glibc_vectors)
  set(vmr_vector_files)
  foreach(name tfformat tiformat tllformat sscanf_str_double sscanf_val_double sscanf_str_long
               sscanf_fmt_long sscanf_val_long sscanf_int sscanf_double sscanf_double2 strtod)
    list(APPEND vmr_vector_files ${vmr_vectors}/glibc_${name}.inc)
  endforeach()
  add_custom_command(OUTPUT ${vmr_vector_files}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/extract_glibc_vectors.py ${vmr_glibc_tarball} ${vmr_vectors}
    DEPENDS ${vmr_glibc_tarball} ${CMAKE_CURRENT_SOURCE_DIR}/extract_glibc_vectors.py
    COMMENT "Extracting glibc's printf, sscanf and strtod tables")
  add_custom_target(glibc_vectors DEPENDS ${vmr_vector_files})
  add_dependencies(format_test glibc_vectors)
  target_include_directories(format_test PRIVATE ${vmr_vectors})
  target_compile_definitions(format_test PRIVATE VMR_GLIBC_VECTORS=1)
else()
  message(WARNING "glibc-source or python3 missing: format_test runs without glibc's tables")
endif()

# The engines' fuzz target, built by clang++ directly like the APK reader's (tests/installer.cmake
# probes for libFuzzer), from the engines' own sources; a bounded run seeded with a few formats.
if(VMR_LIBFUZZER_WORKS AND VMR_CLANGXX)
  vmr_fuzz_target(format_fuzz SANITIZE undefined
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/format_fuzz.cpp ${CMAKE_SOURCE_DIR}/runtime/src/libc/format.cpp
            ${CMAKE_SOURCE_DIR}/runtime/src/libc/format_float.cpp ${CMAKE_SOURCE_DIR}/runtime/src/libc/format_scan.cpp
            ${CMAKE_SOURCE_DIR}/runtime/src/core/core_args.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/runtime/src/libc/libc_internal.h ${CMAKE_SOURCE_DIR}/runtime/src/core/core.h
    COMMENT "Building the format engines' fuzz target")
  set(vmr_format_seeds ${CMAKE_CURRENT_BINARY_DIR}/format_fuzz_seeds)
  file(WRITE ${vmr_format_seeds}/ints "%d %5u|%-8x|%#o %+.3hhd %lld %zu %n")
  file(WRITE ${vmr_format_seeds}/floats "%.3f %10.4e %g %#G %a %Lf %.1000g %0600.400e %*.*f")
  file(WRITE ${vmr_format_seeds}/strings "%5s|%-5s|%.2s %ls %.3ls %c %p %08p %y %")
  file(WRITE ${vmr_format_seeds}/scan "%d %3d%n %s %[^,],%c %*f %lf %[]a-] %i %%")
  # New inputs go to a scratch corpus, so the seed folder stays as written.
  add_test(NAME format_fuzz
           COMMAND sh -c "set -e; work=$(mktemp -d); trap 'rm -rf \"$work\"' EXIT; \"$0\" -max_total_time=20 -max_len=512 -artifact_prefix=\"$2/\" \"$work\" \"$1\""
                   ${CMAKE_CURRENT_BINARY_DIR}/format_fuzzer ${vmr_format_seeds} ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(format_fuzz PROPERTIES TIMEOUT 120 LABELS fuzz)
endif()
vmr_test_labels(format_test arch)
vmr_test_labels(libc_core_test arch)
