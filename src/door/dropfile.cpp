// SPDX-License-Identifier: BSD-2-Clause
#include "dropfile.h"

#include "../base/config.h"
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
// dropped, control bytes left out, cut to fit; *cut is set when it did
// not fit.
static void add_name(const DropLines *lines, int n, char *name, bool *cut)
{
    const char *s;
    size_t len;
    line_of(lines, n, &s, &len);
    size_t have = strlen(name);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f || (c == ' ' && (have == 0 || name[have - 1] == ' ')))
            continue;
        if (have == CALLER_NAME_SIZE - 1) {
            *cut = true;
            break;
        }
        name[have++] = static_cast<char>(c);
    }
    while (have > 0 && name[have - 1] == ' ')
        have--;
    name[have] = '\0';
}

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

// Line n of lines as a number from 0 to max, or -1 when n is 0 (the kind
// has no such line) or the line holds no such number.
static long long field_number(const DropLines *lines, int n, long long max)
{
    return n == 0 ? -1 : line_number(lines, n, max);
}

// Line n of lines as an access level: a number from 0 to LEVEL_MAX, or
// sysop or cosysop in any case; -1 when it is none of those.
static long field_level(const DropLines *lines, int n)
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
    if (same_word_nocase(s, len, "sysop"))
        return LEVEL_SYSOP;
    if (same_word_nocase(s, len, "cosysop"))
        return LEVEL_COSYSOP;
    return n == 0 ? -1 : static_cast<long>(line_number(lines, n, LEVEL_MAX));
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
        snprintf(info->user, sizeof info->user, "%lld", user);
    if (f->node != 0)
        info->node = static_cast<long>(field_number(lines, f->node, 99999));
    info->page_rows = static_cast<long>(field_number(lines, f->page_rows, 9999));
    long level = f->level != 0 ? field_level(lines, f->level) : -1;
    info->level = level >= 0 ? level : 0;
    if (f->name != 0)
        add_name(lines, f->name, info->name, &info->name_cut);
    if (info->name[0] == '\0' && f->name_else != 0)
        add_name(lines, f->name_else, info->name, &info->name_cut);
    // One board writes the first name on both lines: it is said once.
    if (f->name_more != 0 && info->name[0] != '\0' && lines->count >= f->name_more &&
        !same_line(lines, f->name, f->name_more)) {
        append_text(info->name, sizeof info->name, " ");
        add_name(lines, f->name_more, info->name, &info->name_cut);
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

// BBSDEV.DRP (version 1): its lines, from 1.
enum BbsDevLine {
    BD_VERSION = 1,
    BD_COMM,
    BD_COMM_PARAM,
    BD_ALIAS,
    BD_USER,
    BD_COLS,
    BD_ROWS,
    BD_ANSI,
    BD_RIP,
    BD_CTERM,
    BD_LOGOFF,
    BD_CHARSET,
    BD_LANGUAGE,
    BD_SOFTWARE,
    BD_BOARD,
    BD_SYSOP,
    BD_LEVEL,
    BD_NODE,
    BD_OPERATOR,
    BD_LINES = BD_OPERATOR,
};

// The largest screen side BBSDEV.DRP may give: what telnet's NAWS can tell.
constexpr long BD_SIDE_MAX = 65535;

// Says in note that line n of a BBSDEV.DRP breaks the format: why. False,
// for the caller to return.
static bool bad_bbsdev_line(char *note, int n, const char *why)
{
    snprintf(note, DROP_NOTE_SIZE, "garbled: line %d %s", n, why);
    return false;
}

// True when line n is the len bytes at text exactly.
static bool line_is(const DropLines *lines, int n, const char *text)
{
    const char *s;
    size_t len;
    line_of(lines, n, &s, &len);
    return len == strlen(text) && memcmp(s, text, len) == 0;
}

// Line n as one of the character sets the door writes, in any case.
static DropCharset charset_of(const DropLines *lines, int n)
{
    const char *s;
    size_t len;
    line_of(lines, n, &s, &len);
    if (same_word_nocase(s, len, "IBM437") || same_word_nocase(s, len, "CP437"))
        return DROP_CHARSET_CP437;
    if (same_word_nocase(s, len, "UTF-8"))
        return DROP_CHARSET_UTF8;
    return DROP_CHARSET_NONE;
}

// Checks what the lines of a BBSDEV.DRP are made of: UTF-8 without a
// byte-order mark, its version 1, and as many lines as version 1 has.
static bool check_bbsdev_text(const DropLines *lines, char *note)
{
    if (lines->count >= 1 && lines->len[1] >= 3 && memcmp(lines->start[1], "\xef\xbb\xbf", 3) == 0)
        return bad_bbsdev_line(note, 1, "starts with a byte-order mark");
    for (int n = 1; n <= lines->count; n++) {
        if (!is_utf8(lines->start[n], lines->len[n]))
            return bad_bbsdev_line(note, n, "is not UTF-8");
    }
    // The version: MAJOR.MINOR. A newer minor version only adds lines.
    const char *v;
    size_t vlen;
    line_of(lines, BD_VERSION, &v, &vlen);
    const char *dot = static_cast<const char *>(memchr(v, '.', vlen));
    size_t major = dot != nullptr ? static_cast<size_t>(dot - v) : 0;
    if (major == 0 || major > 4 || !is_digits(v, major) || vlen - major - 1 == 0 ||
        vlen - major - 1 > 4 || !is_digits(dot + 1, vlen - major - 1))
        return bad_bbsdev_line(note, BD_VERSION, "holds no version");
    if (major != 1 || v[0] != '1') {
        snprintf(note, DROP_NOTE_SIZE, "version %.*s is not one the door reads (1.x)",
                 static_cast<int>(vlen), v);
        return false;
    }
    if (lines->count < BD_LINES) {
        snprintf(note, DROP_NOTE_SIZE, "garbled: fewer than %d lines", BD_LINES);
        return false;
    }
    return true;
}

// Takes the communications type of a BBSDEV.DRP: standard I/O, or the
// caller's socket and its handle.
static bool take_bbsdev_comm(const DropLines *lines, DropInfo *info, char *note)
{
    static const char *const OTHER_LINES[] = {"serial", "winserial", "uart", "fossil"};
    if (line_is(lines, BD_COMM, "local") || line_is(lines, BD_COMM, "stdio"))
        return true;
    if (line_is(lines, BD_COMM, "socket")) {
        info->handle = field_number(lines, BD_COMM_PARAM, 65535);
        if (info->handle < 0)
            return bad_bbsdev_line(note, BD_COMM_PARAM, "holds no socket handle");
        info->comm = DOOR32_TELNET;
        return true;
    }
    for (const char *other : OTHER_LINES) {
        if (line_is(lines, BD_COMM, other)) {
            snprintf(note, DROP_NOTE_SIZE,
                     "communications type %s is not one the door serves: "
                     "it runs on standard I/O",
                     other);
            return false;
        }
    }
    return bad_bbsdev_line(note, BD_COMM, "holds no communications type");
}

// Takes the user key of a BBSDEV.DRP: its bytes as they are, cut to their
// room (user_cut).
static bool take_bbsdev_user(const DropLines *lines, DropInfo *info, char *note)
{
    const char *s;
    size_t len;
    line_of(lines, BD_USER, &s, &len);
    if (len == 0)
        return bad_bbsdev_line(note, BD_USER, "holds no user key");
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f)
            return bad_bbsdev_line(note, BD_USER, "holds a control byte");
    }
    info->user_cut = len >= sizeof info->user;
    copy_text(info->user, sizeof info->user, s, len);
    return true;
}

// Takes the logoff time of a BBSDEV.DRP, in UTC, as the time left from
// now (a stamp as os_utc_stamp writes it); empty is no limit.
static bool take_bbsdev_logoff(const DropLines *lines, DropInfo *info, char *note,
                               const char *now)
{
    const char *s;
    size_t len;
    line_of(lines, BD_LOGOFF, &s, &len);
    if (len == 0)
        return true;
    long long at = utc_stamp_seconds(s, len);
    if (at < 0)
        return bad_bbsdev_line(note, BD_LOGOFF, "holds no time in UTC (YYYY-MM-DDTHH:MM:SSZ)");
    long long from = now != nullptr ? utc_stamp_seconds(now, strlen(now)) : -1;
    if (from < 0)
        return true;  // no clock: no limit can be kept
    long long left = at > from ? at - from : 0;
    // As a longer time left of the older drop files: no limit.
    info->seconds_left = left <= DROP_SECONDS_MAX ? left : -1;
    return true;
}

// Fills info from the lines of a BBSDEV.DRP. False when it breaks the
// format's rules or asks for what the door cannot serve.
static bool take_bbsdev(const DropLines *lines, DropInfo *info, char *note, const char *now)
{
    copy_literal(info->kind, sizeof info->kind, "BBSDEV.DRP");
    if (!check_bbsdev_text(lines, note) || !take_bbsdev_comm(lines, info, note))
        return false;
    add_name(lines, BD_ALIAS, info->name, &info->name_cut);
    if (info->name[0] == '\0')
        return bad_bbsdev_line(note, BD_ALIAS, "holds no alias");
    if (!take_bbsdev_user(lines, info, note))
        return false;
    info->page_cols = static_cast<long>(field_number(lines, BD_COLS, BD_SIDE_MAX));
    if (info->page_cols < 1)
        return bad_bbsdev_line(note, BD_COLS, "holds no screen width");
    info->page_rows = static_cast<long>(field_number(lines, BD_ROWS, BD_SIDE_MAX));
    if (info->page_rows < 1)
        return bad_bbsdev_line(note, BD_ROWS, "holds no screen height");
    static const int FLAG_LINES[] = {BD_ANSI, BD_RIP, BD_OPERATOR};
    for (int n : FLAG_LINES) {
        if (!line_is(lines, n, "Y") && !line_is(lines, n, "N"))
            return bad_bbsdev_line(note, n, "is neither Y nor N");
    }
    if (!take_bbsdev_logoff(lines, info, note, now))
        return false;
    info->charset = charset_of(lines, BD_CHARSET);
    if (info->charset == DROP_CHARSET_NONE) {
        const char *s;
        size_t len;
        line_of(lines, BD_CHARSET, &s, &len);
        char shown[4 * 20 + 1];  // a name no board writes: its first 20 bytes
        escape_text(shown, sizeof shown, s, len < 20 ? len : 20);
        snprintf(info->charset_note, sizeof info->charset_note,
                 "character set \"%s\" is not one the door writes: it writes CP437", shown);
    }
    info->level = field_level(lines, BD_LEVEL);
    if (info->level < 0)
        return bad_bbsdev_line(note, BD_LEVEL, "holds no access level");
    info->node = static_cast<long>(field_number(lines, BD_NODE, 65535));
    if (info->node < 1)
        return bad_bbsdev_line(note, BD_NODE, "holds no node number");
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
        info->node = node > 0 ? node : named;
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
    info->read = info->name_cut = info->user_cut = false;
    info->path[0] = info->kind[0] = info->name[0] = info->user[0] = '\0';
    info->charset_note[0] = '\0';
    info->node = info->comm = info->page_rows = info->page_cols = -1;
    info->level = 0;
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
