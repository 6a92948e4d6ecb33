#include "console.h"

#include "hostpath.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// Bytes read from the caller at a time.
constexpr size_t CONSOLE_IN_SIZE = 4096;

static int in_fd = 0;
static int out_fd = 1;
static bool in_chardev;     // the terminal rules apply
static bool in_ended;       // end of input met; every read returns -1
static bool skip_after_cr;  // drop an LF or zero byte right after a CR end
static unsigned char in_buf[CONSOLE_IN_SIZE];
static size_t in_pos;
static size_t in_len;

static char out_buf[CONSOLE_OUT_SIZE];
static size_t out_len;
static bool out_gone;       // a write failed: the caller has gone

void console_init(int in, int out)
{
    struct stat st;

    in_fd = in;
    out_fd = out;
    in_chardev = fstat(in, &st) == 0 && S_ISCHR(st.st_mode);
    in_ended = skip_after_cr = false;
    in_pos = in_len = 0;
    out_len = 0;
    out_gone = false;
}

void console_use_terminal_rules(bool on)
{
    in_chardev = on;
}

// Reads the next block of input; false at end of file or on an error.
static bool fill_input()
{
    in_pos = 0;
    in_len = read_some(in_fd, in_buf, sizeof in_buf);
    return in_len > 0;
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
    if (out_gone)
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
        if (skip_after_cr) {
            skip_after_cr = false;
            if (c == '\n' || c == '\0')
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
        if (c == '\n')
            break;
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
        ssize_t put = write(out_fd, out_buf + done, out_len - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A board may hand the line over in non-blocking mode.
            struct pollfd p = {out_fd, POLLOUT, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR)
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
