// SPDX-License-Identifier: BSD-2-Clause
// The drop files found and read: DOOR32.SYS, DOOR.SYS and DORINFO by the
// table of where their fields stand, BBSDEV.DRP by its own rules
// (bbsdev.cpp), and the folder searched for the first of them.
#include "dropfile.h"

#include "bbsdev.h"
#include "drop_lines.h"

#include "../base/hostpath.h"
#include "../base/text.h"
#include "../platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The drop files looked for in a directory, in this order; a DORINFO
// file's node is told by the name it has on disk (see dorinfo_node).
static const char *const DROP_NAMES[] = {
    "DOOR32.SYS",   "DOOR.SYS",     "BBSDEV.DRP",   "DORINFO1.DEF", "DORINFO2.DEF", "DORINFO3.DEF",
    "DORINFO4.DEF", "DORINFO5.DEF", "DORINFO6.DEF", "DORINFO7.DEF", "DORINFO8.DEF",
    "DORINFO9.DEF", "DORINFO0.DEF", "DORINFOa.DEF", "DORINFOb.DEF", "DORINFOc.DEF",
    "DORINFOd.DEF", "DORINFOe.DEF", "DORINFOf.DEF", "DORINFOg.DEF", "DORINFOh.DEF",
    "DORINFOi.DEF", "DORINFOj.DEF", "DORINFOk.DEF", "DORINFOl.DEF", "DORINFOm.DEF",
    "DORINFOn.DEF", "DORINFOo.DEF", "DORINFOp.DEF", "DORINFOq.DEF", "DORINFOr.DEF",
    "DORINFOs.DEF", "DORINFOt.DEF", "DORINFOu.DEF", "DORINFOv.DEF", "DORINFOw.DEF",
    "DORINFOx.DEF", "DORINFOy.DEF", "DORINFOz.DEF",
};

// Where each field stands in one kind of drop file, as boards write it:
// line numbers from 1, 0 where the kind has no such line.
struct DropFormat {
    const char *kind;
    int min_lines;      // fewer lines and the file is garbled
    int comm;           // DOOR32.SYS comm type, which it must hold
    int handle;         // DOOR32.SYS socket handle
    int user;           // the user record number
    int name;           // the alias, or the name
    int name_else;      // the name, where the line above is empty
    int name_more;      // the rest of the name (DORINFO's last name)
    int seconds;        // time left in seconds, which wins over minutes
    int minutes;        // time left in minutes
    int node;           // the node number
    int page_rows;      // the caller's screen length in lines
    int level;          // the caller's security level
};

static const DropFormat DOOR32_SYS = {"DOOR32.SYS", 0, 1, 2, 5, 7, 6, 0, 0, 9, 11, 0, 8};
// DOOR.SYS line 25 is an expiry date on every board measured: the user
// record is line 26.
static const DropFormat DOOR_SYS = {"DOOR.SYS", 10, 0, 0, 26, 36, 10, 0, 18, 19, 4, 21, 15};
// DORINFO's node is in its file name.
static const DropFormat DORINFO_DEF = {"DORINFO.DEF", 8, 0, 0, 0, 7, 0, 8, 0, 12, 0, 0, 11};

// The characters between DORINFO and .DEF of a base name (as it stands on
// disk) that is DORINFO, one or two letters or digits and .DEF, in any
// case; 0 for any other name.
static size_t dorinfo_chars(const char *base)
{
    size_t len = strlen(base);
    char head[8];  // "DORINFO", in any case
    if (len != 12 && len != 13)
        return 0;
    copy_text(head, sizeof head, base, 7);
    if (!same_dos_name(head, "DORINFO", 7) || !same_dos_name(base + len - 4, ".DEF", 4))
        return 0;
    for (size_t i = 7; i < len - 4; i++) {
        unsigned char c = static_cast<unsigned char>(ascii_upper(static_cast<unsigned char>(base[i])));
        if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z'))
            return 0;
    }
    return len - 11;
}

// The node a DORINFO file's one-character name tells: DORINFO1.DEF to
// DORINFO9.DEF nodes 1 to 9, DORINFO0.DEF node 10, one lower-case letter
// (DORINFOa.DEF) node 11 onwards, otherwise one upper-case hex digit
// (DORINFOA.DEF) node 10 to 15; -1 for any other name.
static long dorinfo_node(const char *base)
{
    if (dorinfo_chars(base) != 1)
        return -1;
    char c = base[7];
    if (c >= '1' && c <= '9')
        return c - '0';
    if (c == '0')
        return 10;
    if (c >= 'a' && c <= 'z')
        return 11 + (c - 'a');
    if (c >= 'A' && c <= 'F')
        return 10 + (c - 'A');
    return -1;
}

// True when lines a and b hold the same bytes.
static bool same_line(const DropLines *lines, int a, int b)
{
    const char *x, *y;
    size_t xlen, ylen;
    line_of(lines, a, &x, &xlen);
    line_of(lines, b, &y, &ylen);
    return xlen == ylen && memcmp(x, y, xlen) == 0;
}

// Fills info from the lines of a drop file of the kind f, as the table
// places its fields. False when it lacks what its kind must hold.
static bool take_format(const DropLines *lines, const DropFormat *f, DropInfo *info, char *note)
{
    copy_text(info->kind, sizeof info->kind, f->kind, strlen(f->kind));
    info->comm = static_cast<long>(field_number(lines, f->comm, 9));
    // A handle of -1 says there is none; it is kept as unknown.
    info->handle = field_number(lines, f->handle, 65535);
    long long user = field_number(lines, f->user, 999999999);
    if (user >= 0)
        snprintf(info->caller.user, sizeof info->caller.user, "%lld", user);
    if (f->node != 0)
        info->caller.node = static_cast<long>(field_number(lines, f->node, 99999));
    info->page_rows = static_cast<long>(field_number(lines, f->page_rows, 9999));
    long level = f->level != 0 ? field_level(lines, f->level) : -1;
    info->caller.level = level >= 0 ? level : 0;
    if (f->name != 0)
        add_name(lines, f->name, info->caller.name, &info->caller.name_cut);
    if (info->caller.name[0] == '\0' && f->name_else != 0)
        add_name(lines, f->name_else, info->caller.name, &info->caller.name_cut);
    // One board writes the first name on both lines: it is said once.
    if (f->name_more != 0 && info->caller.name[0] != '\0' && lines->count >= f->name_more &&
        !same_line(lines, f->name, f->name_more)) {
        append_text(info->caller.name, sizeof info->caller.name, " ");
        add_name(lines, f->name_more, info->caller.name, &info->caller.name_cut);
    }
    info->seconds_left = field_number(lines, f->seconds, DROP_SECONDS_MAX);
    long long minutes = field_number(lines, f->minutes, DROP_SECONDS_MAX / 60);
    if (info->seconds_left < 0 && minutes >= 0)
        info->seconds_left = minutes * 60;
    if (f->comm != 0 && info->comm < 0) {
        snprintf(note, DROP_NOTE_SIZE, "garbled: no comm type on line %d", f->comm);
        return false;
    }
    if (lines->count < f->min_lines) {
        snprintf(note, DROP_NOTE_SIZE, "garbled: fewer than %d lines", f->min_lines);
        return false;
    }
    return true;
}

// Fills info from the lines of a drop file of the kind its name tells;
// node and bbsdev as read_drop_file. False when it is of no known kind or
// lacks what its kind must hold.
static bool take_fields(const DropLines *lines, DropInfo *info, char *note, long node,
                        const char *now, bool bbsdev)
{
    const char *base = info->path;
    for (const char *p = info->path; *p != '\0'; p++) {
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    }
    if (same_dos_name(base, "DOOR32.SYS", 10))
        return take_format(lines, &DOOR32_SYS, info, note);
    if (same_dos_name(base, "DOOR.SYS", 8))
        return take_format(lines, &DOOR_SYS, info, note);
    if (bbsdev || same_dos_name(base, "BBSDEV.DRP", 10))
        return take_bbsdev(lines, info, note, now);
    // The node that the sysop gives wins over what a DORINFO file's name
    // tells; a name of two characters tells none the door can trust.
    size_t chars = dorinfo_chars(base);
    long named = dorinfo_node(base);
    if (chars > 0 && (node > 0 || named > 0)) {
        info->caller.node = node > 0 ? node : named;
        return take_format(lines, &DORINFO_DEF, info, note);
    }
    if (chars == 2) {
        copy_literal(note, DROP_NOTE_SIZE,
                     "a DORINFO file named with two characters: give its node with --node");
        return false;
    }
    copy_literal(note, DROP_NOTE_SIZE, "not a drop file the door knows");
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
    info->read = info->caller.name_cut = info->caller.user_cut = false;
    info->path[0] = info->kind[0] = info->caller.name[0] = info->caller.user[0] = '\0';
    info->charset_note[0] = '\0';
    info->caller.node = info->comm = info->page_rows = info->page_cols = -1;
    info->caller.level = 0;
    info->seconds_left = info->handle = -1;
    info->charset = DROP_CHARSET_NONE;
}

bool read_drop_file(const char *path, DropInfo *info, char *note, long node, const char *now,
                    bool bbsdev)
{
    char text[DROPFILE_READ_SIZE];
    char stamp[OS_STAMP_SIZE];
    clear(info);
    note[0] = '\0';
    if (now == nullptr && os_utc_stamp(stamp))
        now = stamp;
    OsFileInfo st;
    char host[HOST_PATH_SIZE];
    if (!resolve_dos_path(path, host, sizeof host)) {
        copy_literal(note, DROP_NOTE_SIZE, "path too long");
        return false;
    }
    if (os_stat(host, &st) && st.directory &&
        !find_in_directory(host, info->path, sizeof info->path)) {
        copy_literal(note, DROP_NOTE_SIZE, "no drop file in this directory");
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
        copy_literal(note, DROP_NOTE_SIZE, "garbled: it holds zero bytes");
        return false;
    }
    DropLines lines;
    split_lines(text, static_cast<size_t>(got), &lines);
    if (!take_fields(&lines, info, note, node, now, bbsdev)) {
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
    if (!info->read || info->comm != DOOR32_TELNET || info->handle < 0 ||
        (strcmp(info->kind, "DOOR32.SYS") != 0 && strcmp(info->kind, "BBSDEV.DRP") != 0))
        return -1;
    return os_socket_line(info->handle);
}
