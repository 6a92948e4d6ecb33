// SPDX-License-Identifier: BSD-2-Clause
// voltriev-queue: the sysop's view of the batch file's pending requests,
// and the taking of them for a restore run.
#include "../base/config.h"
#include "../base/text.h"
#include "../batch/queue_list.h"
#include "../batch/take.h"
#include "rotate_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char USAGE[] =
    "usage: voltriev-queue [--log FILE [--rotate-log OLDNAME] | --take RUNFILE [--keep-order] "
    "[--keep-other-lines]] CONFIG\n";

// What --help says besides the usage line.
const char OPTIONS_HELP[] =
    "  --log FILE            name who filed each request, from the request log FILE\n"
    "  --rotate-log OLDNAME  move the log aside as OLDNAME, keeping what is pending\n"
    "  --take RUNFILE        take the pending requests into RUNFILE for a restore run\n"
    "                        (the batch file is kept as RUNFILE's .ORG)\n"
    "  --keep-order          with --take: the requests in the order they came\n"
    "  --keep-other-lines    with --take: lines that are no request go first, as they stand\n"
    "  --help                print this and exit\n"
    "  --version             print the version and exit\n"
    "Without an option, lists the pending requests by volume; CONFIG is the door's\n"
    "configuration.\n";

// Reads the arguments; false, with why (size bytes) saying what is wrong,
// when they are not the tool's.
bool parse_args(int argc, char **argv, QueueArgs *a, char *why, size_t size)
{
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--take") == 0 && i + 1 < argc) {
            a->runfile = argv[++i];
        } else if (strcmp(arg, "--keep-order") == 0) {
            a->keep_order = true;
        } else if (strcmp(arg, "--keep-other-lines") == 0) {
            a->keep_others = true;
        } else if (strcmp(arg, "--log") == 0 && i + 1 < argc) {
            a->log = argv[++i];
        } else if (strncmp(arg, "--log=", 6) == 0 && arg[6] != '\0') {
            a->log = arg + 6;
        } else if (strcmp(arg, "--rotate-log") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            a->rotate = argv[++i];
        } else if (strncmp(arg, "--rotate-log=", 13) == 0 && arg[13] != '\0') {
            a->rotate = arg + 13;
        } else {
            bool known = strcmp(arg, "--take") == 0 || strncmp(arg, "--log", 5) == 0 ||
                         strncmp(arg, "--rotate-log", 12) == 0;
            snprintf(why, size, known ? "%.40s needs a value" : "unknown option \"%.40s\"", arg);
            return false;
        }
    }
    if ((a->keep_order || a->keep_others) && a->runfile == nullptr) {
        snprintf(why, size, "--keep-order and --keep-other-lines work with --take only");
        return false;
    }
    if (a->rotate != nullptr && (a->log == nullptr || *a->log == '\0')) {
        snprintf(why, size, "--rotate-log needs --log FILE, the log it moves");
        return false;
    }
    if (a->log != nullptr && a->runfile != nullptr) {
        snprintf(why, size, "--log lists; it does not go with --take");
        return false;
    }
    if (i != argc - 1) {
        snprintf(why, size, i == argc ? "CONFIG is missing" : "one CONFIG, and nothing after it");
        return false;
    }
    a->config = argv[i];
    return true;
}

int run_queue(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "--version") == 0))
        return put_help_or_version("voltriev-queue", argv[1][2] == 'h', USAGE, OPTIONS_HELP) ? QUEUE_CLEAN : QUEUE_FAILED;
    QueueArgs a;
    char why[160];
    if (!parse_args(argc, argv, &a, why, sizeof why)) {
        fprintf(stderr, "voltriev-queue: %s\n%s", why, USAGE);
        return QUEUE_FAILED;
    }
    DoorConfig cfg;
    if (!read_config(a.config, &cfg)) {
        fprintf(stderr, "voltriev-queue: cannot read %s: %s\n", a.config, strerror(errno));
        return QUEUE_FAILED;
    }
    a.lock_until = os_now_ms() + QUEUE_LOCK_WAIT_MS;
    int status = a.runfile != nullptr  ? take_queue(cfg, a)
                 : a.rotate != nullptr ? rotate_request_log(cfg, a.log, a.rotate, a.lock_until)
                                       : show_queue(cfg, a.log, a.tool);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "voltriev-queue: cannot write the report: %s\n", strerror(errno));
        return QUEUE_FAILED;
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    return run_queue(argc, argv);
}
