// SPDX-License-Identifier: BSD-2-Clause
#include "caller.h"

#include "text.h"

#include <cstdio>

// Turns access levels from text to number and back; the two roles lie above LEVEL_MAX, so no typed
// number reaches them, only their words do.
long parse_level(const char *s, size_t len)
{
    if (same_word_nocase(s, len, "sysop"))
        return LEVEL_SYSOP;
    if (same_word_nocase(s, len, "cosysop"))
        return LEVEL_COSYSOP;
    return static_cast<long>(decimal_number(s, len, LEVEL_MAX));
}

// parse_level reads the result back as the same level.
void caller_level_text(long level, char *text, size_t size)
{
    if (level == LEVEL_SYSOP)
        snprintf(text, size, "sysop");
    else if (level == LEVEL_COSYSOP)
        snprintf(text, size, "cosysop");
    else
        snprintf(text, size, "%ld", level);
}
