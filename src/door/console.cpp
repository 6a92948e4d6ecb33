#include "console.h"

#include "../platform/platform.h"

#include <cstring>

// Bytes read from the caller at a time.
constexpr size_t CONSOLE_IN_SIZE = 4096;

static int in_fd = 0;
static int out_fd = 1;
static bool in_chardev;     // the terminal rules apply
static bool in_ended;       // end of input met; every read returns -1
static bool skip_after_cr;  // drop an LF or zero byte right after a CR end
static bool skip_after_lf;  // drop a zero byte right after an LF end
static long idle_limit_ms = IDLE_LIMIT_MS;
static unsigned char in_buf[CONSOLE_IN_SIZE];
static size_t in_pos;
static size_t in_len;

static char out_buf[CONSOLE_OUT_SIZE];
static size_t out_len;
static bool out_gone;       // a write failed: the caller has gone

void console_init(int in, int out)
{
    in_fd = in;
    out_fd = out;
    in_chardev = os_is_char_device(in);
    in_ended = skip_after_cr = skip_after_lf = false;
    in_pos = in_len = 0;
    out_len = 0;
    out_gone = false;
}

void console_use_terminal_rules(bool on)
{
    in_chardev = on;
}

void console_set_idle_limit(long ms)
{
    idle_limit_ms = ms;
}

bool console_output_gone()
{
    return out_gone || os_stop_requested();
}

// Reads the next block of input, waiting for it as long as the idle limit
// allows. False at the end of input: end of file, an error, a stop signal,
// or a caller idle for too long, who is told so.
static bool fill_input()
{
    in_pos = in_len = 0;
    for (;;) {
        OsWait w = os_wait(in_fd, false, idle_limit_ms);
        if (w == OS_TIMEOUT) {
            write_text("\nNo input for too long: goodbye!\n");
            flush_output();
            return false;
        }
        if (w != OS_READY)
            return false;
        long got = os_read(in_fd, in_buf, sizeof in_buf);
        if (got == OS_AGAIN)
            continue;
        if (got <= 0)
            return false;
        in_len = static_cast<size_t>(got);
        return true;
    }
}

long read_input_line(char *buf, size_t size)
{
    long total = 0;
    size_t stored = 0;
    bool pending_cr = false;

    flush_output();
    buf[0] = '\0';
    // A caller who no longer gets the door's output has gone: nothing more
    // is taken from the line.
    if (out_gone || os_stop_requested())
        in_ended = true;
    if (in_ended)
        return -1;
    for (;;) {
        if (in_pos == in_len) {
            if (pending_cr && in_chardev) {
                // A CR that is the last byte received ends the line.
                skip_after_cr = true;
                break;
            }
            if (!fill_input()) {
                in_ended = true;
                buf[0] = '\0';
                return -1;
            }
        }
        unsigned char c = in_buf[in_pos++];
        if (skip_after_cr || skip_after_lf) {
            bool drop = c == '\0' || (skip_after_cr && c == '\n');
            skip_after_cr = skip_after_lf = false;
            if (drop)
                continue;
        }
        if (c == CTRL_Z) {
            in_ended = true;
            buf[0] = '\0';
            return -1;
        }
        if (pending_cr) {
            pending_cr = false;
            if (c == '\n')
                break;
            if (c == '\0' && in_chardev)
                break;  // CR NUL is RETURN on a telnet line
            total++;
            if (stored < size - 1)
                buf[stored++] = '\r';
        }
        if (c == '\n') {
            // A pty in line mode turns telnet's CR NUL into LF NUL.
            skip_after_lf = in_chardev;
            break;
        }
        if (c == '\r') {
            pending_cr = true;
            continue;
        }
        total++;
        if (stored < size - 1)
            buf[stored++] = static_cast<char>(c);
    }
    buf[stored] = '\0';
    return total;
}

void flush_output()
{
    size_t done = 0;

    while (done < out_len && !out_gone) {
        long put = os_write(out_fd, out_buf + done, out_len - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
        } else if (put == OS_AGAIN) {
            // A board may hand the line over in non-blocking mode. A caller
            // whose terminal takes nothing for the idle limit has gone, and
            // so has one still not reading when a stop signal comes.
            if (os_wait(out_fd, true, idle_limit_ms) != OS_READY)
                out_gone = true;
        } else {
            out_gone = true;
        }
    }
    out_len = 0;
}

void write_bytes(const char *s, size_t len)
{
    while (len > 0) {
        // Room for one run of bytes and the CR LF that may end it.
        if (sizeof out_buf - out_len < 2)
            flush_output();
        size_t room = sizeof out_buf - out_len - 1;
        size_t run = len < room ? len : room;
        const char *lf = static_cast<const char *>(memchr(s, '\n', run));
        if (lf != nullptr)
            run = static_cast<size_t>(lf - s);
        memcpy(out_buf + out_len, s, run);
        out_len += run;
        s += run;
        len -= run;
        if (lf != nullptr) {
            out_buf[out_len++] = '\r';
            out_buf[out_len++] = '\n';
            s++;
            len--;
        }
    }
}

void write_text(const char *s)
{
    write_bytes(s, strlen(s));
}

bool pause_for_return()
{
    char discard[2];

    write_text("Press RETURN to continue");
    return read_input_line(discard, sizeof discard) >= 0;
}
