// SPDX-License-Identifier: BSD-2-Clause
// Bounded copies into fixed-size text buffers, used on every layer.
#ifndef VOLTRIEV_BOUNDED_H
#define VOLTRIEV_BOUNDED_H

#include <cstddef>

// Copies at most len bytes of src into dst, a buffer of size bytes, cut to
// size - 1 bytes and always zero-terminated. Returns the bytes copied.
size_t copy_text(char *dst, size_t size, const char *src, size_t len);

// Appends the zero-terminated src to the zero-terminated string in dst, a
// buffer of size bytes, cut so that it stays zero-terminated. Returns the
// new length of dst.
size_t append_text(char *dst, size_t size, const char *src);

#endif
