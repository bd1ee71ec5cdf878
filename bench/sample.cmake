# The sample benchmark installs and runs the sample game from the program folder.
vmr_needs_program_folder(sample_bench)
