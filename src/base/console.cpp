// SPDX-License-Identifier: BSD-2-Clause
// The caller's console. In this file, in order:
//   - its state (console_state.h, shared with paging.cpp), and the line it
//     is connected to (a pipe, a terminal, a socket with or without
//     telnet, whose decoding is telnet.cpp's);
//   - the limits: the idle limit, the caller's time left, a caller gone;
//   - line input: blocks read within the limits, an answer typed with its
//     echo and erasing, the idle warning, input taken in without waiting;
//   - output: held, written whole or within the limits, CR LF line ends,
//     CP437 or UTF-8.
// Pauses and paging by screens are paging.cpp's.
#include "console.h"

#include "console_state.h"

#include "text.h"
#include "../platform/platform.h"

#include <cstdio>
#include <cstring>

ConsoleState con;

constexpr unsigned char BS = 0x08;
constexpr unsigned char DEL = 0x7f;

// Stops the write timer, before the door waits for anything but a write.
static void quiet_ticks()
{
    if (!con.ticking)
        return;
    con.ticking = false;
    // A timer that cannot be stopped cuts waits short, which then end
    // early and are made again: nothing is lost.
    (void)os_write_ticks(0);
}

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

void console_use_terminal_rules(bool on)
{
    con.in_chardev = on;
}

void console_set_idle_limit(long ms)
{
    con.idle_limit_ms = ms;
}

void console_set_time_left(long long ms)
{
    con.time_ends_ms = os_now_ms() + ms;
    con.time_warned = false;
    con.time_told = false;
}

// The time left for the caller now, or -1 when there is no limit.
static long long time_left_ms()
{
    if (con.time_ends_ms < 0)
        return -1;
    long long left = con.time_ends_ms - os_now_ms();
    return left > 0 ? left : 0;
}

// The warning before the caller's time ends.
constexpr long long TIME_WARNING_MS = 2 * 60 * 1000;

const char *console_end_reason()
{
    return con.end_reason;
}

// Tells the caller that his time is up, once, and ends the run's input.
static void say_time_up()
{
    if (con.time_told)
        return;
    con.time_told = true;
    con.end_reason = "time up";
    write_text("\nYour time on the board is up: goodbye!\n");
    flush_output();
}

bool console_output_gone()
{
    // The caller's time ends in the middle of a listing too.
    if (!con.out_gone && time_left_ms() == 0)
        say_time_up();
    return con.out_gone || con.time_told || os_stop_requested();
}

// Holds the len bytes of s for the caller as they are.
static void put_raw(const unsigned char *s, size_t len)
{
    while (len > 0) {
        if (con.out_len == sizeof con.out_buf)
            flush_output();
        size_t room = sizeof con.out_buf - con.out_len;
        size_t run = len < room ? len : room;
        memcpy(con.out_buf + con.out_len, s, run);
        con.out_len += run;
        s += run;
        len -= run;
    }
    if (con.out_len > 0)
        flush_output();  // answers go out before the door waits again
}

static void put_text(const char *s, size_t len, bool translate);
static void keep_tail(const char *s, size_t len);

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

// How long output may wait for the caller's terminal to take it: the idle
// limit, or less when the caller's time ends sooner (the goodbye itself
// waits as long as the idle limit allows).
static long output_wait_ms()
{
    long long left = time_left_ms();
    return !con.time_told && left >= 0 && left < con.idle_limit_ms ? static_cast<long>(left)
                                                           : con.idle_limit_ms;
}

// A wait for room that ended: with the caller's time, what is held is
// dropped for the goodbye (flush_output).
static void note_time_up()
{
    con.time_cut_output = !con.time_told && time_left_ms() == 0;
}

// Writes what the line takes of the len bytes at p, waiting for room as
// long as the idle limit allows. Returns the bytes written, or 0 when the
// caller has gone.
static size_t write_some(const char *p, size_t len)
{
    if (con.bulk && !con.out_socket && con.out_kind != OS_OUT_FILE && !con.ticking)
        con.ticking = os_write_ticks(OUTPUT_TICK_MS);
    long long began = os_now_ms();  // no byte taken since
    for (;;) {
        long put;
        if (con.out_socket) {
            put = os_send(con.out_fd, p, len);
        } else if (con.ticking || con.out_kind == OS_OUT_FILE) {
            // Written waiting, all at once: a file has nobody to wait for,
            // and under the timer its tick cuts short a write the line
            // does not take.
            put = os_write(con.out_fd, p, len);
        } else if (con.out_kind == OS_OUT_PIPE &&
                   (put = os_write_now(con.out_fd, p, len)) != OS_NO_NOWAIT) {
            // A pipe written without waiting: it takes what it has room for.
        } else {
            if (con.out_kind == OS_OUT_PIPE)
                con.out_kind = OS_OUT_LINE;  // the host writes pipes only waiting
            // The line's own mode is the board's: instead of setting it
            // non-blocking, the door asks for room, which a pipe or a
            // terminal promises for OS_LINE_CHUNK bytes.
            // Asking costs one poll when there is room; only a full line
            // is waited on.
            bool room = os_ready_now(con.out_fd, true) ||
                        (!os_stop_requested() && os_wait(con.out_fd, true, output_wait_ms()) == OS_READY);
            if (!room) {
                note_time_up();
                return 0;
            }
            put = os_write(con.out_fd, p, len < OS_LINE_CHUNK ? len : OS_LINE_CHUNK);
        }
        if (put > 0)
            return static_cast<size_t>(put);
        if (put != OS_AGAIN)
            return 0;
        // A line handed over non-blocking, a full socket, or a write the
        // tick cut short: a caller whose terminal takes nothing for the
        // idle limit has gone, and so has one still not reading when a
        // stop signal comes.
        long left = output_wait_ms() - static_cast<long>(os_now_ms() - began);
        bool gone = os_stop_requested() ? !os_ready_now(con.out_fd, true)
                                        : left <= 0 || os_wait(con.out_fd, true, left) != OS_READY;
        if (gone) {
            note_time_up();
            return 0;
        }
    }
}

void console_bulk_output(bool on)
{
    con.bulk = on;
    if (!on)
        quiet_ticks();
}

void flush_output()
{
    size_t done = 0;

    while (done < con.out_len && !con.out_gone) {
        size_t put = write_some(con.out_buf + done, con.out_len - done);
        if (put == 0 && con.time_cut_output) {
            // The caller reads too slowly for his time: the rest of what
            // is held is never sent, and he is told why.
            con.time_cut_output = false;
            con.out_len = 0;
            say_time_up();
            return;
        }
        if (put == 0)
            con.out_gone = true;
        done += put;
    }
    con.out_len = 0;
}

// The UTF-8 of the CP437 bytes 128 to 255, from the standard mapping of
// code page 437 to Unicode (as Python's cp437 codec holds it): box drawing,
// accented letters and the rest of what DOS showed for them.
static const char *const CP437_UTF8[128] = {
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",
};

// The longest UTF-8 of a CP437 byte.
constexpr size_t UTF8_MAX = 3;

// write_bytes, with bytes 128 to 255 translated to UTF-8 when translate.
static void put_text(const char *s, size_t len, bool translate)
{
    LineBytes changed;
    start_line_bytes(&changed, s, len, con.telnet, translate);
    const char *text = s;
    while (len > 0) {
        // Room for one run of bytes and the CR LF (or a UTF-8 sequence)
        // that may end it.
        if (sizeof con.out_buf - con.out_len < UTF8_MAX + 1)
            flush_output();
        size_t room = sizeof con.out_buf - con.out_len - UTF8_MAX;
        size_t run = len < room ? len : room;
        size_t at = next_line_byte(&changed, static_cast<size_t>(s - text)) -
                    static_cast<size_t>(s - text);
        if (at > run)
            at = run;
        memcpy(con.out_buf + con.out_len, s, at);
        con.out_len += at;
        s += at;
        len -= at;
        if (at == run)
            continue;
        unsigned char c = static_cast<unsigned char>(*s);
        char *out = con.out_buf + con.out_len;
        if (c == '\n') {
            out[0] = '\r';
            out[1] = '\n';
            con.out_len += 2;
        } else if (c == '\r') {
            // On a telnet line a CR of the text goes as CR NUL.
            out[0] = '\r';
            out[1] = '\0';
            con.out_len += 2;
        } else if (translate) {
            // Its UTF-8 holds no 0xFF, CR or LF: nothing for telnet to do.
            const char *u = CP437_UTF8[c - 0x80];
            size_t n = strlen(u);
            memcpy(out, u, n);
            con.out_len += n;
        } else {
            // On a telnet line a 0xFF byte goes as IAC IAC.
            out[0] = static_cast<char>(IAC);
            out[1] = static_cast<char>(IAC);
            con.out_len += 2;
        }
        s++;
        len--;
    }
}

void write_bytes(const char *s, size_t len)
{
    if (con.idle_warning)
        keep_tail(s, len);
    put_text(s, len, con.utf8_out);
}

// Keeps what stands after the last line end of the text written: a
// prompt, shown again with the idle warning.
static void keep_tail(const char *s, size_t len)
{
    const char *lf = find_last(s, '\n', len);
    size_t from = lf != nullptr ? static_cast<size_t>(lf - s) + 1 : 0;
    if (lf != nullptr)
        con.tail_len = 0;
    size_t n = len - from;
    if (n > sizeof con.line_tail - con.tail_len)
        n = sizeof con.line_tail - con.tail_len;  // a long line: its start is kept
    memcpy(con.line_tail + con.tail_len, s + from, n);
    con.tail_len += n;
}

void console_warn_before_idle(bool warn)
{
    con.idle_warning = warn;
}

void console_use_utf8()
{
    con.utf8_out = true;
}

void console_echo_always()
{
    con.echo_typed = true;
}

void write_text(const char *s)
{
    write_bytes(s, strlen(s));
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

long long console_wait_until()
{
    long long left = time_left_ms();
    long long wait = left >= 0 && left < con.idle_limit_ms ? left : con.idle_limit_ms;
    return os_now_ms() + wait;
}

bool console_caller_gone()
{
    if (console_output_gone())
        return true;
    // Only on a terminal or a socket does the end of input mean a hang-up:
    // a pipe or file may end with everything the caller typed ahead.
    bool hangs_up = con.in_chardev || con.in_fd == con.out_fd;
    return hangs_up && !take_arrived_input();
}
