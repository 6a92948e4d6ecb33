// SPDX-License-Identifier: BSD-2-Clause
#include "restore_run.h"

// Passes the command line unchanged to run_restore, whose result becomes the process exit status.
int main(int argc, char **argv)
{
    return run_restore(argc, argv);
}
