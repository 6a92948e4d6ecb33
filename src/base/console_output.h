// SPDX-License-Identifier: BSD-2-Clause
// What the caller is shown: output held and written with the door's line
// ends.
#ifndef VOLTRIEV_CONSOLE_OUTPUT_H
#define VOLTRIEV_CONSOLE_OUTPUT_H

#include <cstddef>

// Bytes of console output held before they are written to the caller.
constexpr size_t CONSOLE_OUT_SIZE = 2 * 32768 + 256;

// Writes the zero-terminated text s to the caller, each LF as CR LF.
void write_text(const char *s);

// Writes len bytes of s to the caller, each LF as CR LF, zero bytes
// included as they are.
void write_bytes(const char *s, size_t len);

// Hands all held output to the caller. A pipe is written without waiting
// where the host allows it (whatever the descriptor's own mode, which the
// board shares and the door leaves alone), a regular file or the null
// device as it comes; before each write to a terminal (or a pipe the host
// writes only waiting) the door waits until the line takes output, and
// then writes at most OS_LINE_CHUNK bytes, the room it has promised. No
// wait for room lasts longer than the idle limit. Once a stop signal has
// come only what the line takes at once is written. A failed write is not
// reported: once the caller has gone (or has not taken output for the
// idle limit), output is dropped. While bulk output is on, a pipe or
// terminal is written all it is handed at once, waiting, under a timer
// that ends the wait at the same limit.
void flush_output();

// Turns bulk output on while a file is shown, and off after it: the
// timer it needs runs only while the door writes, and stops before any
// wait for input.
void console_bulk_output(bool on);

#endif
