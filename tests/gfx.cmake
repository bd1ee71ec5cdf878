# The GL ES shims and the overlay draw through the system's driver.
vmr_test_labels(gl_es2_test gl)
vmr_test_labels(overlay_test gl)
