# The PNG reader's fuzz target, built by clang++ directly like the APK reader's (tests/installer.cmake
# probes for libFuzzer), from the image code and the host layer; a bounded run seeded with PNG
# files the sample game ships.
if(VMR_LIBFUZZER_WORKS AND VMR_CLANGXX)
  vmr_fuzz_target(image_fuzz SDL SANITIZE undefined
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_fuzz.cpp ${CMAKE_SOURCE_DIR}/runtime/src/gfx/image.cpp
            ${CMAKE_SOURCE_DIR}/runtime/src/os/os.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/runtime/src/gfx/gfx.h
    COMMENT "Building the PNG reader's fuzz target")
  add_dependencies(image_fuzz sample_apk)
  add_test(NAME image_fuzz
           COMMAND sh -c "set -e; seeds=$(mktemp -d); trap 'rm -rf \"$seeds\"' EXIT; cp \"$0\"/gen/textures/*.png \"$seeds\"; [ -d /dev/shm ] && export TMPDIR=/dev/shm; \"$1\" -max_total_time=20 -max_len=65536 -rss_limit_mb=2048 -artifact_prefix=\"$2/\" \"$seeds\""
                   ${CMAKE_BINARY_DIR}/sample ${CMAKE_CURRENT_BINARY_DIR}/image_fuzzer ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(image_fuzz PROPERTIES TIMEOUT 120)
endif()
