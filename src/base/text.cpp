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

size_t find_line_byte_each(const char *s, size_t n, bool telnet, bool high)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n' || (telnet && (c == '\r' || c == 0xff)) || (high && c >= 0x80))
            return i;
    }
    return n;
}

#if defined(__GNUC__)
// Sixteen bytes at once, as GCC and Clang vectorize them on any target.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
#endif

size_t find_line_byte(const char *s, size_t n, bool telnet, bool high)
{
    if (!telnet && !high) {
        const void *lf = memchr(s, '\n', n);
        return lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - s) : n;
    }
    size_t i = 0;
#if defined(__GNUC__)
    unsigned char lf = '\n';
    unsigned char cr = telnet ? '\r' : '\n';
    unsigned char low_high = high ? 0x80 : 0xff;  // without it a 0xFF counts only for telnet
    const Bytes16 lfs = Bytes16{} + lf;
    const Bytes16 crs = Bytes16{} + cr;
    const Bytes16 top = Bytes16{} + low_high;
    for (; i + sizeof(Bytes16) <= n; i += sizeof(Bytes16)) {
        Bytes16 a;
        memcpy(&a, s + i, sizeof a);
        Bytes16 hit = reinterpret_cast<Bytes16>((a == lfs) | (a == crs) | (a >= top));
        unsigned long long lanes[2];
        memcpy(lanes, &hit, sizeof lanes);
        if ((lanes[0] | lanes[1]) == 0)
            continue;
        for (size_t k = 0; k < sizeof(Bytes16); k++) {
            if (hit[k] != 0)
                return i + k;
        }
    }
#endif
    return i + find_line_byte_each(s + i, n - i, telnet, high);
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
