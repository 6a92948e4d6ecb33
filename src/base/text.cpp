// SPDX-License-Identifier: BSD-2-Clause
#include "text.h"

#include "../platform/platform.h"

#include <cstdio>
#include <cstring>

// A byte whose whole form does not fit ends the copy, so an escape is never cut in half. With size
// 5, a lone LF becomes \x0A plus the zero, but "A" and an LF give only "A", since 1 + 4 is more
// than 4.
size_t escape_text(char *dst, size_t size, const char *src, size_t len, bool backslash)
{
    static const char HEX[] = "0123456789ABCDEF";
    size_t n = 0;

    // There is no room even for the zero, and size - 1 below would wrap round to a huge bound.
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
        // A kept place still holds while at lies from from to next. A first call at 0 looks
        // because from is 1, a first call further on because next is 0. A byte found nowhere keeps
        // next at n, so it costs no further memchr.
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
    // LF must stay first: without telnet only the first entry is looked for.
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
    // Only the stretch before the next LF, CR or 0xFF is searched for a high byte, so the earlier
    // of the two places is returned.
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
        // A write that takes nothing counts as a failure too, or the loop could go round for ever.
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
    // strchr also matches a string's closing zero, so the zero byte has to be ruled out first.
    return c != '\0' && strchr("._-$~!#'(){}^", c) != nullptr;
}

bool is_utf8(const char *s, size_t len)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    for (size_t i = 0; i < len;) {
        unsigned char c = u[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        // The length of the sequence and the range its second byte must
        // fall in, which rules out the overlong forms, the surrogates and
        // what lies above U+10FFFF.
        size_t n;
        unsigned char lo = 0x80, hi = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            n = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 3;
            // After E0 a second byte below A0 would be an overlong form; after ED one above 9F
            // would be a surrogate (U+D800 to U+DFFF).
            lo = c == 0xe0 ? 0xa0 : 0x80;
            hi = c == 0xed ? 0x9f : 0xbf;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 4;
            lo = c == 0xf0 ? 0x90 : 0x80;
            hi = c == 0xf4 ? 0x8f : 0xbf;
        } else {
            return false;
        }
        // The length is tested first, so a sequence cut off at the end is refused before its
        // missing bytes are read.
        if (len - i < n || u[i + 1] < lo || u[i + 1] > hi)
            return false;
        for (size_t k = 2; k < n; k++) {
            if (u[i + k] < 0x80 || u[i + k] > 0xbf)
                return false;
        }
        i += n;
    }
    return true;
}

long long decimal_number(const char *s, size_t len, long long max)
{
    // Eighteen digits always fit a long long, so the sum below cannot overflow.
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

size_t leading_digits(const char *s, size_t len, size_t most)
{
    size_t n = 0;
    while (n < len && n < most && s[n] >= '0' && s[n] <= '9')
        n++;
    return n;
}

// The number of the n digits at s, or -1 when one is no digit.
static long digits_value(const char *s, size_t n)
{
    return static_cast<long>(decimal_number(s, n, 9999));
}

long long utc_stamp_seconds(const char *s, size_t len)
{
    // "YYYY-MM-DDTHH:MM:SSZ": the separators' places, then each field's.
    static const char FORM[] = "0000-00-00T00:00:00Z";
    if (len != sizeof FORM - 1)
        return -1;
    for (size_t i = 0; i < len; i++) {
        // A 0 in FORM marks a digit's place, left for digits_value to check; anything else must
        // match exactly.
        if (FORM[i] != '0' && s[i] != FORM[i])
            return -1;
    }
    long y = digits_value(s, 4), mo = digits_value(s + 5, 2), d = digits_value(s + 8, 2);
    long h = digits_value(s + 11, 2), mi = digits_value(s + 14, 2), sec = digits_value(s + 17, 2);
    static const int MONTH_DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    // A field with a non-digit is -1 and fails its range here. The month is checked before it
    // indexes MONTH_DAYS.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > MONTH_DAYS[mo - 1] ||
        (mo == 2 && d == 29 && !leap) || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 ||
        sec > 59)
        return -1;
    // Days from the civil date (the proleptic Gregorian calendar).
    long long yy = y - (mo <= 2);
    // Years are counted from March, so a leap day falls at the end of its year, and grouped in
    // eras of 400 years, each 146097 days long.
    long long era = yy / 400;
    long long yoe = yy - era * 400;
    long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 yy is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
    // is day 0.
    long long days = era * 146097 + doe - 719468;
    return days * 86400 + h * 3600 + mi * 60 + sec;
}

void utc_stamp_text(long long secs, char buf[UTC_STAMP_SIZE])
{
    // The civil date of a day count (the inverse of utc_stamp_seconds's).
    long long days = secs / 86400, rest = secs % 86400;
    long long z = days + 719468;
    long long era = z / 146097;
    long long doe = z - era * 146097;
    // Leap days are taken out before dividing by 365. On an era's last day, 146096, this gives
    // 145999 / 365 = 399; without the last term it would be year 400, outside the era.
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
    // next calendar year.
    long long m = mp < 10 ? mp + 3 : mp - 9;
    long long y = yoe + era * 400 + (m <= 2);
    char text[64];  // room the compiler sees for any value; each fits its field
    int n = snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", y % 10000, m,
                     d, rest / 3600, rest / 60 % 60, rest % 60);
    copy_text(buf, UTC_STAMP_SIZE, text, n > 0 ? static_cast<size_t>(n) : 0);
}

bool same_word_nocase(const char *s, size_t len, const char *word)
{
    size_t i = 0;
    for (; i < len && word[i] != '\0'; i++) {
        if (ascii_upper(static_cast<unsigned char>(s[i])) !=
            ascii_upper(static_cast<unsigned char>(word[i])))
            return false;
    }
    // Both must end together: a mere beginning of the word, or the word with more after it, is no
    // match.
    return i == len && word[i] == '\0';
}
