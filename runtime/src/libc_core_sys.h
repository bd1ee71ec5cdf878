// Guest C library: math, sorting, diagnostics and process queries.
#pragma once

// For tests: restart the guest's rand sequence from its initial state.
void rt_rand_reset();
