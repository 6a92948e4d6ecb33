// SPDX-License-Identifier: BSD-2-Clause
// The console's state, which its rooms (console.cpp, console_limits.cpp,
// line_input.cpp, console_output.cpp, paging.cpp) share: the line, what it
// has read and holds, and the settings of the run, with the steps one room
// takes for another. Only those rooms include this.
#ifndef VOLTRIEV_CONSOLE_STATE_H
#define VOLTRIEV_CONSOLE_STATE_H

#include "console.h"
#include "../platform/platform.h"

#include <cstddef>

// Bytes read from the caller at a time.
constexpr size_t CONSOLE_IN_SIZE = 4096;

// How often the write timer looks at a write the line does not take.
constexpr long OUTPUT_TICK_MS = 250;

// Everything the console keeps between calls: the line and what it has
// read and holds, and the settings of the run.
struct ConsoleState {
    int in_fd = 0;
    int out_fd = 1;
    bool in_chardev = false;   // the terminal rules apply
    bool in_ended = false;     // end of input met; every read returns -1
    const char *end_reason = nullptr;  // why, for the sysop
    bool skip_after_cr = false;  // drop an LF or zero byte right after a CR end
    bool skip_after_lf = false;  // drop a zero byte right after an LF end
    unsigned char in_buf[CONSOLE_IN_SIZE];
    size_t in_pos = 0;
    size_t in_len = 0;

    char out_buf[CONSOLE_OUT_SIZE];
    size_t out_len = 0;
    bool out_gone = false;     // a write failed: the caller has gone
    OsOutputKind out_kind = OS_OUT_LINE;  // how a write to the output may wait
    bool bulk = false;         // a file is being shown: write it whole
    bool ticking = false;      // the write timer runs

    // Telnet's data stream, spoken on a socket where no pty or daemon
    // stands between the door and the caller.
    bool telnet = false;       // the line is a telnet connection
    bool out_socket = false;   // output is sent without waiting
    bool echo_typed = false;   // the door echoes what is typed
    bool utf8_out = false;     // bytes 128 to 255 of the text go out as UTF-8
    bool idle_warning = false; // warn before the idle hang-up
    char line_tail[CONSOLE_TAIL_SIZE];  // the text written since its last line end
    size_t tail_len = 0;
    const char *answer = nullptr;  // the answer being typed, while one is read
    const size_t *answer_len = nullptr;
    TelnetState tn_state = telnet_start();

    // Paging by screens: off, or rows fixed (screen_rows) or told by the line.
    bool screen_paged = false;
    int screen_rows = 0;       // 0: from the terminal or NAWS
    int screen_cols = 0;       // 0: from the terminal or NAWS
    bool rows_yield = false;   // screen_rows gives way once the line tells of a new size
    int start_term_rows = -1;  // the terminal's rows when paging began; -1: none

    // The run's settings, made before the line is connected, and what the
    // console changed on the line: a new line keeps them.
    long idle_limit_ms = IDLE_LIMIT_MS;
    long long time_ends_ms = -1;  // on os_now_ms's clock; -1: no limit
    bool time_warned = false;
    bool time_told = false;       // the caller was told his time is up
    bool time_cut_output = false; // a wait for room ended with the caller's time
    OsTerminalSave out_terminal = {};  // the output terminal's settings before the run
};

extern ConsoleState con;

// Takes in what the caller has sent so far without waiting for more:
// telnet's commands are answered and his typing is kept for the next
// read_input_line. False at the end of input or on an error.
bool take_arrived_input();

// The time left for the caller now, or -1 when there is no limit.
long long time_left_ms();

// Tells the caller that his time is up, once, and ends the run's input.
void say_time_up();

// How long output may wait for the caller's terminal to take it: the idle
// limit, or less when the caller's time ends sooner (the goodbye itself
// waits as long as the idle limit allows).
long output_wait_ms();

// A wait for room that ended: with the caller's time, what is held is
// dropped for the goodbye (flush_output).
void note_time_up();

// Stops the write timer, before the door waits for anything but a write.
void quiet_ticks();

// Holds the len bytes of s for the caller as they are, and writes them:
// the console's own answers on the line (telnet's).
void put_raw(const unsigned char *s, size_t len);

// write_bytes, with bytes 128 to 255 translated to UTF-8 when translate.
void put_text(const char *s, size_t len, bool translate);

#endif
