// SPDX-License-Identifier: BSD-2-Clause
#include "caller.h"

#include <cstdio>

void caller_level_text(long level, char *text, size_t size)
{
    if (level == LEVEL_SYSOP)
        snprintf(text, size, "sysop");
    else if (level == LEVEL_COSYSOP)
        snprintf(text, size, "cosysop");
    else
        snprintf(text, size, "%ld", level);
}
