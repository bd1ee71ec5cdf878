# The extras benchmark draws the sample game's achievement icons from the program folder.
vmr_needs_program_folder(extras_bench)
