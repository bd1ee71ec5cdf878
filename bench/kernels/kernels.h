/* The benchmark kernels: each takes a repeat count and returns a checksum. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
uint64_t k_crc32(int reps);
uint64_t k_sort(int reps);
uint64_t k_matmul(int reps);
uint64_t k_sha256(int reps);
uint64_t k_nbody(int reps);
uint64_t k_search(int reps);
uint64_t k_calls(int reps);
#ifdef __cplusplus
}
#endif
