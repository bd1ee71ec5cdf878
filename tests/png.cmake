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
  vmr_fuzz_test(image_fuzz SEEDS ${CMAKE_BINARY_DIR}/sample/gen/textures/*.png ARGS -max_len=65536 -rss_limit_mb=2048)
endif()
