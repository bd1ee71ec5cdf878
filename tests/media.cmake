# The decoder's media, synthesised with ffmpeg when the tests are built: tones at several rates and
# layouts, a film clip, and the fuzz target's seeds.
set(media_fixtures ${CMAKE_CURRENT_BINARY_DIR}/media_fixtures)
set(media_script ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/media/make_media.py)
add_custom_command(
  OUTPUT ${media_fixtures}/stamp
  COMMAND python3 ${media_script} ${media_fixtures}
  DEPENDS ${media_script}
  COMMENT "Synthesising the decoder's test media"
  VERBATIM)
add_custom_target(media_fixtures DEPENDS ${media_fixtures}/stamp)
add_dependencies(media_test media_fixtures)
target_compile_definitions(media_test PRIVATE VMR_MEDIA_FIXTURES="${media_fixtures}")

# The decoder's fuzz target, built by clang++ like the other readers' (tests/installer.cmake), from
# the decoder and FFmpeg; a bounded run seeded with one small file per container.
if(VMR_LIBFUZZER_WORKS AND VMR_CLANGXX)
  set(ffmpeg_flags)
  foreach(dir ${FFMPEG_INCLUDE_DIRS})
    list(APPEND ffmpeg_flags -I${dir})
  endforeach()
  foreach(dir ${FFMPEG_LIBRARY_DIRS})
    list(APPEND ffmpeg_flags -L${dir})
  endforeach()
  foreach(lib ${FFMPEG_LIBRARIES})
    list(APPEND ffmpeg_flags -l${lib})
  endforeach()
  vmr_fuzz_target(media_fuzz SANITIZE undefined LIBS ${ffmpeg_flags}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_fuzz.cpp ${CMAKE_SOURCE_DIR}/runtime/src/media/media.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/runtime/src/media/media.h ${CMAKE_SOURCE_DIR}/runtime/src/media/media_internal.h
    COMMENT "Building the decoder's fuzz target")
  add_dependencies(media_fuzz media_fixtures)
  vmr_fuzz_test(media_fuzz SEEDS ${media_fixtures}/seeds/* ARGS -max_len=8192 -rss_limit_mb=2048 -timeout=10)
endif()

# The mixer's tests play sounds from the same media.
add_dependencies(audio_test media_fixtures)
target_compile_definitions(audio_test PRIVATE VMR_MEDIA_FIXTURES="${media_fixtures}")
vmr_needs_program_folder(audio_window_test)
vmr_test_labels(audio_window_test gl x11 windowed)
