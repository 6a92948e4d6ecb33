// SPDX-License-Identifier: BSD-2-Clause
#include "door.h"

// Passes the command line to run_door, whose result, 0 or 2 for refused options, becomes the exit
// status.
int main(int argc, char **argv)
{
    return run_door(argc, argv);
}
