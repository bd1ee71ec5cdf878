# The video player's windowed tests play the sample game's intro film and the films of the
# decoder's test media.
vmr_needs_program_folder(video_test)
if(TARGET video_test)
  add_dependencies(video_test media_fixtures)
  target_compile_definitions(video_test PRIVATE VMR_MEDIA_FIXTURES="${CMAKE_CURRENT_BINARY_DIR}/media_fixtures")
endif()

# The film tests hold the player to the clock: each runs alone, not beside other tests that would
# take the processor from its decoding thread. (Set once the tests are discovered, by a file ctest
# reads after the discovered list.)
set(video_serial ${CMAKE_CURRENT_BINARY_DIR}/video_serial.cmake)
file(WRITE ${video_serial} [=[
foreach(name Player.ShowsTheDueFrameWithBlackBars Player.AStallSkipsToTheNewestDueFrame
             Player.SoundStartsWithThePicture Player.StopEndsPictureAndSoundAtOnce
             Player.ASecondFilmReplacesTheFirst Player.EndsWhenPictureAndSoundAreDone
             Film.IntroPlaysThroughWithItsSoundAndTheGameGoesOn Film.AKeyAClickOrAGamepadButtonSkipsIt)
  set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
endforeach()
]=])
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${video_serial})
vmr_test_labels(video_test gl)
vmr_test_labels(video_window_test gl x11 windowed)
