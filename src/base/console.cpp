// SPDX-License-Identifier: BSD-2-Clause
// The caller's console and the line it is connected to: a pipe, a
// terminal, a socket with or without telnet (whose decoding is
// telnet.cpp's). Its rooms: console_limits.cpp (the idle limit, the
// caller's time, a caller gone), line_input.cpp (his answers),
// console_output.cpp (what he is shown) and paging.cpp (pauses and
// screens); console_state.h holds what they share.
#include "console.h"

#include "console_state.h"

#include "../platform/platform.h"

#include <cstring>

ConsoleState con;

// Connecting a line resets what the console holds of the line before; the
// run's settings stay.
void console_init(int in, int out)
{
    con.in_fd = in;
    con.out_fd = out;
    con.in_chardev = os_is_char_device(in);
    con.in_ended = con.skip_after_cr = con.skip_after_lf = false;
    con.end_reason = nullptr;
    con.in_pos = con.in_len = 0;
    con.out_len = 0;
    con.out_gone = false;
    con.out_kind = os_output_kind(out);
    con.bulk = false;
    quiet_ticks();
    con.telnet = con.out_socket = con.echo_typed = con.utf8_out = con.idle_warning = false;
    con.tail_len = 0;
    con.answer = nullptr;
    con.tn_state = telnet_start();
    con.screen_paged = false;
    con.screen_rows = 0;
    con.screen_cols = 0;
    con.rows_yield = false;
    con.start_term_rows = -1;
}

void console_use_raw_socket()
{
    con.out_socket = con.echo_typed = true;
    con.in_chardev = true;  // RETURN as on a terminal: CR alone, CR LF, CR NUL
}

void console_claim_terminal()
{
    bool same = con.in_fd == con.out_fd || os_same_file(con.in_fd, con.out_fd);
    if (os_terminal_raw_output(con.out_fd, same && con.in_chardev, &con.out_terminal))
        con.echo_typed = true;  // the terminal echoes no more: the door does
}

void console_release_terminal()
{
    flush_output();
    os_terminal_restore(con.out_fd, &con.out_terminal);
}

void console_use_telnet()
{
    static const unsigned char OFFER[] = {IAC, TN_WILL, TN_ECHO, IAC, TN_WILL, TN_SGA};

    con.telnet = con.out_socket = con.echo_typed = true;
    con.in_chardev = true;  // RETURN as on a terminal: CR alone, CR LF, CR NUL
    con.tn_state = telnet_start();
    // The board negotiated server echo: the caller's terminal echoes no more.
    if (con.out_len + sizeof OFFER <= sizeof con.out_buf) {
        memcpy(con.out_buf + con.out_len, OFFER, sizeof OFFER);
        con.out_len += sizeof OFFER;
    }
}

void console_use_utf8()
{
    con.utf8_out = true;
}

void console_echo_always()
{
    con.echo_typed = true;
}
