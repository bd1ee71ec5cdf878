# The launcher's window tests install and start the program folder's sample game.
vmr_needs_program_folder(launcher_test)
vmr_test_labels(launcher_test gl x11)
