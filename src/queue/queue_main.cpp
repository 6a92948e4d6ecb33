// SPDX-License-Identifier: BSD-2-Clause
#include "../batch/queue.h"
#include "rotate_log.h"

int main(int argc, char **argv)
{
    return asks_for_rotation(argc, argv) ? run_rotate_log(argc, argv) : run_queue(argc, argv);
}
