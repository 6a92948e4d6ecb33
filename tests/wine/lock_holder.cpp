// SPDX-License-Identifier: BSD-2-Clause
// lock_holder BATCH: takes the batch file's lock the way a door does,
// says "locked", and holds it until a line comes on standard input; then
// appends "REM held" and lets go. Under Wine it shows that one door's lock
// keeps another door out.
#include "batch/batch_file.h"
#include "base/hostpath.h"
#include "platform/platform.h"

#include <cstdio>

int main(int argc, char **argv)
{
    char host[HOST_PATH_SIZE];
    LockedBatch got;

    if (argc != 2)
        return 2;
    int fd = open_locked_batch(argv[1], true, host, sizeof host, &got, os_now_ms() + 60000);
    if (fd < 0 || !got.locked)
        return 1;
    printf("locked\n");
    fflush(stdout);
    char line[16];
    if (fgets(line, sizeof line, stdin) == nullptr)
        return 1;
    static const char HELD[] = "REM held\r\n";
    bool ok = os_append2(fd, "", 0, HELD, sizeof HELD - 1) == sizeof HELD - 1;
    return os_close(fd) && ok ? 0 : 1;
}
