// SPDX-License-Identifier: BSD-2-Clause
// The caller's answers: blocks read within the limits, an answer typed
// with its echo and erasing, the idle warning, and input taken in without
// waiting.
#include "line_input.h"

#include "console_state.h"

#include "text.h"
#include "../platform/platform.h"

#include <cstdio>
#include <cstring>

constexpr unsigned char BS = 0x08;
constexpr unsigned char DEL = 0x7f;

// The warning before the caller's time ends.
constexpr long long TIME_WARNING_MS = 2 * 60 * 1000;

void console_use_terminal_rules(bool on)
{
    con.in_chardev = on;
}

// Warns a silent caller that the idle limit ends the door in ms, and shows
// the prompt's last line and what he had typed of his answer again.
static void say_idle_warning(long long ms)
{
    char text[96];
    snprintf(text, sizeof text,
             "\nAre you still there? Press RETURN, or the door ends in %lld seconds.\n",
             (ms + 999) / 1000);
    char tail[CONSOLE_TAIL_SIZE];
    size_t n = con.tail_len;
    memcpy(tail, con.line_tail, n);
    write_text(text);
    write_bytes(tail, n);
    if (con.answer != nullptr)
        put_text(con.answer, *con.answer_len, false);  // as he typed it
    flush_output();
}

// Reads the next block of input, waiting for it as long as the idle limit
// allows. False at the end of input: end of file, an error, a stop signal,
// or a caller idle for too long, who is told so.
static bool fill_input()
{
    con.in_pos = con.in_len = 0;
    flush_output();  // the echo of what was typed so far
    quiet_ticks();
    long long silence = os_now_ms();  // since the caller's last byte
    bool warned = false;              // once in each silence
    long long warn_lead = con.idle_limit_ms / 3 < IDLE_WARN_MAX_MS ? con.idle_limit_ms / 3
                                                                : IDLE_WARN_MAX_MS;
    for (;;) {
        if (con.time_told)
            return false;
        long long left = time_left_ms();
        long long quiet = os_now_ms() - silence;
        long long wait = quiet < con.idle_limit_ms ? con.idle_limit_ms - quiet : 0;
        bool warn = con.idle_warning && !warned;
        if (warn && wait > warn_lead)
            wait -= warn_lead;
        else if (warn)
            wait = 0;
        if (left >= 0 && left < wait)
            wait = left;
        OsWait w = left == 0 ? OS_TIMEOUT : os_wait(con.in_fd, false, static_cast<long>(wait));
        if (w == OS_TIMEOUT && left >= 0 && time_left_ms() == 0) {
            say_time_up();
            return false;
        }
        quiet = os_now_ms() - silence;
        if (w == OS_TIMEOUT && quiet < con.idle_limit_ms) {
            if (warn && quiet >= con.idle_limit_ms - warn_lead) {
                say_idle_warning(con.idle_limit_ms - quiet);
                warned = true;
            }
            continue;
        }
        if (w == OS_TIMEOUT) {
            write_text("\nNo input for too long: goodbye!\n");
            flush_output();
            con.end_reason = "idle";
            return false;
        }
        if (w != OS_READY) {
            con.end_reason = w == OS_STOPPED ? "signal" : "end of input";
            return false;
        }
        long got = os_read(con.in_fd, con.in_buf, sizeof con.in_buf);
        if (got == OS_AGAIN)
            continue;
        if (got <= 0) {
            con.end_reason = "end of input";
            return false;
        }
        // Any byte, telnet's included, ends the silence.
        silence = os_now_ms();
        warned = false;
        con.in_len = static_cast<size_t>(got);
        if (con.telnet) {
            unsigned char reply[CONSOLE_IN_SIZE + 2];
            size_t reply_len;
            con.in_len = telnet_decode(&con.tn_state, con.in_buf, con.in_len, reply, &reply_len);
            put_raw(reply, reply_len);
        }
        // Only negotiation arrived: wait for the caller's next bytes.
        if (con.in_len > 0)
            return true;
    }
}

// Takes the typed byte c into the answer (stored bytes kept in buf of size
// bytes, total typed). BS or DEL erases the last byte on every line: a
// board's pty may leave its erase key at DEL and hand the caller's BS on.
// On a telnet line the door is the caller's host and echoes what is typed.
static void take_typed(unsigned char c, char *buf, size_t size, size_t *stored, long *total)
{
    bool echo = con.echo_typed && (!con.telnet || con.tn_state.echo != TN_NO);

    if (c == BS || c == DEL) {
        if (*total == 0)
            return;
        // Bytes past the buffer's end are counted, not kept.
        if (static_cast<size_t>(*total) <= *stored)
            (*stored)--;
        (*total)--;
        if (echo)
            put_text("\b \b", 3, false);
        return;
    }
    (*total)++;
    if (*stored < size - 1)
        buf[(*stored)++] = static_cast<char>(c);
    if (echo && c >= 0x20) {
        char shown = static_cast<char>(c);
        put_text(&shown, 1, false);  // as he sent it, never translated
    }
}

long read_input_line(char *buf, size_t size)
{
    long total = 0;
    size_t stored = 0;
    bool pending_cr = false;

    long long left = time_left_ms();
    if (left >= 0 && left <= TIME_WARNING_MS && !con.time_warned && !con.in_ended) {
        con.time_warned = true;
        write_text("\nLess than 2 minutes of your time on the board are left.\n");
    }
    flush_output();
    buf[0] = '\0';
    // A caller who no longer gets the door's output has gone: nothing more
    // is taken from the line.
    if ((con.out_gone || os_stop_requested()) && con.end_reason == nullptr)
        con.end_reason = con.out_gone ? "the caller gone" : "signal";
    if (con.out_gone || os_stop_requested())
        con.in_ended = true;
    if (con.in_ended)
        return -1;
    for (;;) {
        if (con.in_pos == con.in_len) {
            if (pending_cr && con.in_chardev) {
                // A CR that is the last byte received ends the line.
                con.skip_after_cr = true;
                break;
            }
            con.answer = buf;  // shown again with the idle warning
            con.answer_len = &stored;
            bool more = fill_input();
            con.answer = nullptr;
            if (!more) {
                con.in_ended = true;
                buf[0] = '\0';
                return -1;
            }
        }
        unsigned char c = con.in_buf[con.in_pos++];
        if (con.skip_after_cr || con.skip_after_lf) {
            bool drop = c == '\0' || (con.skip_after_cr && c == '\n');
            con.skip_after_cr = con.skip_after_lf = false;
            if (drop)
                continue;
        }
        if (c == CTRL_Z) {
            con.end_reason = "end of input";
            con.in_ended = true;
            buf[0] = '\0';
            return -1;
        }
        if (pending_cr) {
            pending_cr = false;
            if (c == '\n')
                break;
            if (c == '\0' && con.in_chardev)
                break;  // CR NUL is RETURN on a telnet line
            take_typed('\r', buf, size, &stored, &total);
        }
        if (c == '\n') {
            // A pty in line mode turns telnet's CR NUL into LF NUL.
            con.skip_after_lf = con.in_chardev;
            break;
        }
        if (c == '\r') {
            pending_cr = true;
            continue;
        }
        take_typed(c, buf, size, &stored, &total);
    }
    buf[stored] = '\0';
    if (con.echo_typed && (!con.telnet || con.tn_state.echo != TN_NO))
        write_text("\n");  // RETURN, echoed
    return total;
}

void console_warn_before_idle(bool warn)
{
    con.idle_warning = warn;
}

// Takes in what the caller has sent so far without waiting for more:
// telnet's commands are answered and his typing is kept for the next
// read_input_line.
bool take_arrived_input()
{
    if (con.in_ended)
        return false;
    if (!os_ready_now(con.in_fd, false))
        return true;
    if (con.in_pos > 0) {
        memmove(con.in_buf, con.in_buf + con.in_pos, con.in_len - con.in_pos);
        con.in_len -= con.in_pos;
        con.in_pos = 0;
    }
    if (con.in_len == sizeof con.in_buf)
        return true;  // enough typed ahead: the rest waits in the line
    long got = os_read(con.in_fd, con.in_buf + con.in_len, sizeof con.in_buf - con.in_len);
    // The end of input, or an error, is met again at the next prompt.
    if (got == OS_AGAIN)
        return true;
    if (got <= 0)
        return false;
    unsigned char reply[CONSOLE_IN_SIZE + 2];
    size_t reply_len;
    size_t kept = telnet_decode(&con.tn_state, con.in_buf + con.in_len, static_cast<size_t>(got), reply,
                                &reply_len);
    con.in_len += kept;
    put_raw(reply, reply_len);
    return true;
}
