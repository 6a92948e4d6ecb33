// SPDX-License-Identifier: BSD-2-Clause
// The caller's console: line input and output with the door's line ends.
#ifndef VOLTRIEV_CONSOLE_H
#define VOLTRIEV_CONSOLE_H

#include "paging.h"
#include "telnet.h"

#include <cstddef>

// Bytes of console output held before they are written to the caller.
constexpr size_t CONSOLE_OUT_SIZE = 2 * 32768 + 256;

// A caller who sends nothing for this long at a prompt or a pause, or
// whose terminal takes no output for this long, has gone.
constexpr long IDLE_LIMIT_MS = 10L * 60 * 1000;

// Connects the console to in_fd and out_fd and forgets any input or output
// still held. A character device on in_fd turns on the terminal rules of
// read_input_line. The door calls it once with 0 and 1.
void console_init(int in_fd, int out_fd);

// Takes over the output settings of a terminal on the output descriptor
// for the run: its own output processing (a CR added before each LF) is
// turned off, so that the caller gets the door's bytes as written.
void console_claim_terminal();

// Puts back what console_claim_terminal changed. The door calls it on
// every way out that it controls, stop signals included.
void console_release_terminal();

// Speaks telnet on the line given to console_init, a socket the caller is
// connected to: offers the server's echo and suppressed go-ahead once,
// strips telnet commands from input and answers them, takes RETURN as on a
// terminal, echoes what is typed at every prompt and pause while ECHO is
// on (BS and DEL erase), and writes as a network virtual terminal: every
// 0xFF byte as IAC IAC, every CR of the text as CR NUL (the door's own CR
// LF stays CR LF). Output is sent without waiting; when the socket takes
// nothing, the door waits for room as long as the idle limit.
void console_use_telnet();

// Uses the line given to console_init, a socket that is a plain data
// channel (a board's bridge that speaks no telnet): output is sent without
// waiting as on a telnet line, RETURN is taken as on a terminal, and what
// is typed is echoed (BS and DEL erase), but no byte is telnet's: no IAC,
// no negotiation, 0xFF and CR as they are.
void console_use_raw_socket();

// From now on the bytes 128 to 255 of what the door writes (display files
// and its own text) go out as the UTF-8 of their CP437 characters; what
// the caller types is echoed as he sent it.
void console_use_utf8();

// The door echoes what the caller types, and erases on BS and DEL, on any
// line: for a board that hands over a raw line and echoes nothing.
void console_echo_always();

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

// Sets the idle limit to ms milliseconds instead of IDLE_LIMIT_MS.
void console_set_idle_limit(long ms);

// The caller's time on the board ends ms milliseconds from now: once 2
// minutes or less are left, the next prompt is preceded by a warning, and
// at the end the caller is told goodbye and the input ends, as at the idle
// limit. A request being filed is finished first: the time is looked at
// only while the door waits for the caller.
void console_set_time_left(long long ms);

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

// Why the caller's input ended, in a few words for the sysop's log: "end
// of input", "idle", "time up", "signal", "the caller gone"; null while it
// has not ended.
const char *console_end_reason();

// True once the caller no longer gets output, or a stop signal came: the
// door should do nothing more for the caller.
bool console_output_gone();

// When a wait on the caller's behalf (for a lock) must end, on
// os_now_ms's clock: at his idle limit or at the end of his time, whichever
// comes first.
long long console_wait_until();

// console_output_gone, or the caller has hung up: on a terminal or the
// caller's socket, his input has ended (looked at without waiting; what
// he typed is kept for the next prompt). For work that writes nothing for
// long, between its steps.
bool console_caller_gone();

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
