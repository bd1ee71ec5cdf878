# The video player's windowed tests play the sample game's intro film and the films of the
# decoder's test media.
vmr_needs_program_folder(video_test)
if(TARGET video_test)
  add_dependencies(video_test media_fixtures)
  target_compile_definitions(video_test PRIVATE VMR_MEDIA_FIXTURES="${CMAKE_CURRENT_BINARY_DIR}/media_fixtures")
endif()
