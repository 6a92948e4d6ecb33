// SPDX-License-Identifier: BSD-2-Clause
#include "../batch/queue.h"

int main(int argc, char **argv)
{
    return run_queue(argc, argv);
}
