# The end-to-end tests play the sample game from the program folder.
vmr_needs_program_folder(e2e_test)
# The end-to-end sample run is what an Arm host must show above all.
vmr_test_labels(e2e_test arch)
