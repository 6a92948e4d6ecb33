#include "requests.h"

#include "../door/console.h"
#include "../door/hostpath.h"

#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Writes len bytes of buf with one write call; a short write or an error
// is not reported.
static void write_once(int fd, const char *buf, size_t len)
{
    ssize_t put = write(fd, buf, len);
    (void)put;
}

// Bytes of the batch file's tail looked at for a Ctrl-Z run.
constexpr size_t BATCH_TAIL_SIZE = 256;

// Under the advisory lock, held alone: removes the Ctrl-Z run at the end of
// the batch file and appends line (len bytes, with room for CR LF in the
// two bytes before it), after a CR LF when the file then does not end with
// LF.
static void mend_and_append(int fd, char *line, size_t len)
{
    struct stat st;
    unsigned char tail[BATCH_TAIL_SIZE];

    if (flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0) {
        write_once(fd, line, len);
        return;
    }
    off_t end = st.st_size;
    unsigned char last = '\n';
    while (end > 0) {
        size_t want = end < static_cast<off_t>(sizeof tail)
                          ? static_cast<size_t>(end)
                          : sizeof tail;
        ssize_t got = pread(fd, tail, want, end - static_cast<off_t>(want));
        if (got != static_cast<ssize_t>(want))
            break;
        size_t i = want;
        while (i > 0 && tail[i - 1] == CTRL_Z)
            i--;
        end -= static_cast<off_t>(want - i);
        if (i > 0) {
            last = tail[i - 1];
            break;
        }
    }
    if (end < st.st_size && ftruncate(fd, end) != 0) {
        // The Ctrl-Z could not be removed: append as the file stands.
        end = 0;
    }
    if (end > 0 && last != '\n')
        write_once(fd, line - 2, len + 2);
    else
        write_once(fd, line, len);
    flock(fd, LOCK_UN);
}

// Appends the restore line of len bytes at buf + 2 to the batch file; the
// two bytes before it are room for a CR LF.
static void append_built_line(const DoorConfig *cfg, char *buf, size_t len)
{
    struct stat st;
    unsigned char last;

    int fd = open_dos_append(cfg->BATCH);
    if (fd < 0)
        return;
    // The usual case: the file is empty or ends with LF, and the line is
    // added with one write. Doors appending hold the lock shared, so they
    // never wait for each other, and a mend, which holds it alone, never
    // takes another door's half-written line for one typed by hand.
    flock(fd, LOCK_SH);
    if (fstat(fd, &st) == 0 && st.st_size > 0 &&
        pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        mend_and_append(fd, buf + 2, len);
    else
        write_once(fd, buf + 2, len);
    close(fd);
}

// Builds the restore line at buf + 2 (buf holds RESTORE_LINE_SIZE bytes)
// with CR LF in the two bytes before it; returns its length.
static size_t build_line_with_room(const DoorConfig *cfg, const char *filename,
                                   const char *vol, char *buf)
{
    buf[0] = '\r';
    buf[1] = '\n';
    return build_restore_line(cfg, filename, vol, buf + 2, RESTORE_LINE_SIZE - 2);
}

void append_restore_command(const DoorConfig *cfg, const char *filename,
                            const char *vol)
{
    char buf[RESTORE_LINE_SIZE];

    append_built_line(cfg, buf, build_line_with_room(cfg, filename, vol, buf));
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
        size_t len = build_line_with_room(cfg, filename, vol, line);
        if (len - 2 > DOS_LINE_MAX) {
            write_text("\nFilename too long for the restore command!\n");
            return PHASE_END_RUN;
        }

        write_text("\nFilename: ");
        write_text(filename);
        write_text(" \n    From: Volume #");
        write_text(vol);
        write_text("            will be restored.\n");
        append_built_line(cfg, line, len);
        if (vol_len == 0)
            return PHASE_DONE;
    }
}
