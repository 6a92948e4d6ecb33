// SPDX-License-Identifier: BSD-2-Clause
#include "run_file.h"

#include "../base/restore_line.h"
#include "../base/text.h"

#include <cstdio>

// RUNMARK.COM, runmark.asm assembled (the suite assembles it and
// compares): appends RUN_EXIT_TAG with the exit code of the program before
// it, and RUN_MARK_TAG, each with its command tail, to RUN_RESULTS_DOS, and
// exits with errorlevel 1.
const unsigned char RUNMARK_COM[] = {
    0xfc, 0xb4, 0x4d, 0xcd, 0x21, 0xbf, 0x8d, 0x01, 0x30, 0xe4, 0xb3, 0x64, 0xf6, 0xf3, 0x88,
    0xe7, 0x88, 0xc2, 0x08, 0xc0, 0x74, 0x03, 0x04, 0x30, 0xaa, 0x88, 0xf8, 0x30, 0xe4, 0xb3,
    0x0a, 0xf6, 0xf3, 0x08, 0xc2, 0x74, 0x03, 0x04, 0x30, 0xaa, 0x88, 0xe0, 0x04, 0x30, 0xaa,
    0xe8, 0x3e, 0x00, 0xb8, 0x4d, 0x41, 0xab, 0xb8, 0x52, 0x4b, 0xab, 0xe8, 0x33, 0x00, 0xba,
    0x7e, 0x01, 0xb8, 0x01, 0x3d, 0xcd, 0x21, 0x73, 0x08, 0xb4, 0x3c, 0x31, 0xc9, 0xcd, 0x21,
    0x72, 0x1c, 0x89, 0xc3, 0xb8, 0x02, 0x42, 0x31, 0xc9, 0x31, 0xd2, 0xcd, 0x21, 0xb4, 0x40,
    0x89, 0xf9, 0x81, 0xe9, 0x89, 0x01, 0xba, 0x89, 0x01, 0xcd, 0x21, 0xb4, 0x3e, 0xcd, 0x21,
    0xb8, 0x01, 0x4c, 0xcd, 0x21, 0xbe, 0x81, 0x00, 0x30, 0xed, 0x8a, 0x0e, 0x80, 0x00, 0xf3,
    0xa4, 0xb8, 0x0d, 0x0a, 0xab, 0xc3, 0x43, 0x3a, 0x5c, 0x52, 0x55, 0x4e, 0x2e, 0x52, 0x45,
    0x53, 0x00, 0x45, 0x58, 0x49, 0x54};
const size_t RUNMARK_COM_SIZE = sizeof RUNMARK_COM;

// Room for one line of RUN.BAT around a request, CR LF included.
constexpr size_t RUN_LINE_SIZE = DOS_LINE_MAX + 1 + 2;

// Appends the line of len bytes at text to out; false when snprintf said
// it does not fit a DOS line.
static bool put_line(std::string *out, const char *text, int len)
{
    if (len <= 0 || static_cast<size_t>(len) >= RUN_LINE_SIZE)
        return false;  // a results path too long for a DOS line
    out->append(text, static_cast<size_t>(len));
    return true;
}

bool put_mark_lines(std::string *out, long n, const char *results, const char *token,
                    const char *mark)
{
    char text[RUN_LINE_SIZE];
    if (mark != nullptr)
        return put_line(out, text, snprintf(text, sizeof text, "%s %ld %s\r\n", mark, n, token));
    if (!put_line(out, text,
                  snprintf(text, sizeof text, "ECHO %s %ld %s>>%s\r\n", RUN_MARK_TAG, n, token,
                           results)))
        return false;
    out->append("VERIFY OTHER 2>NUL\r\n");
    return true;
}

// What a result line of RUN.BAT starts with, before the request's number.
static const char RESULT_LINE_HEAD[] = "IF NOT ERRORLEVEL 1 ECHO ";

bool put_result_line(std::string *out, long n, const char *results, const char *token)
{
    char text[RUN_LINE_SIZE];
    return put_line(out, text,
                    snprintf(text, sizeof text, "%s%s0 %ld %s >>%s\r\n", RESULT_LINE_HEAD,
                             RESULT_TAG, n, token, results));
}

std::string token_of(const std::string &run)
{
    std::string head = std::string(RESULT_LINE_HEAD) + RESULT_TAG + "0 ";
    for (size_t at = 0; at < run.size();) {
        size_t end = run.find('\n', at);
        if (end == std::string::npos)
            end = run.size();
        std::string line = run.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, head.size(), head) != 0)
            continue;
        size_t blank = line.find(' ', head.size());
        size_t after = blank == std::string::npos ? blank : line.find(' ', blank + 1);
        if (after != std::string::npos)
            return line.substr(blank + 1, after - blank - 1);
    }
    return "";
}

// Reads "TAG K TOKEN" from at on in line (TAG already passed): K's
// digits and the token as the last field, blanks after it allowed.
static bool read_numbered(const std::string &line, size_t at, const std::string &token,
                          unsigned long *k)
{
    size_t digits = at < line.size() ? leading_digits(line.data() + at, line.size() - at, 9) : 0;
    *k = digits > 0 ? static_cast<unsigned long>(decimal_number(line.data() + at, digits, 999999999))
                    : 0;
    at += digits;
    if (digits == 0 || at >= line.size() || line[at] != ' ' ||
        line.compare(at + 1, token.size(), token) != 0)
        return false;
    for (at += 1 + token.size(); at < line.size(); at++) {
        if (line[at] != ' ')
            return false;
    }
    return true;
}

bool parse_result(const std::string &line, const std::string &token, bool *mark,
                  unsigned long *k)
{
    std::string marked = std::string(RUN_MARK_TAG) + " ";
    std::string zero = std::string(RESULT_TAG) + "0 ";
    *mark = line.compare(0, marked.size(), marked) == 0;
    if (token.empty() || (!*mark && line.compare(0, zero.size(), zero) != 0))
        return false;
    return read_numbered(line, *mark ? marked.size() : zero.size(), token, k);
}

bool parse_exit_line(const std::string &line, const std::string &token, unsigned long *k,
                     int *code)
{
    std::string tag = RUN_EXIT_TAG;
    if (token.empty() || line.compare(0, tag.size(), tag) != 0)
        return false;
    size_t at = tag.size();
    size_t digits = at < line.size() ? leading_digits(line.data() + at, line.size() - at, 3) : 0;
    *code = digits > 0 ? static_cast<int>(decimal_number(line.data() + at, digits, 999)) : 0;
    at += digits;
    return digits > 0 && *code <= 255 && at < line.size() && line[at] == ' ' &&
           read_numbered(line, at + 1, token, k);
}
