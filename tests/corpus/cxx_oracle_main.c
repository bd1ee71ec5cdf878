/* The oracle build of the C++ exceptions program: a static AArch64 Linux program that runs one
 * of its entry points by name. */
int strcmp(const char *a, const char *b);
int test_eh(int fd);
int test_eh_terminate(int fd);
int test_eh_callback(int fd);

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    if (!strcmp(argv[1], "eh")) return test_eh(1);
    if (!strcmp(argv[1], "eh_terminate")) return test_eh_terminate(1);
    if (!strcmp(argv[1], "eh_callback")) return test_eh_callback(1);
    return 2;
}
