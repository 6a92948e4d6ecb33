// SPDX-License-Identifier: BSD-2-Clause
#include "dropfile.h"

#include "../base/hostpath.h"
#include "../base/text.h"
#include "../platform/platform.h"

#include <cerrno>
#include <cstring>

// The drop files looked for in a directory, in this order.
static const char *const DROP_NAMES[] = {
    "DOOR32.SYS",   "DOOR.SYS",     "DORINFO1.DEF", "DORINFO2.DEF", "DORINFO3.DEF",
    "DORINFO4.DEF", "DORINFO5.DEF", "DORINFO6.DEF", "DORINFO7.DEF", "DORINFO8.DEF",
    "DORINFO9.DEF", "DORINFO0.DEF",
};

// The lines of a drop file that the door reads, at most.
constexpr int DROP_LINES = 52;

// A drop file's text cut into lines: each line's start and length, CR LF
// or LF not counted.
struct DropLines {
    const char *start[DROP_LINES + 1];
    size_t len[DROP_LINES + 1];
    int count;
};

static void split_lines(const char *text, size_t size, DropLines *lines)
{
    lines->count = 0;
    size_t at = 0;
    while (at < size && lines->count < DROP_LINES) {
        const char *lf = static_cast<const char *>(memchr(text + at, '\n', size - at));
        size_t end = lf != nullptr ? static_cast<size_t>(lf - text) : size;
        size_t len = end - at;
        if (len > 0 && text[at + len - 1] == '\r')
            len--;
        lines->count++;
        lines->start[lines->count] = text + at;
        lines->len[lines->count] = len;
        at = end + 1;
    }
}

// Line n (from 1), or an empty one past the end.
static void line_of(const DropLines *lines, int n, const char **s, size_t *len)
{
    if (n < 1 || n > lines->count) {
        *s = "";
        *len = 0;
        return;
    }
    *s = lines->start[n];
    *len = lines->len[n];
}

// Line n as a whole decimal number from 0 to max, blanks around it
// allowed; -1 when it is anything else.
static long long line_number(const DropLines *lines, int n, long long max)
{
    const char *s;
    size_t len;
    line_of(lines, n, &s, &len);
    while (len > 0 && (*s == ' ' || *s == '\t')) {
        s++;
        len--;
    }
    while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t'))
        len--;
    if (len == 0 || len > 18)
        return -1;
    long long v = 0;
    for (size_t i = 0; i < len; i++) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v <= max ? v : -1;
}

// Appends line n to name (CALLER_NAME_SIZE bytes), blanks at its ends
// dropped, control bytes left out, cut to fit.
static void add_name(const DropLines *lines, int n, char *name)
{
    const char *s;
    size_t len;
    line_of(lines, n, &s, &len);
    size_t have = strlen(name);
    for (size_t i = 0; i < len && have < CALLER_NAME_SIZE - 1; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f || (c == ' ' && (have == 0 || name[have - 1] == ' ')))
            continue;
        name[have++] = static_cast<char>(c);
    }
    while (have > 0 && name[have - 1] == ' ')
        have--;
    name[have] = '\0';
}

// True when the base name base is name, compared as DOS does.
static bool base_is(const char *base, const char *name)
{
    return same_dos_name(base, name, strlen(name));
}

// Fills info from the lines of a drop file of the kind its name tells.
// False when it is of no known kind or lacks what its kind must hold.
static bool take_fields(const DropLines *lines, DropInfo *info, char *note)
{
    const char *base = info->path;
    for (const char *p = info->path; *p != '\0'; p++) {
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    }
    if (base_is(base, "DOOR32.SYS")) {
        copy_text(info->kind, sizeof info->kind, "DOOR32.SYS", 10);
        info->comm = static_cast<long>(line_number(lines, 1, 9));
        // A handle of -1 says there is none; it is kept as unknown.
        info->handle = line_number(lines, 2, 65535);
        info->user = static_cast<long>(line_number(lines, 5, 999999999));
        add_name(lines, 7, info->name);
        if (info->name[0] == '\0')
            add_name(lines, 6, info->name);
        long long minutes = line_number(lines, 9, DROP_SECONDS_MAX / 60);
        info->seconds_left = minutes < 0 ? -1 : minutes * 60;
        info->node = static_cast<long>(line_number(lines, 11, 99999));
        if (info->comm < 0) {
            copy_text(note, DROP_NOTE_SIZE, "garbled: no comm type on line 1", 31);
            return false;
        }
        return true;
    }
    if (base_is(base, "DOOR.SYS")) {
        copy_text(info->kind, sizeof info->kind, "DOOR.SYS", 8);
        info->node = static_cast<long>(line_number(lines, 4, 99999));
        add_name(lines, 36, info->name);
        if (info->name[0] == '\0')
            add_name(lines, 10, info->name);
        // Seconds, where given, win over minutes.
        info->seconds_left = line_number(lines, 18, DROP_SECONDS_MAX);
        long long minutes = line_number(lines, 19, DROP_SECONDS_MAX / 60);
        if (info->seconds_left < 0 && minutes >= 0)
            info->seconds_left = minutes * 60;
        info->user = static_cast<long>(line_number(lines, 25, 999999999));
        if (lines->count < 10) {
            copy_text(note, DROP_NOTE_SIZE, "garbled: fewer than 10 lines", 28);
            return false;
        }
        return true;
    }
    size_t len = strlen(base);
    char head[8];  // "DORINFO", in any case
    copy_text(head, sizeof head, base, len < 7 ? len : 7);
    if (len == 12 && same_dos_name(base + 8, ".DEF", 4) && same_dos_name(head, "DORINFO", 7) &&
        base[7] >= '0' && base[7] <= '9') {
        copy_text(info->kind, sizeof info->kind, "DORINFO.DEF", 11);
        info->node = base[7] == '0' ? 10 : base[7] - '0';
        add_name(lines, 7, info->name);
        if (info->name[0] != '\0' && lines->count >= 8) {
            append_text(info->name, sizeof info->name, " ");
            add_name(lines, 8, info->name);
        }
        long long minutes = line_number(lines, 12, DROP_SECONDS_MAX / 60);
        info->seconds_left = minutes < 0 ? -1 : minutes * 60;
        if (lines->count < 8) {
            copy_text(note, DROP_NOTE_SIZE, "garbled: fewer than 8 lines", 27);
            return false;
        }
        return true;
    }
    copy_text(note, DROP_NOTE_SIZE, "not a drop file the door knows", 30);
    return false;
}

// Finds the first drop file in the directory dir (a host path), leaving
// its host path in found (size bytes). False when there is none.
static bool find_in_directory(const char *dir, char *found, size_t size)
{
    for (const char *name : DROP_NAMES) {
        char dos[HOST_PATH_SIZE];
        copy_text(dos, sizeof dos, dir, strlen(dir));
        append_text(dos, sizeof dos, "/");
        append_text(dos, sizeof dos, name);
        OsFileInfo st;
        if (resolve_dos_path(dos, found, size) && os_stat(found, &st) && st.regular)
            return true;
    }
    return false;
}

static void clear(DropInfo *info)
{
    info->read = false;
    info->path[0] = info->kind[0] = info->name[0] = '\0';
    info->node = info->user = info->comm = -1;
    info->seconds_left = info->handle = -1;
}

bool read_drop_file(const char *path, DropInfo *info, char *note)
{
    char text[DROPFILE_READ_SIZE];
    clear(info);
    note[0] = '\0';
    OsFileInfo st;
    char host[HOST_PATH_SIZE];
    if (!resolve_dos_path(path, host, sizeof host)) {
        copy_text(note, DROP_NOTE_SIZE, "path too long", 13);
        return false;
    }
    if (os_stat(host, &st) && st.directory &&
        !find_in_directory(host, info->path, sizeof info->path)) {
        copy_text(note, DROP_NOTE_SIZE, "no drop file in this directory", 30);
        return false;
    }
    if (info->path[0] == '\0')
        copy_text(info->path, sizeof info->path, host, strlen(host));
    int fd = os_open_read(info->path);
    if (fd < 0) {
        const char *why = open_error_text(errno);
        copy_text(note, DROP_NOTE_SIZE, why, strlen(why));
        return false;
    }
    long got = os_read_file(fd, text, sizeof text);
    (void)os_close(fd);  // only read from
    if (got < 0) {
        copy_text(note, DROP_NOTE_SIZE, strerror(errno), strlen(strerror(errno)));
        return false;
    }
    if (memchr(text, '\0', static_cast<size_t>(got)) != nullptr) {
        copy_text(note, DROP_NOTE_SIZE, "garbled: it holds zero bytes", 28);
        return false;
    }
    DropLines lines;
    split_lines(text, static_cast<size_t>(got), &lines);
    if (!take_fields(&lines, info, note)) {
        char path_kept[sizeof info->path];
        copy_text(path_kept, sizeof path_kept, info->path, strlen(info->path));
        clear(info);
        copy_text(info->path, sizeof info->path, path_kept, strlen(path_kept));
        return false;
    }
    info->read = true;
    return true;
}

int drop_socket(const DropInfo *info)
{
    if (!info->read || strcmp(info->kind, "DOOR32.SYS") != 0 || info->comm != DOOR32_TELNET ||
        info->handle < 0)
        return -1;
    return os_socket_line(info->handle);
}
