// SPDX-License-Identifier: BSD-2-Clause
// voltriev-queue: the sysop's view of the batch file's pending requests,
// and the taking of them for a restore run.
#include "queue.h"

#include "../base/config.h"
#include "../base/options.h"
#include "../base/text.h"
#include "../batch/queue_list.h"
#include "../batch/take.h"
#include "rotate_log.h"
#include "status_page.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Turns one command line into one of four jobs: writing the status page, taking the requests,
// rotating the log, or listing the queue when no other job is named. parse_args fills two argument
// structs and rejects option mixes that name more than one job, so run_queue can choose by testing
// which pointer is set. The configuration is read only after the arguments pass, and the chosen
// job's result becomes the exit status unless standard output fails.
const char USAGE[] =
    "usage: voltriev-queue [--log FILE [--rotate-log OLDNAME | --html PAGE [--access FILE] "
    "[--drive DIR]] | --take RUNFILE [--keep-order] [--keep-other-lines]] CONFIG\n";

// What --help says besides the usage line.
const char OPTIONS_HELP[] =
    "  --log FILE            name who filed each request, from the request log FILE\n"
    "  --rotate-log OLDNAME  move the log aside as OLDNAME, keeping what is pending\n"
    "  --html PAGE           write the status page PAGE: the queue, the last runs, the\n"
    "                        last 30 days, what needs the sysop, the callers waiting\n"
    "  --access FILE         with --html: the access rules, for the callers' allowances\n"
    "  --drive DIR           with --html: the restore run's drive folder, for its lock\n"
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
bool parse_args(int argc, char **argv, QueueArgs *a, StatusArgs *s, bool *help, bool *version,
                char *why, size_t size)
{
    // Each row pairs an option with where its result goes: a text pointer for options that take a
    // value, a bool for plain switches. The unused target is nullptr.
    const CommandOption known[] = {
        {"--take", "a run file's DOS path", &a->runfile, nullptr},
        {"--keep-order", nullptr, nullptr, &a->keep_order},
        {"--keep-other-lines", nullptr, nullptr, &a->keep_others},
        {"--log", "a file name", &a->log, nullptr},
        {"--rotate-log", "a file name", &a->rotate, nullptr},
        {"--html", "a file name", &s->html, nullptr},
        {"--access", "a file name", &s->access, nullptr},
        {"--drive", "a folder", &s->drive, nullptr},
        {"--help", nullptr, nullptr, help},
        {"--version", nullptr, nullptr, version},
    };
    int i = read_options(argc, argv, known, sizeof known / sizeof known[0], why, size);
    if (i < 0)
        return false;
    // Help and version skip the checks below, so they work without CONFIG. a->config is not set on
    // this path, and the caller must answer them before using it.
    if (*help || *version)
        return true;
    if ((a->keep_order || a->keep_others) && a->runfile == nullptr) {
        snprintf(why, size, "--keep-order and --keep-other-lines work with --take only");
        return false;
    }
    if (a->rotate != nullptr && a->log == nullptr) {
        snprintf(why, size, "--rotate-log needs --log FILE, the log it moves");
        return false;
    }
    if ((s->access != nullptr || s->drive != nullptr) && s->html == nullptr) {
        snprintf(why, size, "--access and --drive work with --html only");
        return false;
    }
    // Since --html needs --log, and --log is refused with --take just below, this also keeps
    // --html and --take apart without a check of their own.
    if (s->html != nullptr && (a->log == nullptr || a->rotate != nullptr)) {
        snprintf(why, size, "--html needs --log FILE, and does not go with --rotate-log");
        return false;
    }
    if (a->log != nullptr && a->runfile != nullptr) {
        snprintf(why, size, "--log lists; it does not go with --take");
        return false;
    }
    // i is the index of the first argument after the options, and it must be the last one. With
    // "--take RUN CONFIG" argc is 4 and i is 3, which passes; one more word makes argc 5 and
    // fails, and no CONFIG gives i == argc.
    if (i != argc - 1) {
        snprintf(why, size, i == argc ? "CONFIG is missing" : "one CONFIG, and nothing after it");
        return false;
    }
    a->config = argv[i];
    return true;
}

}  // namespace

int run_queue(int argc, char **argv)
{
    QueueArgs a;
    char why[160];
    bool help = false, version = false;
    StatusArgs page;
    if (!parse_args(argc, argv, &a, &page, &help, &version, why, sizeof why)) {
        fprintf(stderr, "voltriev-queue: %s\n%s", why, USAGE);
        return QUEUE_FAILED;
    }
    if (help || version)
        return put_help_or_version("voltriev-queue", help, USAGE, OPTIONS_HELP) ? QUEUE_CLEAN
                                                                              : QUEUE_FAILED;
    DoorConfig cfg;
    if (!read_config(a.config, &cfg)) {
        fprintf(stderr, "voltriev-queue: cannot read %s: %s\n", a.config, strerror(errno));
        return QUEUE_FAILED;
    }
    // An absolute deadline, not a duration: it is fixed once, after the configuration is read, so
    // that reading does not use up the wait. Taking gets it inside a, rotating as an argument.
    a.lock_until = os_now_ms() + QUEUE_LOCK_WAIT_MS;
    // --log is parsed into a, but the page writer sees only page, so the name must be copied
    // before the call below.
    page.log = a.log;
    // The order of these tests does not decide between jobs, since parse_args lets at most one of
    // the three pointers through. A bare --log falls to the listing.
    int status = page.html != nullptr  ? write_status_page(cfg, page)
                 : a.runfile != nullptr ? take_queue(cfg, a)
                 : a.rotate != nullptr ? rotate_request_log(cfg, a.log, a.rotate, a.lock_until)
                                       : show_queue(cfg, a.log, a.tool);
    // Output is buffered, so a full disk may show only at this flush; ferror catches a write that
    // failed earlier. Either one replaces the job's own status, though the job has already run by
    // then.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "voltriev-queue: cannot write the report: %s\n", strerror(errno));
        return QUEUE_FAILED;
    }
    return status;
}

