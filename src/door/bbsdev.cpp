// SPDX-License-Identifier: BSD-2-Clause
#include "bbsdev.h"

#include "../base/config.h"
#include "../base/text.h"

#include <cstdio>
#include <cstring>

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
    info->caller.user_cut = len >= sizeof info->caller.user;
    copy_text(info->caller.user, sizeof info->caller.user, s, len);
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

bool take_bbsdev(const DropLines *lines, DropInfo *info, char *note, const char *now)
{
    copy_literal(info->kind, sizeof info->kind, "BBSDEV.DRP");
    if (!check_bbsdev_text(lines, note) || !take_bbsdev_comm(lines, info, note))
        return false;
    add_name(lines, BD_ALIAS, info->caller.name, &info->caller.name_cut);
    if (info->caller.name[0] == '\0')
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
    info->caller.level = field_level(lines, BD_LEVEL);
    if (info->caller.level < 0)
        return bad_bbsdev_line(note, BD_LEVEL, "holds no access level");
    info->caller.node = static_cast<long>(field_number(lines, BD_NODE, 65535));
    if (info->caller.node < 1)
        return bad_bbsdev_line(note, BD_NODE, "holds no node number");
    return true;
}

