// The game process's entry: command line, start-up order and the hand-over to the frame loop.
#pragma once

extern const char rt_usage_text[];

int rt_main(int argc, char **argv);
