// SPDX-License-Identifier: BSD-2-Clause
// Stand-in for a Win32 tape utility in the Wine restore run: appends its
// arguments and a line end to TAPELOG.TXT in the current folder, and ends
// with errorlevel 2 for volume 13, a tape that cannot be read.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    FILE *log = fopen("TAPELOG.TXT", "ab");
    if (log == nullptr)
        return 1;
    int level = 0;
    for (int i = 1; i < argc; i++) {
        fprintf(log, " %s", argv[i]);
        if (strcmp(argv[i], "/P/V=13") == 0)
            level = 2;
    }
    fputs("\r\n", log);
    return fclose(log) == 0 ? level : 1;
}
