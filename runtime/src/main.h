// The game process's entry: command line, start-up order and the hand-over to the frame loop.
#pragma once

int rt_main(int argc, char **argv);
