# The host layer holds the per-platform code.
vmr_test_labels(os_test arch)
