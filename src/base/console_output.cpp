// SPDX-License-Identifier: BSD-2-Clause
// What the caller is shown: output held, written whole or within the
// limits, with CR LF line ends, in CP437 or UTF-8.
#include "console_output.h"

#include "console_state.h"

#include "text.h"
#include "../platform/platform.h"

#include <cstring>

// Stops the write timer, before the door waits for anything but a write.
void quiet_ticks()
{
    if (!con.ticking)
        return;
    con.ticking = false;
    // A timer that cannot be stopped cuts waits short, which then end
    // early and are made again: nothing is lost.
    (void)os_write_ticks(0);
}

// Holds the len bytes of s for the caller as they are.
void put_raw(const unsigned char *s, size_t len)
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
void put_text(const char *s, size_t len, bool translate)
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

void write_bytes(const char *s, size_t len)
{
    if (con.idle_warning)
        keep_tail(s, len);
    put_text(s, len, con.utf8_out);
}

void write_text(const char *s)
{
    write_bytes(s, strlen(s));
}
