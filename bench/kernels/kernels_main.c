/* The benchmark kernels as a static AArch64 Linux program, for qemu-aarch64:
 *     kernels_aarch64 NAME REPS RUNS
 * runs the kernel once so that qemu has translated its code, then RUNS more times, and prints
 * "NAME CHECKSUM SECONDS" with the mean CPU time of one timed run (the emulator's own, as the
 * machine may be shared). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kernels.h"

static const struct {
    const char *name;
    uint64_t (*run)(int);
} kernels[] = {{"k_crc32", k_crc32},   {"k_sort", k_sort},     {"k_matmul", k_matmul}, {"k_sha256", k_sha256},
               {"k_nbody", k_nbody},   {"k_search", k_search}, {"k_calls", k_calls}};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: kernels_aarch64 NAME REPS RUNS\n");
        return 2;
    }
    int reps = atoi(argv[2]), runs = atoi(argv[3]);
    for (size_t i = 0; i < sizeof kernels / sizeof kernels[0]; i++) {
        if (strcmp(kernels[i].name, argv[1]) != 0) continue;
        uint64_t sum = kernels[i].run(reps);
        double t0 = now();
        for (int r = 0; r < runs; r++)
            if (kernels[i].run(reps) != sum) {
                fprintf(stderr, "%s: the checksum changed between runs\n", argv[1]);
                return 1;
            }
        printf("%s %llu %.9f\n", argv[1], (unsigned long long)sum, runs > 0 ? (now() - t0) / runs : 0.0);
        return 0;
    }
    fprintf(stderr, "kernels_aarch64: no kernel %s\n", argv[1]);
    return 2;
}
