// SPDX-License-Identifier: BSD-2-Clause
#include "run_args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char USAGE[] =
    "usage: voltriev-run [--tape DOSDIR] [--plan] [--log FILE [--notify PROGRAM]] "
    "[--timeout SECONDS] [--reasons FILE] CONFIG DRIVE_C\n";

// What --help says besides the usage line.
const char OPTIONS_HELP[] =
    "  --tape DOSDIR         the DOS folder of the tape utility (C:\\TAPE by default)\n"
    "  --plan                say what the next run would do, and take or run nothing\n"
    "  --log FILE            log each result in the request log FILE, and say who filed it\n"
    "  --notify PROGRAM      with --log: run PROGRAM once for each caller, his results on\n"
    "                        its input\n"
    "  --timeout SECONDS     stop a request that has no result after SECONDS (1 to 86400)\n"
    "  --reasons FILE        name the tape utility's exit codes: \"N text\" a line\n"
    "  --help                print this and exit\n"
    "  --version             print the version and exit\n"
    "CONFIG is the door's configuration; DRIVE_C the host folder DOSBox mounts as C:.\n";

// Reads the arguments; false, with why (size bytes) saying what is wrong,
// when they are not the tool's.
bool parse_run_args(int argc, char **argv, RunArgs *a, char *why, size_t size)
{
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--") == 0) {
            i++;
            break;
        }
        if (strcmp(arg, "--plan") == 0)
            a->plan = true;
        else if (strcmp(arg, "--help") == 0)
            a->help = true;
        else if (strcmp(arg, "--version") == 0)
            a->version = true;
        else if ((strcmp(arg, "--tape") == 0 || strcmp(arg, "--log") == 0) && i + 1 < argc)
            *(arg[2] == 't' ? &a->tape : &a->log) = argv[++i];
        else if (strncmp(arg, "--tape=", 7) == 0)
            a->tape = arg + 7;
        else if (strncmp(arg, "--log=", 6) == 0)
            a->log = arg + 6;
        else if (strcmp(arg, "--notify") == 0 && i + 1 < argc)
            a->notify = argv[++i];
        else if (strcmp(arg, "--reasons") == 0 && i + 1 < argc)
            a->reasons = argv[++i];
        else if (strncmp(arg, "--reasons=", 10) == 0)
            a->reasons = arg + 10;
        else if (strncmp(arg, "--notify=", 9) == 0)
            a->notify = arg + 9;
        else if (strcmp(arg, "--timeout") == 0 || strncmp(arg, "--timeout=", 10) == 0) {
            const char *value = arg[9] == '=' ? arg + 10 : i + 1 < argc ? argv[++i] : "";
            char *end;
            errno = 0;
            long n = strtol(value, &end, 10);
            if (*value < '0' || *value > '9' || *end != '\0' || errno != 0 ||
                n < TIMEOUT_MIN_S || n > TIMEOUT_MAX_S) {
                snprintf(why, size, "--timeout takes seconds from 1 to 86400, not \"%.40s\"", value);
                return false;
            }
            a->timeout_s = n;
        } else {
            bool known = strcmp(arg, "--tape") == 0 || strcmp(arg, "--log") == 0 ||
                         strcmp(arg, "--notify") == 0 || strcmp(arg, "--reasons") == 0;
            snprintf(why, size, known ? "%.40s needs a value" : "unknown option \"%.40s\"", arg);
            return false;
        }
    }
    if (a->help || a->version)
        return true;
    if (a->log != nullptr && *a->log == '\0') {
        snprintf(why, size, "--log needs a file name");
        return false;
    }
    if (a->notify != nullptr && (*a->notify == '\0' || a->log == nullptr)) {
        snprintf(why, size, *a->notify == '\0' ? "--notify needs a program"
                                               : "--notify works with --log only");
        return false;
    }
    if (i != argc - 2) {
        snprintf(why, size, i >= argc - 1 ? "CONFIG and DRIVE_C are both needed"
                                          : "CONFIG and DRIVE_C, and nothing after them");
        return false;
    }
    a->config = argv[i];
    a->drive = argv[i + 1];
    return true;
}
