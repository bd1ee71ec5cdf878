/*
 * Program entry point that passes its arguments to rt_main and returns its status.
 */
#include "app/app.h"

int main(int argc, char **argv) { return rt_main(argc, argv); }
