# The PNG reader's fuzz target, built by clang++ directly like the APK reader's (tests/installer.cmake
# probes for libFuzzer), from the image code and the host layer; a bounded run seeded with PNG
# files the sample game ships.
if(VMR_LIBFUZZER_WORKS AND VMR_CLANGXX)
  set(vmr_image_fuzz_sources ${CMAKE_CURRENT_SOURCE_DIR}/image_fuzz.cpp ${CMAKE_SOURCE_DIR}/runtime/src/gfx/image.cpp
      ${CMAKE_SOURCE_DIR}/runtime/src/os/os.cpp)
  set(vmr_image_fuzz_flags)
  foreach(dir ${SDL3_INCLUDE_DIRS})
    list(APPEND vmr_image_fuzz_flags -I${dir})
  endforeach()
  foreach(dir ${SDL3_LIBRARY_DIRS})
    list(APPEND vmr_image_fuzz_flags -L${dir} -Wl,-rpath,${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/image_fuzzer
    COMMAND ${VMR_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -fno-exceptions -fno-rtti -iquote ${CMAKE_SOURCE_DIR}/runtime/src -I${CMAKE_SOURCE_DIR}/runtime/include
            ${vmr_image_fuzz_flags} ${vmr_image_fuzz_sources} -lSDL3 -o ${CMAKE_CURRENT_BINARY_DIR}/image_fuzzer
    DEPENDS ${vmr_image_fuzz_sources} ${CMAKE_SOURCE_DIR}/runtime/src/gfx/gfx.h
    COMMENT "Building the PNG reader's fuzz target"
    VERBATIM)
  add_custom_target(image_fuzz ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/image_fuzzer)
  add_dependencies(image_fuzz sample_apk)
  add_test(NAME image_fuzz
           COMMAND sh -c "set -e; seeds=$(mktemp -d); trap 'rm -rf \"$seeds\"' EXIT; cp \"$0\"/gen/textures/*.png \"$seeds\"; [ -d /dev/shm ] && export TMPDIR=/dev/shm; \"$1\" -max_total_time=20 -max_len=65536 -rss_limit_mb=2048 -artifact_prefix=\"$2/\" \"$seeds\""
                   ${CMAKE_BINARY_DIR}/sample ${CMAKE_CURRENT_BINARY_DIR}/image_fuzzer ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(image_fuzz PROPERTIES TIMEOUT 120)
endif()
