// Bounded copies into the door's fixed-size text buffers.
#ifndef VOLTRIEV_TEXT_H
#define VOLTRIEV_TEXT_H

#include <cstddef>

// Copies at most len bytes of src into dst, a buffer of size bytes, cut to
// size - 1 bytes and always zero-terminated. Returns the bytes copied.
size_t copy_text(char *dst, size_t size, const char *src, size_t len);

// Appends the zero-terminated src to the zero-terminated string in dst, a
// buffer of size bytes, cut so that it stays zero-terminated. Returns the
// new length of dst.
size_t append_text(char *dst, size_t size, const char *src);

// Writes the len bytes of src into dst (size bytes, zero-terminated, cut to
// fit), each control byte and each byte above 126 as \xNN, so that a file's
// bytes cannot drive the terminal they are shown on. Returns the length.
size_t escape_text(char *dst, size_t size, const char *src, size_t len);

// The last of the n bytes at s that equals c, or null.
const char *find_last(const char *s, char c, size_t n);

#endif
