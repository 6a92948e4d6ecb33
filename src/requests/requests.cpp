#include "requests.h"

#include "../door/console.h"
#include "../door/hostpath.h"

#include "../platform/platform.h"

#include <cerrno>
#include <cstring>

static bool is_name_byte(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && strchr("._-$~!#'(){}^", c) != nullptr;
}

bool is_plain_name(const char *name, size_t len)
{
    size_t comp_len = 0;
    bool only_periods = true;

    if (len == 0)
        return false;
    for (size_t i = 0; i <= len; i++) {
        if (i == len || name[i] == '\\') {
            if (comp_len == 0 || only_periods)
                return false;
            comp_len = 0;
            only_periods = true;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!is_name_byte(c))
            return false;
        if (c != '.')
            only_periods = false;
        comp_len++;
    }
    return true;
}

bool is_volume_number(const char *vol, size_t len)
{
    if (len > VOL_SIZE - 1)
        return false;
    for (size_t i = 0; i < len; i++) {
        if (vol[i] < '0' || vol[i] > '9')
            return false;
    }
    return true;
}

size_t build_restore_line(const DoorConfig *cfg, const char *filename,
                          const char *vol, char *line, size_t size)
{
    copy_text(line, size, "tape restore \\", 14);
    append_text(line, size, cfg->INPATH);
    append_text(line, size, "\\");
    append_text(line, size, filename);
    append_text(line, size, " ");
    append_text(line, size, cfg->OUTPATH);
    append_text(line, size, "\\ /P/V=");
    append_text(line, size, vol);
    if (strchr(cfg->REDIRECT, 'Y') != nullptr) {
        append_text(line, size, " > ");
        append_text(line, size, cfg->REDIRFILE);
    }
    return append_text(line, size, "\r\n");
}

// Bytes of the batch file's tail looked at for a Ctrl-Z run.
constexpr size_t BATCH_TAIL_SIZE = 256;

// Opens of the batch path tried when the file is moved aside meanwhile.
constexpr int BATCH_OPEN_TRIES = 8;

// Where the end of the batch file stands before a line is added.
struct BatchEnd {
    long long end;    // bytes kept: the file less a trailing Ctrl-Z run
    bool seen;        // the last kept byte could be read
    unsigned char last;
};

// Finds the end of the file fd of size bytes before its trailing Ctrl-Z
// run, and the byte before that end. False when the file cannot be read.
static bool find_batch_end(int fd, long long size, BatchEnd *found)
{
    unsigned char tail[BATCH_TAIL_SIZE];
    BatchEnd at = {size, true, '\n'};

    while (at.end > 0) {
        size_t want = at.end < static_cast<long long>(sizeof tail)
                          ? static_cast<size_t>(at.end)
                          : sizeof tail;
        long got = os_pread(fd, tail, want, at.end - static_cast<long long>(want));
        if (got != static_cast<long>(want))
            return false;
        size_t i = want;
        while (i > 0 && tail[i - 1] == CTRL_Z)
            i--;
        at.end -= static_cast<long long>(want - i);
        if (i > 0) {
            at.last = tail[i - 1];
            break;
        }
    }
    *found = at;
    return true;
}

// True when the path host still names the file held (as fstat told): the
// sysop may have moved the file aside before the lock was had.
static bool still_named(const OsFileInfo *held, const char *host)
{
    OsFileInfo named;

    return os_stat(host, &named) && held->dev == named.dev && held->ino == named.ino;
}

// Adds line (len bytes) to the batch file fd, opened as host, which this
// door holds the lock of (or could not lock at all): removes a trailing
// Ctrl-Z run, puts CR LF first when the file does not end with LF (or fd is
// write-only, so that its end cannot be seen), writes, syncs and closes fd.
// On any failure the file is cut back to where the line began. Returns
// true when the line is whole and durable in the file.
static bool add_line_locked(int fd, const OsFileInfo *held, const char *host, bool created,
                            bool readable, const char *line, size_t len)
{
    long long size = held->size;
    BatchEnd at = {size, false, 0};

    bool known = !readable || find_batch_end(fd, size, &at);
    // A Ctrl-Z left standing would hide the line from DOS.
    int keep = !known || (at.end < size && !os_truncate(fd, at.end)) ? -1 : os_dup(fd);
    if (keep < 0) {
        (void)os_close(fd);  // nothing was written through it
        return false;
    }
    // A blank line is harmless to DOS; a line glued to the last one is not.
    bool sep = at.end > 0 && (!at.seen || at.last != '\n');
    size_t want = (sep ? 2 : 0) + len;
    bool ok = os_append2(fd, "\r\n", sep ? 2 : 0, line, len) == static_cast<long>(want) &&
              os_sync(fd) && (!created || os_sync_parent(host));
    // The close of the descriptor written through reports what a network
    // file system could not store; keep still holds the lock meanwhile.
    ok = os_close(fd) && ok;
    if (!ok)
        (void)os_truncate(keep, at.end);  // when even this fails, nothing can
    // The line's fate was settled above; this close only drops the lock.
    (void)os_close(keep);
    return ok;
}

int open_locked_batch(const char *batch, bool for_append, char *host, size_t size,
                      LockedBatch *got)
{
    for (int tries = 0; tries < BATCH_OPEN_TRIES; tries++) {
        got->created = false;
        got->readable = true;
        int fd = for_append ? open_dos_append(batch, host, size, &got->created, &got->readable)
                            : open_dos_read(batch, host, size);
        if (fd < 0 && errno == EEXIST)
            continue;  // another node created it first
        if (fd < 0)
            return -1;
        got->locked = os_lock(fd);
        if (!os_fstat(fd, &got->held)) {
            int why = errno;
            (void)os_close(fd);  // nothing was written through it
            errno = why;
            return -1;
        }
        if (!got->locked || still_named(&got->held, host))
            return fd;
        (void)os_close(fd);  // nothing was written through it
    }
    errno = EAGAIN;
    return -1;
}

// Appends line (len bytes, CR LF included) to the batch file named by the
// DOS path batch, under the exclusive lock, all or nothing.
static bool add_batch_line(const char *batch, const char *line, size_t len)
{
    char host[HOST_PATH_SIZE];
    LockedBatch got;

    // Without a lock (ENOLCK) the mends and the rollback still hold for
    // this door alone.
    int fd = open_locked_batch(batch, true, host, sizeof host, &got);
    if (fd < 0)
        return false;
    return add_line_locked(fd, &got.held, host, got.created, got.readable, line, len);
}

AppendResult append_batch_line(const char *batch, const char *line, size_t len)
{
    // A stop signal waits until the line is whole or taken back.
    os_hold_stops(true);
    AppendResult result = APPEND_STOPPED;
    if (!os_stop_requested())
        result = add_batch_line(batch, line, len) ? APPEND_FILED : APPEND_FAILED;
    os_hold_stops(false);
    return result;
}

AppendResult append_restore_command(const DoorConfig *cfg, const char *filename,
                                    const char *vol)
{
    char line[RESTORE_LINE_SIZE];

    size_t len = build_restore_line(cfg, filename, vol, line, sizeof line);
    return append_batch_line(cfg->BATCH, line, len);
}

PhaseResult take_requests(const DoorConfig *cfg)
{
    char filename[FILENAME_SIZE];
    char vol[VOL_SIZE];
    char line[RESTORE_LINE_SIZE];

    write_text("\n");
    for (;;) {
        write_text("\nPress RETURN on a blank line to exit.\n");
        write_text("\nEnter Filename: ");
        long name_len = read_input_line(filename, sizeof filename);
        if (name_len < 0)
            return PHASE_END_RUN;
        size_t held = static_cast<size_t>(name_len) < sizeof filename - 1
                          ? static_cast<size_t>(name_len)
                          : sizeof filename - 1;
        if (memchr(filename, '*', held) != nullptr ||
            memchr(filename, '?', held) != nullptr) {
            write_text("\nWildcard characters are not allowed!\n");
            return PHASE_END_RUN;
        }
        if (name_len > 0 &&
            (static_cast<size_t>(name_len) > sizeof filename - 1 ||
             !is_plain_name(filename, held))) {
            write_text("\nOnly plain file names are allowed!\n");
            return PHASE_END_RUN;
        }
        if (name_len == 0)
            return PHASE_DONE;

        write_text("\nEnter Volume Number: ");
        long vol_len = read_input_line(vol, sizeof vol);
        if (vol_len < 0)
            return PHASE_END_RUN;
        if (!is_volume_number(vol, static_cast<size_t>(vol_len))) {
            write_text("\nVolume number must be up to 3 digits!\n");
            return PHASE_END_RUN;
        }
        // A DOS shell cuts a longer line, and would restore something else.
        size_t len = build_restore_line(cfg, filename, vol, line, sizeof line);
        if (len - 2 > DOS_LINE_MAX) {
            write_text("\nFilename too long for the restore command!\n");
            return PHASE_END_RUN;
        }

        // The caller is told only of a request that is safe in the file.
        AppendResult filed = append_batch_line(cfg->BATCH, line, len);
        if (filed == APPEND_STOPPED)
            return PHASE_END_RUN;
        if (filed == APPEND_FAILED) {
            write_text("\nYour request could not be filed. Please notify Sysop!\n");
            return PHASE_END_RUN;
        }
        write_text("\nFilename: ");
        write_text(filename);
        write_text(" \n    From: Volume #");
        write_text(vol);
        write_text("            will be restored.\n");
        if (vol_len == 0)
            return PHASE_DONE;
    }
}
