// SPDX-License-Identifier: BSD-2-Clause
#include "drop_lines.h"

#include "../base/caller.h"
#include "../base/text.h"

#include <cstring>

void split_lines(const char *text, size_t size, DropLines *lines)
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
void line_of(const DropLines *lines, int n, const char **s, size_t *len)
{
    if (n < 1 || n > lines->count) {
        *s = "";
        *len = 0;
        return;
    }
    *s = lines->start[n];
    *len = lines->len[n];
}

// Line n (from 1) with the blanks at its ends left out, or an empty one
// past the end.
void trimmed_line_of(const DropLines *lines, int n, const char **s, size_t *len)
{
    line_of(lines, n, s, len);
    while (*len > 0 && (**s == ' ' || **s == '\t')) {
        (*s)++;
        (*len)--;
    }
    while (*len > 0 && ((*s)[*len - 1] == ' ' || (*s)[*len - 1] == '\t'))
        (*len)--;
}

// Line n as a whole decimal number from 0 to max, blanks around it
// allowed; -1 when it is anything else.
static long long line_number(const DropLines *lines, int n, long long max)
{
    const char *s;
    size_t len;
    trimmed_line_of(lines, n, &s, &len);
    return decimal_number(s, len, max);
}

// Appends line n to name (CALLER_NAME_SIZE bytes), blanks at its ends
// dropped, control bytes left out, cut to fit; *cut is set when it did
// not fit.
void add_name(const DropLines *lines, int n, char *name, bool *cut)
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

// Line n of lines as a number from 0 to max, or -1 when n is 0 (the kind
// has no such line) or the line holds no such number.
long long field_number(const DropLines *lines, int n, long long max)
{
    return n == 0 ? -1 : line_number(lines, n, max);
}

// Line n of lines as an access level (parse_level), blanks around it
// allowed; -1 when n is 0 or the line names none.
long field_level(const DropLines *lines, int n)
{
    const char *s;
    size_t len;
    trimmed_line_of(lines, n, &s, &len);
    return n == 0 ? -1 : parse_level(s, len);
}

