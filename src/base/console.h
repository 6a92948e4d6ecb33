// SPDX-License-Identifier: BSD-2-Clause
// The caller's console: the line it is connected to and how it is spoken.
// Its rooms' headers come with it: the limits, line input, output, paging
// and telnet.
#ifndef VOLTRIEV_CONSOLE_H
#define VOLTRIEV_CONSOLE_H

#include "console_limits.h"
#include "console_output.h"
#include "line_input.h"
#include "paging.h"
#include "telnet.h"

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

#endif
