// SPDX-License-Identifier: BSD-2-Clause
#include "queue.h"

// Hands the command line to run_queue and exits with its status.
int main(int argc, char **argv)
{
    return run_queue(argc, argv);
}
