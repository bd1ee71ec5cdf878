# The end-to-end tests play the sample game from the program folder.
vmr_needs_program_folder(e2e_test)
