// SPDX-License-Identifier: BSD-2-Clause
#include "bounded.h"

#include <cstring>

// Cuts text to fit fixed buffers; appending finds the end of the string, then reuses the copy.
size_t copy_text(char *dst, size_t size, const char *src, size_t len)
{
    // Without this, size - 1 would wrap around to a huge limit.
    if (size == 0)
        return 0;
    if (len > size - 1)
        len = size - 1;
    memcpy(dst, src, len);
    dst[len] = '\0';
    return len;
}

size_t append_text(char *dst, size_t size, const char *src)
{
    size_t have = strnlen(dst, size);
    // No zero byte within size: dst stays untouched.
    if (have >= size)
        return have;
    return have + copy_text(dst + have, size - have, src, strlen(src));
}
