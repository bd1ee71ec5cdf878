/* The oracle build: a static AArch64 Linux program running the Lua workload on stdout. */
int test_lua(int fd);

int main(void) { return test_lua(1); }
