# The APK reader's archives, built once: crafted ones from a script, and one from the zip tool
# (media stored with -0, then a text added deflated).
set(apk_fixtures ${CMAKE_CURRENT_BINARY_DIR}/apk_fixtures)
set(apk_script ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/apk/make_archives.py)
add_custom_command(
  OUTPUT ${apk_fixtures}/ziptool.apk
  COMMAND ${CMAKE_COMMAND} -E rm -f ${apk_fixtures}/ziptool.apk
  COMMAND python3 ${apk_script} ${apk_fixtures}
  COMMAND ${CMAKE_COMMAND} -E chdir ${apk_fixtures}/tree zip -q -0 ../ziptool.apk assets/music.ogg assets/empty.bin
  COMMAND ${CMAKE_COMMAND} -E chdir ${apk_fixtures}/tree zip -q -9 ../ziptool.apk assets/notes.txt
  DEPENDS ${apk_script}
  COMMENT "Building the APK reader's test archives"
  VERBATIM)
add_custom_target(apk_fixtures DEPENDS ${apk_fixtures}/ziptool.apk)
add_dependencies(apk_test apk_fixtures)
target_compile_definitions(apk_test PRIVATE VMR_APK_FIXTURES="${apk_fixtures}")

# The APK reader's fuzz target. libFuzzer comes with clang, whatever compiler builds the rest,
# so the target is built by clang++ directly, from the reader's own sources. A cross build leaves
# the fuzzers to the build machine's own pass, and so does the sanitizer build (VMR_BUILD_FUZZERS).
option(VMR_BUILD_FUZZERS "Build and run the libFuzzer targets" ON)
find_program(VMR_CLANGXX NAMES clang++ clang++-14)
if(CMAKE_CROSSCOMPILING)
  set(VMR_LIBFUZZER_WORKS OFF CACHE INTERNAL "")
elseif(VMR_CLANGXX AND NOT DEFINED VMR_LIBFUZZER_WORKS)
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
if(NOT VMR_BUILD_FUZZERS)
  set(VMR_LIBFUZZER_WORKS OFF) # for the tests' files only; the probe's answer stays cached
endif()

# vmr_fuzz_target(NAME SOURCES ... [SDL] [SANITIZE list] [LIBS list] DEPENDS ... COMMENT text): the
# target NAME building NAMEer with clang++ and libFuzzer from runtime sources (under AddressSanitizer
# and what SANITIZE adds), linked with SDL when it says SDL and with the LIBS options. Other files of
# tests/ use it too.
function(vmr_fuzz_target name)
  cmake_parse_arguments(F "SDL" "COMMENT" "SOURCES;SANITIZE;DEPENDS;LIBS" ${ARGN})
  set(flags)
  set(libs)
  if(F_SDL)
    foreach(dir ${SDL3_INCLUDE_DIRS})
      list(APPEND flags -I${dir})
    endforeach()
    foreach(dir ${SDL3_LIBRARY_DIRS})
      list(APPEND flags -L${dir} -Wl,-rpath,${dir})
    endforeach()
    set(libs -lSDL3)
  endif()
  list(APPEND libs ${F_LIBS})
  string(JOIN "," sanitizers fuzzer address ${F_SANITIZE})
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}er
    COMMAND ${VMR_CLANGXX} -std=c++20 -g -O1 -fsanitize=${sanitizers} -fno-sanitize-recover=undefined
            -fno-exceptions -fno-rtti -iquote ${CMAKE_SOURCE_DIR}/runtime/src -I${CMAKE_SOURCE_DIR}/runtime/include
            ${flags} ${F_SOURCES} ${libs} -o ${CMAKE_CURRENT_BINARY_DIR}/${name}er
    DEPENDS ${F_SOURCES} ${F_DEPENDS}
    COMMENT ${F_COMMENT}
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name}er)
endfunction()

# A bounded run (20 s) of a fuzz target over a temporary copy of its seed files (SEEDS, a shell
# glob; DROP names seeds to leave out), with the fuzzer's own ARGS; a crash leaves its input in
# the build folder.
function(vmr_fuzz_test name)
  cmake_parse_arguments(F "" "SEEDS" "DROP;ARGS" ${ARGN})
  set(drop "")
  foreach(seed ${F_DROP})
    string(APPEND drop "rm -f \"$seeds/${seed}\"; ")
  endforeach()
  string(REPLACE ";" " " args "${F_ARGS}")
  add_test(NAME ${name}
           COMMAND sh -c "set -e; seeds=$(mktemp -d); trap 'rm -rf \"$seeds\"' EXIT; cp ${F_SEEDS} \"$seeds\"; ${drop}[ -d /dev/shm ] && export TMPDIR=/dev/shm; \"$0\" -max_total_time=20 ${args} -artifact_prefix=\"$1/\" \"$seeds\""
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}er ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()

if(VMR_LIBFUZZER_WORKS)
  vmr_fuzz_target(apk_fuzz SDL
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/apk_fuzz.cpp ${CMAKE_SOURCE_DIR}/runtime/src/media/apk.cpp
            ${CMAKE_SOURCE_DIR}/runtime/src/os/os.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/runtime/src/media/media.h ${CMAKE_SOURCE_DIR}/runtime/src/os/os.h
    COMMENT "Building the APK reader's fuzz target")
  add_dependencies(apk_fuzz apk_fixtures)
  # Seeded with the reader's test archives, less the 66 kB one (past the length limit).
  vmr_fuzz_test(apk_fuzz SEEDS ${apk_fixtures}/*.apk DROP zipfile.apk ARGS -max_len=4096)
else()
  message(STATUS "clang's libFuzzer is not available: the APK fuzz target is not built")
endif()

# The installer tests run the program's own --install with the program folder's installer.
add_dependencies(install_test VellumoorRecomp vmr_app_folder)
if(TARGET vmr-translate)
  add_dependencies(install_test vmr-translate)
endif()

# The installer's fixtures, built once: small libraries for AArch64 and for other machines, and
# the APKs packed from them.
find_program(VMR_CLANG_C clang REQUIRED)
set(fixture_src ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/installer)
set(fixture_out ${CMAKE_CURRENT_BINARY_DIR}/install_fixtures)
set(lib_flags -O2 -fPIC -shared -nostdlib -fuse-ld=lld)
add_custom_command(
  OUTPUT ${fixture_out}/game.apk
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fixture_out}
  COMMAND ${VMR_CLANG_C} --target=aarch64-linux-android21 ${lib_flags} ${fixture_src}/game.c -o ${fixture_out}/game.so
  COMMAND ${VMR_CLANG_C} --target=aarch64-linux-android21 ${lib_flags} -DSECOND ${fixture_src}/game.c -o ${fixture_out}/second.so
  COMMAND ${VMR_CLANG_C} --target=x86_64-linux-gnu ${lib_flags} ${fixture_src}/game.c -o ${fixture_out}/x86_64.so
  COMMAND ${VMR_CLANG_C} --target=armv7a-linux-androideabi21 ${lib_flags} ${fixture_src}/game.c -o ${fixture_out}/armv7.so
  COMMAND python3 ${fixture_src}/make_apks.py ${fixture_out}
  DEPENDS ${fixture_src}/game.c ${fixture_src}/make_apks.py
  COMMENT "Building the installer's test APKs"
  VERBATIM)
add_custom_target(install_fixtures DEPENDS ${fixture_out}/game.apk)
add_dependencies(install_test install_fixtures)
target_compile_definitions(install_test PRIVATE VMR_INSTALL_FIXTURES="${fixture_out}")
# The installer compiles translated modules for the machine it runs on.
vmr_test_labels(install_test arch)
