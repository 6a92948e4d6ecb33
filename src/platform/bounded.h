// SPDX-License-Identifier: BSD-2-Clause
// Bounded copies into fixed-size text buffers, used on every layer. They
// stand in the platform layer, the bottom one, because the platform's own
// code copies into fixed buffers too and may include nothing above it.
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

// copy_text of a string literal, its length taken by the compiler.
template <size_t N> size_t copy_literal(char *dst, size_t size, const char (&lit)[N])
{
    return copy_text(dst, size, lit, N - 1);
}

#endif
