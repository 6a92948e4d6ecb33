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

bool is_name_byte(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && strchr("._-$~!#'(){}^", c) != nullptr;
}
