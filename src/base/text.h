// SPDX-License-Identifier: BSD-2-Clause
// Text helpers over the door's fixed-size buffers: bounded copies, escaping
// for display, and the byte that ends a DOS text file.
#ifndef VOLTRIEV_TEXT_H
#define VOLTRIEV_TEXT_H

#include "../platform/bounded.h"

#include <cstddef>

// Ctrl-Z: DOS stops reading a text file, and the door its caller's input,
// at this byte.
constexpr unsigned char CTRL_Z = 0x1a;

// Writes the len bytes of src into dst (size bytes, zero-terminated, cut to
// fit), each control byte and each byte above 126 as \xNN, so that a file's
// bytes cannot drive the terminal they are shown on; with backslash, a
// backslash too, so that the text reads back as it was. Returns the length.
size_t escape_text(char *dst, size_t size, const char *src, size_t len,
                   bool backslash = false);

// Bytes in one piece of a display file: a piece ends after its first LF or
// after this many bytes, and a zero byte hides the rest of its piece.
constexpr size_t PIECE_SIZE = 80;

// The last of the n bytes at s that equals c, or null.
const char *find_last(const char *s, char c, size_t n);

// Where the next of a few bytes stands in n bytes at s: each is looked
// for by memchr and its place kept until a look passes it, so that a
// scan that goes on from one find to the next reads each byte once for
// each of the bytes looked for, whatever their mix.
constexpr int NEXT_BYTES_MAX = 3;

struct NextBytes {
    const char *s;
    size_t n;
    unsigned char want[NEXT_BYTES_MAX];
    int count;                     // bytes looked for
    size_t next[NEXT_BYTES_MAX];   // the place of each at or after from, or n
    size_t from[NEXT_BYTES_MAX];   // where each was last looked for from
};

// Starts a look for the count bytes of want (NEXT_BYTES_MAX at most) in
// the n bytes at s.
void start_next_bytes(NextBytes *b, const char *s, size_t n, const unsigned char *want,
                      int count);

// The first place at or after at (which never goes back) of any of the
// bytes looked for, or n.
size_t next_byte(NextBytes *b, size_t at);

// The bytes a line must change before it is sent, looked for in n bytes
// at s: an LF; with telnet also a CR and a 0xFF; with high also any byte
// of 128 or above (a byte at a time: memchr finds no range).
struct LineBytes {
    NextBytes found;
    bool high;
};

void start_line_bytes(LineBytes *b, const char *s, size_t n, bool telnet, bool high);

// The first place at or after at (which never goes back) of a byte the
// line changes, or n.
size_t next_line_byte(LineBytes *b, size_t at);

// c with an ASCII lower-case letter made upper case; any other byte as it is.
constexpr unsigned char ascii_upper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// c with an ASCII upper-case letter made lower case; any other byte as it is.
constexpr unsigned char ascii_lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// True when the len bytes at s are the zero-terminated word, ASCII letters
// compared in any case.
bool same_word_nocase(const char *s, size_t len, const char *word);

// True when c may stand in a component of a plain file name: a letter, a
// digit, or one of . _ - $ ~ ! # ' ( ) { } ^.
bool is_name_byte(unsigned char c);

// The decimal number the len bytes at s are (1 to 18 digits, leading zeros
// allowed), when it is max or less; -1 when they are anything else.
long long decimal_number(const char *s, size_t len, long long max);

// How many of the len bytes at s, from the first, are digits: at most most.
size_t leading_digits(const char *s, size_t len, size_t most);

// True when the len bytes at s are well-formed UTF-8: no overlong form, no
// surrogate, nothing above U+10FFFF.
bool is_utf8(const char *s, size_t len);

// Seconds since 1970 of a time in UTC written YYYY-MM-DDTHH:MM:SSZ (the
// len bytes at s), or -1 when they are not one: every field in its range,
// the day one the month has.
long long utc_stamp_seconds(const char *s, size_t len);

// Room for a time as utc_stamp_text writes it, its zero included.
constexpr size_t UTC_STAMP_SIZE = 21;

// Writes the time secs (seconds since 1970, not before it) into buf as
// YYYY-MM-DDTHH:MM:SSZ, utc_stamp_seconds's form.
void utc_stamp_text(long long secs, char buf[UTC_STAMP_SIZE]);

// Writes the zero-terminated text to the descriptor fd whole, outside the
// console: usage, versions and notes to the sysop. False when fd took
// less (it may be closed or gone).
bool put_plain(int fd, const char *text);

// Answers a tool's --help (usage, then options) or --version ("tool" and
// the version) on standard output. False when it could not be written.
bool put_help_or_version(const char *tool, bool help, const char *usage, const char *options);

#endif
