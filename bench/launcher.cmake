# The launcher benchmark starts the program folder's executable.
vmr_needs_program_folder(launcher_bench)
