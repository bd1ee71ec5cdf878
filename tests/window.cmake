# The windowed runs play the program folder's sample game and compare its pictures with the game
# built natively for the host (sample_native_frame).
vmr_needs_program_folder(window_test)
if(TARGET window_test)
  add_dependencies(window_test sample_native_frame)
endif()
vmr_test_labels(window_test gl x11 windowed)
