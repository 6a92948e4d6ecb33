// SPDX-License-Identifier: BSD-2-Clause
// The caller's answers, a line at a time, within the console's limits.
#ifndef VOLTRIEV_LINE_INPUT_H
#define VOLTRIEV_LINE_INPUT_H

#include <cstddef>

// Room for the text after the last line end that the idle warning shows
// again.
constexpr size_t CONSOLE_TAIL_SIZE = 160;

// The longest lead of the idle warning.
constexpr long long IDLE_WARN_MAX_MS = 60 * 1000;

// With warn, a caller silent at a prompt or pause is warned once in each
// silence, when a third of the idle limit is left (at most 60 s before
// it): "Are you still there? Press RETURN, or the door ends in N
// seconds.", then the prompt's last line and what he had typed again.
void console_warn_before_idle(bool warn);

// Turns the terminal rules of read_input_line on or off whatever in_fd is,
// for trying them on a stream whose reads can be cut at will.
void console_use_terminal_rules(bool on);

// Reads one line of input into buf, a buffer of size bytes (size >= 1).
// The line is the bytes up to the next LF; the LF and a CR right before it
// are not stored, and a BS or DEL erases the byte before it (nothing at the
// start of the line). On a character device a CR that is the last byte
// received so far ends the line too, an LF or zero byte coming directly
// after such a CR is dropped, and so is a zero byte directly after an LF.
// The whole line is consumed; buf gets its first size - 1 bytes and a zero
// byte after them. Input that is not there yet is waited for, on a
// non-blocking line too, for at most the idle limit; a caller idle longer
// is told goodbye.
// Returns the length of the whole line as edited (which may exceed size - 1
// and may include zero bytes), or -1 at the end of input: end of file, a
// read error, a Ctrl-Z, a stop signal, the idle limit, or a write to the
// caller that failed, after which every later call returns -1 too. A line
// cut short by the end of input is dropped. Output held is written before
// anything is read.
long read_input_line(char *buf, size_t size);

#endif
