// SPDX-License-Identifier: BSD-2-Clause
#include "check.h"

// Passes the arguments through unchanged; run_check's result becomes the process exit status.
int main(int argc, char **argv)
{
    return run_check(argc, argv);
}
