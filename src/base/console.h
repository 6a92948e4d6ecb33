// The caller's console: line input and output with the door's line ends.
#ifndef VOLTRIEV_CONSOLE_H
#define VOLTRIEV_CONSOLE_H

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

// Where telnet_decode stands between two blocks of input.
enum TelnetState { TN_DATA, TN_IAC, TN_OPTION, TN_SUB, TN_SUB_IAC };

// Removes telnet commands and option negotiation from the len bytes of buf,
// in place, from state on (an IAC IAC stays as one 0xFF byte). Returns the
// bytes kept.
size_t telnet_decode(TelnetState *state, unsigned char *buf, size_t len);

// Speaks telnet on the line given to console_init, a socket the caller is
// connected to: offers the server's echo and suppressed go-ahead once,
// strips telnet commands from input, takes RETURN as on a terminal,
// echoes what is typed at every prompt and pause (BS and DEL erase), and
// sends every 0xFF byte of output as IAC IAC.
void console_use_telnet();

// Turns the terminal rules of read_input_line on or off whatever in_fd is,
// for trying them on a stream whose reads can be cut at will.
void console_use_terminal_rules(bool on);

// Sets the idle limit to ms milliseconds instead of IDLE_LIMIT_MS, for
// trying it without waiting ten minutes.
void console_set_idle_limit(long ms);

// Reads one line of input into buf, a buffer of size bytes (size >= 1).
// The line is the bytes up to the next LF; the LF and a CR right before it
// are not stored. On a character device a CR that is the last byte
// received so far ends the line too, an LF or zero byte coming directly
// after such a CR is dropped, and so is a zero byte directly after an LF.
// The whole line is consumed; buf gets its first size - 1 bytes and a zero
// byte after them. Input that is not there yet is waited for, on a
// non-blocking line too, for at most the idle limit; a caller idle longer
// is told goodbye.
// Returns the length of the whole line as typed (which may exceed size - 1
// and may include zero bytes), or -1 at the end of input: end of file, a
// read error, a Ctrl-Z, a stop signal, the idle limit, or a write to the
// caller that failed, after which every later call returns -1 too. A line
// cut short by the end of input is dropped. Output held is written before
// anything is read.
long read_input_line(char *buf, size_t size);

// True once the caller no longer gets output, or a stop signal came: the
// door should do nothing more for the caller.
bool console_output_gone();

// Writes "Press RETURN to continue", then reads one line of input and
// throws it away. Returns false at the end of input.
bool pause_for_return();

// Writes the zero-terminated text s to the caller, each LF as CR LF.
void write_text(const char *s);

// Writes len bytes of s to the caller, each LF as CR LF, zero bytes
// included as they are.
void write_bytes(const char *s, size_t len);

// Hands all held output to the caller. A failed write is not reported:
// once the caller has gone, output is dropped.
void flush_output();

#endif
