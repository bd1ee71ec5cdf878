/* The oracle build: a static AArch64 Linux program that runs one test program by name. */
#include "corpus.h"

int strcmp(const char *a, const char *b);

int main(int argc, char **argv) {
    if (argc < 2) return 2;
#define CORPUS_RUN(name) \
    if (!strcmp(argv[1], #name)) return test_##name(1);
    CORPUS_PROGRAMS(CORPUS_RUN)
    return 2;
}
