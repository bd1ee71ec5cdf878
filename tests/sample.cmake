# The sample game's readers (inflate, PNG, APK directory, level files) built for the host from the
# same sources as the game, and checked against the APK the build produced.
add_library(sample_assets_host STATIC ${CMAKE_SOURCE_DIR}/sample/src/inflate.c ${CMAKE_SOURCE_DIR}/sample/src/png.c
                                      ${CMAKE_SOURCE_DIR}/sample/src/zip.c ${CMAKE_SOURCE_DIR}/sample/src/level.c)
target_compile_definitions(sample_assets_host PUBLIC ORIN_HOST)
target_include_directories(sample_assets_host PUBLIC ${CMAKE_SOURCE_DIR}/sample/src)
target_link_libraries(sample_assets_host PUBLIC Threads::Threads)

if(TARGET sample_test)
  find_package(ZLIB REQUIRED)
  add_dependencies(sample_test sample_apk)
  target_link_libraries(sample_test PRIVATE sample_assets_host ZLIB::ZLIB)
  target_compile_definitions(sample_test PRIVATE SAMPLE_APK="${SAMPLE_APK}" SAMPLE_LEVELS="${CMAKE_SOURCE_DIR}/sample/assets/levels")
endif()
