# The sample game's readers (inflate, PNG, APK directory, level files) built for the host from the
# same sources as the game, and checked against the APK the build produced.
add_library(sample_assets_host STATIC ${CMAKE_SOURCE_DIR}/sample/src/inflate.c ${CMAKE_SOURCE_DIR}/sample/src/png.c
                                      ${CMAKE_SOURCE_DIR}/sample/src/zip.c ${CMAKE_SOURCE_DIR}/sample/src/level.c
                                      ${CMAKE_SOURCE_DIR}/sample/src/level_error.cpp)
target_compile_definitions(sample_assets_host PUBLIC ORIN_HOST)
target_include_directories(sample_assets_host PUBLIC ${CMAKE_SOURCE_DIR}/sample/src)
target_link_libraries(sample_assets_host PUBLIC Threads::Threads)

if(TARGET sample_test)
  find_package(ZLIB REQUIRED)
  add_dependencies(sample_test sample_apk)
  target_link_libraries(sample_test PRIVATE sample_assets_host ZLIB::ZLIB)
  target_compile_definitions(sample_test PRIVATE SAMPLE_APK="${SAMPLE_APK}" SAMPLE_LEVELS="${CMAKE_SOURCE_DIR}/sample/assets/levels")
endif()

# The whole game for the host, played by a harness with a recording Java side.
file(GLOB SAMPLE_GAME_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sample/src/*.c ${CMAKE_SOURCE_DIR}/sample/src/*.cpp)
add_library(sample_game_host STATIC ${SAMPLE_GAME_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sample/harness.c)
target_compile_definitions(sample_game_host PUBLIC ORIN_HOST)
target_compile_options(sample_game_host PRIVATE -Wno-unused-parameter -Wno-missing-field-initializers)
target_include_directories(sample_game_host PUBLIC ${CMAKE_SOURCE_DIR}/sample/src ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sample)
target_link_libraries(sample_game_host PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
if(TARGET sample_game_test)
  add_dependencies(sample_game_test sample_apk)
  target_link_libraries(sample_game_test PRIVATE sample_game_host)
  target_compile_definitions(sample_game_test PRIVATE SAMPLE_APK="${SAMPLE_APK}")
endif()

# The same game drawing through the system's real GL ES driver in an SDL window: the reference
# picture for the translated game's screenshot.
add_library(sample_game_host_gl STATIC ${SAMPLE_GAME_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sample/harness.c)
target_compile_definitions(sample_game_host_gl PUBLIC ORIN_HOST SAMPLE_HARNESS_REAL_GL)
target_compile_options(sample_game_host_gl PRIVATE -Wno-unused-parameter -Wno-missing-field-initializers)
target_include_directories(sample_game_host_gl PUBLIC ${CMAKE_SOURCE_DIR}/sample/src ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sample)
target_link_libraries(sample_game_host_gl PUBLIC GLESv2 Threads::Threads ${CMAKE_DL_LIBS} m)
add_executable(sample_native_frame ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/sample/native_frame.c)
target_link_libraries(sample_native_frame PRIVATE sample_game_host_gl PkgConfig::SDL3)
