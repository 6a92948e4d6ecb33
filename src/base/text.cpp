// SPDX-License-Identifier: BSD-2-Clause
#include "text.h"

#include "../platform/platform.h"

#include <cstring>

size_t escape_text(char *dst, size_t size, const char *src, size_t len, bool backslash)
{
    static const char HEX[] = "0123456789ABCDEF";
    size_t n = 0;

    if (size == 0)
        return 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        bool plain = c >= 0x20 && c < 0x7f && !(backslash && c == '\\');
        size_t need = plain ? 1 : 4;
        if (n + need > size - 1)
            break;
        if (plain) {
            dst[n++] = static_cast<char>(c);
            continue;
        }
        dst[n++] = '\\';
        dst[n++] = 'x';
        dst[n++] = HEX[c >> 4];
        dst[n++] = HEX[c & 15];
    }
    dst[n] = '\0';
    return n;
}

const char *find_last(const char *s, char c, size_t n)
{
    while (n > 0) {
        if (s[--n] == c)
            return s + n;
    }
    return nullptr;
}

void start_next_bytes(NextBytes *b, const char *s, size_t n, const unsigned char *want,
                      int count)
{
    b->s = s;
    b->n = n;
    b->count = count;
    for (int k = 0; k < count; k++) {
        b->want[k] = want[k];
        b->next[k] = 0;
        b->from[k] = 1;  // past next: looked for at the first call
    }
}

size_t next_byte(NextBytes *b, size_t at)
{
    size_t first = b->n;
    for (int k = 0; k < b->count; k++) {
        if (b->next[k] < at || b->from[k] > at) {
            const void *p = at < b->n ? memchr(b->s + at, b->want[k], b->n - at) : nullptr;
            b->next[k] = p != nullptr ? static_cast<size_t>(static_cast<const char *>(p) - b->s)
                                      : b->n;
            b->from[k] = at;
        }
        if (b->next[k] < first)
            first = b->next[k];
    }
    return first;
}

void start_line_bytes(LineBytes *b, const char *s, size_t n, bool telnet, bool high)
{
    static const unsigned char WANT[] = {'\n', '\r', 0xff};
    start_next_bytes(&b->found, s, n, WANT, telnet ? 3 : 1);
    b->high = high;
}

size_t next_line_byte(LineBytes *b, size_t at)
{
    size_t found = next_byte(&b->found, at);
    if (!b->high)
        return found;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(b->found.s);
    for (size_t i = at; i < found; i++) {
        if (p[i] >= 0x80)
            return i;
    }
    return found;
}

bool put_plain(int fd, const char *text)
{
    size_t len = strlen(text);
    while (len > 0) {
        long put = os_write(fd, text, len);
        if (put == OS_AGAIN)
            continue;
        if (put <= 0)
            return false;
        text += put;
        len -= static_cast<size_t>(put);
    }
    return true;
}

bool put_help_or_version(const char *tool, bool help, const char *usage, const char *options)
{
    if (help)
        return put_plain(1, usage) && put_plain(1, options);
    return put_plain(1, tool) && put_plain(1, " " VOLTRIEV_VERSION "\n");
}

bool is_name_byte(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && strchr("._-$~!#'(){}^", c) != nullptr;
}
