/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The smallest programs that do the door's work, for bench/peers to time
 * the door against:
 *   peers filter FILE        FILE to standard output, each LF as CR LF
 *   peers telnet FILE FD     FILE sent to the socket FD as telnet data:
 *                            LF as CR LF, CR as CR NUL, 0xFF as IAC IAC
 *   peers filer BATCH        pairs of lines (file name, volume) from
 *                            standard input, each appended to BATCH as a
 *                            restore line under the file's lock, synced
 * Each reads in 32 KB blocks and converts in one pass, copying the runs
 * between the bytes it changes whole.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#define BLOCK 32768

static void put_all(int fd, const char *p, size_t n, int sock)
{
    while (n > 0) {
        ssize_t put = sock ? send(fd, p, n, MSG_NOSIGNAL) : write(fd, p, n);
        if (put <= 0) {
            perror("peers: write");
            exit(1);
        }
        p += put;
        n -= (size_t)put;
    }
}

static int convert(const char *path, int out, int telnet)
{
    static char in[BLOCK];
    static char buf[2 * BLOCK];
    int fd = open(path, O_RDONLY);
    ssize_t got;

    if (fd < 0) {
        perror(path);
        return 1;
    }
    while ((got = read(fd, in, sizeof in)) > 0) {
        size_t n = 0;
        const char *p = in;
        const char *end = in + got;
        while (p < end) {
            /* The run up to the next byte to change, copied whole. */
            const char *q = p;
            if (telnet) {
                while (q < end && *q != '\n' && *q != '\r' && (unsigned char)*q != 0xff)
                    q++;
            } else {
                q = memchr(p, '\n', (size_t)(end - p));
                if (q == NULL)
                    q = end;
            }
            memcpy(buf + n, p, (size_t)(q - p));
            n += (size_t)(q - p);
            if (q == end)
                break;
            buf[n++] = *q == '\n' ? '\r' : *q;
            buf[n++] = *q == '\n' ? '\n' : *q == '\r' ? '\0' : (char)0xff;
            p = q + 1;
        }
        put_all(out, buf, n, telnet);
    }
    close(fd);
    return got < 0;
}

static void chomp(char *s)
{
    s[strcspn(s, "\r\n")] = '\0';
}

static int filer(const char *batch)
{
    char name[256], vol[64], line[512];

    while (fgets(name, sizeof name, stdin) != NULL && fgets(vol, sizeof vol, stdin) != NULL) {
        chomp(name);
        chomp(vol);
        if (name[0] == '\0')
            break;
        int n = snprintf(line, sizeof line,
                         "tape restore \\BBS\\FILES\\%s C:\\RESTORE\\ /P/V=%s > NUL\r\n", name, vol);
        int fd = open(batch, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(fd, line, (size_t)n) != n ||
            fdatasync(fd) != 0 || close(fd) != 0) {
            perror(batch);
            return 1;
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "filter") == 0)
        return convert(argv[2], 1, 0);
    if (argc == 4 && strcmp(argv[1], "telnet") == 0)
        return convert(argv[2], atoi(argv[3]), 1);
    if (argc == 3 && strcmp(argv[1], "filer") == 0)
        return filer(argv[2]);
    fprintf(stderr, "usage: peers filter FILE | telnet FILE FD | filer BATCH\n");
    return 2;
}
