# The extras' drawing finds the sample game's achievement icons in the program folder, and the
# windowed runs play the program folder's game.
vmr_needs_program_folder(extras_test)
vmr_test_labels(extras_test gl)
