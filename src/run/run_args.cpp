// SPDX-License-Identifier: BSD-2-Clause
#include "run_args.h"

#include "../base/options.h"
#include "../base/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the command line into a RunArgs in stages: the option table fills the fields, then the
// time limit is converted, the options are checked against each other, and the two operands are
// taken last. A refusal returns false, and fields set before it keep their new values.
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
    // Held as text until its range is checked; still null after the options are read, it leaves
    // timeout_s as the caller set it.
    const char *timeout = nullptr;
    static const char TIMEOUT_WANTS[] = "seconds from 1 to 86400";
    const CommandOption known[] = {
        {"--plan", nullptr, nullptr, &a->plan},
        {"--help", nullptr, nullptr, &a->help},
        {"--version", nullptr, nullptr, &a->version},
        {"--tape", "a DOS folder", &a->tape, nullptr},
        {"--log", "a file name", &a->log, nullptr},
        {"--notify", "a program", &a->notify, nullptr},
        {"--reasons", "a file name", &a->reasons, nullptr},
        {"--timeout", TIMEOUT_WANTS, &timeout, nullptr},
    };
    int i = read_options(argc, argv, known, sizeof known / sizeof known[0], why, size);
    if (i < 0)
        return false;
    if (timeout != nullptr) {
        long long n = decimal_number(timeout, strlen(timeout), TIMEOUT_MAX_S);
        // Zero is refused because timeout_s uses 0 for no limit.
        if (n < TIMEOUT_MIN_S)
            return bad_option_value(why, size, "--timeout", TIMEOUT_WANTS, timeout);
        a->timeout_s = static_cast<long>(n);
    }
    // Returns before the operands are looked at, so --help works alone; config and drive are then
    // not set, and the caller must test these flags first.
    if (a->help || a->version)
        return true;
    // Checked once all options are read, so --notify may come before --log.
    if (a->notify != nullptr && a->log == nullptr) {
        snprintf(why, size, "--notify works with --log only");
        return false;
    }
    // Exactly two operands must remain from i on. With "--plan A", argc is 3 and i is 2, so one is
    // missing; with "--plan A B C", argc is 5 and the second message is chosen.
    if (i != argc - 2) {
        snprintf(why, size, i >= argc - 1 ? "CONFIG and DRIVE_C are both needed"
                                          : "CONFIG and DRIVE_C, and nothing after them");
        return false;
    }
    // These point into argv, which must outlive the RunArgs.
    a->config = argv[i];
    a->drive = argv[i + 1];
    return true;
}
