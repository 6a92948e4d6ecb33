// SPDX-License-Identifier: BSD-2-Clause
#include "dropfile.h"

#include "../base/hostpath.h"
#include "../platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool is_door32_name(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; p++) {
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    }
    return same_dos_name(base, "DOOR32.SYS", 10);
}

// Parses the line that starts at *p (ending at LF, CR LF or the end) as a
// whole decimal number, blanks around it allowed, and moves *p to the next
// line. False when it is no number.
static bool parse_line_number(const char **p, long long *value)
{
    const char *line = *p;
    const char *end = line + strcspn(line, "\n");
    *p = *end == '\n' ? end + 1 : end;
    while (line < end && (*line == ' ' || *line == '\t'))
        line++;
    const char *stop = end;
    while (stop > line && (stop[-1] == '\r' || stop[-1] == ' ' || stop[-1] == '\t'))
        stop--;
    if (stop == line)
        return false;
    char *after = nullptr;
    errno = 0;
    *value = strtoll(line, &after, 10);
    return errno == 0 && after == stop;
}

int door32_socket(const char *path)
{
    char text[DROPFILE_READ_SIZE + 1];

    int fd = open_dos_read(path);
    if (fd < 0)
        return -1;
    long got = os_read_file(fd, text, DROPFILE_READ_SIZE);
    (void)os_close(fd);  // only read from
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const char *p = text;
    long long comm, handle;
    if (!parse_line_number(&p, &comm) || !parse_line_number(&p, &handle) ||
        comm != DOOR32_TELNET)
        return -1;
    return os_socket_line(handle);
}
