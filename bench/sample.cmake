# The sample and window benchmarks install and run the sample game from the program folder.
vmr_needs_program_folder(sample_bench)
vmr_needs_program_folder(window_bench)
