# The APK reader's fuzz target. libFuzzer comes with clang, whatever compiler builds the rest,
# so the target is built by clang++ directly, from the reader's own sources.
find_program(VMR_CLANGXX NAMES clang++ clang++-14)
if(VMR_CLANGXX AND NOT DEFINED VMR_LIBFUZZER_WORKS)
  set(probe ${CMAKE_BINARY_DIR}/libfuzzer_probe)
  file(WRITE ${probe}.cpp "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
  execute_process(COMMAND ${VMR_CLANGXX} -fsanitize=fuzzer,address ${probe}.cpp -o ${probe}
                  RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(VMR_LIBFUZZER_WORKS ON CACHE INTERNAL "")
  else()
    set(VMR_LIBFUZZER_WORKS OFF CACHE INTERNAL "")
  endif()
endif()

if(VMR_LIBFUZZER_WORKS)
  set(fuzz_sources ${CMAKE_CURRENT_SOURCE_DIR}/apk_fuzz.cpp ${CMAKE_SOURCE_DIR}/runtime/src/apk.cpp
                   ${CMAKE_SOURCE_DIR}/runtime/src/os.cpp)
  set(fuzz_flags)
  foreach(dir ${SDL3_INCLUDE_DIRS})
    list(APPEND fuzz_flags -I${dir})
  endforeach()
  foreach(dir ${SDL3_LIBRARY_DIRS})
    list(APPEND fuzz_flags -L${dir} -Wl,-rpath,${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/apk_fuzzer
    COMMAND ${VMR_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address -fno-exceptions -fno-rtti
            -iquote ${CMAKE_SOURCE_DIR}/runtime/src -I${CMAKE_SOURCE_DIR}/runtime/include ${fuzz_flags}
            ${fuzz_sources} -lSDL3 -o ${CMAKE_CURRENT_BINARY_DIR}/apk_fuzzer
    DEPENDS ${fuzz_sources} ${CMAKE_SOURCE_DIR}/runtime/src/apk.h ${CMAKE_SOURCE_DIR}/runtime/src/os.h
    COMMENT "Building the APK reader's fuzz target"
    VERBATIM)
  add_custom_target(apk_fuzz ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/apk_fuzzer)
  # A bounded run seeded with the reader's test archives (less the 66 kB one, past the length limit);
  # a crash leaves its input in the build folder.
  add_test(NAME apk_fuzz
           COMMAND sh -c "set -e; seeds=$(mktemp -d); trap 'rm -rf \"$seeds\"' EXIT; python3 \"$0\" \"$seeds\"; rm -f \"$seeds/zipfile.apk\"; [ -d /dev/shm ] && export TMPDIR=/dev/shm; \"$1\" -max_total_time=20 -max_len=4096 -artifact_prefix=\"$2/\" \"$seeds\""
                   ${CMAKE_CURRENT_SOURCE_DIR}/apk_fixtures.py ${CMAKE_CURRENT_BINARY_DIR}/apk_fuzzer ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(apk_fuzz PROPERTIES TIMEOUT 120)
else()
  message(STATUS "clang's libFuzzer is not available: the APK fuzz target is not built")
endif()
