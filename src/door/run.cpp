// SPDX-License-Identifier: BSD-2-Clause
#include "door.h"

#include "../base/access.h"
#include "../base/config.h"
#include "../base/console.h"
#include "dropfile.h"
#include "../base/hostpath.h"
#include "../base/options.h"
#include "../base/text.h"
#include "../browser/browser.h"
#include "../platform/platform.h"
#include "../requests/requests.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Exit statuses of a run.
constexpr int EXIT_RUN = 0;    // the run ended, whatever the caller did
constexpr int EXIT_USAGE = 2;  // the command line was refused

// The idle limit's bounds for --idle, in seconds.
constexpr long IDLE_MIN_S = 1;
constexpr long IDLE_MAX_S = 3600;

// The shortest idle limit that is warned of.
constexpr long IDLE_WARN_MIN_S = 30;

static const char USAGE[] =
    "usage: voltriev [--idle SECONDS] [--log FILE] [--max-requests N] [--node N] "
    "[--only-open-volumes] [--raw-socket] [--charset utf-8|cp437|auto] [--echo] [--quiet] "
    "[--rows N|auto] [--find [--only-listed]] [--access FILE] [--withdraw] "
    "[--run-times HH:MM[,HH:MM...]|auto] CONFIG [DROPFILE]\n";

// What --help says besides the usage line: one line for each option.
static const char OPTIONS_HELP[] =
    "  --idle SECONDS        end the run after SECONDS (1 to 3600) without a byte from the\n"
    "                        caller (10 minutes without it); from 30 s on, warn him first\n"
    "  --log FILE            append every event of the run to the request log FILE\n"
    "  --max-requests N      file at most N requests (1 to 9999) in one call\n"
    "  --node N              the node (1 to 65535), over what a drop file says\n"
    "  --only-open-volumes   take requests only for the volumes AUTHDIRS opens\n"
    "  --raw-socket          the DOOR32.SYS socket is a plain data channel, not telnet\n"
    "  --charset utf-8|cp437|auto\n"
    "                        send the text as UTF-8 translated from CP437, or as it is,\n"
    "                        or as the drop file names (BBSDEV.DRP; else as it is)\n"
    "  --echo                echo what the caller types on any line\n"
    "  --quiet               notes to the sysop into the request log only, never stderr\n"
    "  --rows N|auto         pause after every screenful: N rows (10 to 200), or as the\n"
    "                        drop file, the terminal or telnet tells (else 24)\n"
    "  --find                callers may search the listings (/NAME at the directory\n"
    "                        prompt) and are told when another volume lists their file\n"
    "  --only-listed         with --find: file only names the volume's listing holds\n"
    "  --access FILE         the sysop's access rules: volumes by level, and how many\n"
    "                        requests may wait and be filed in a day\n"
    "  --withdraw            callers may take back their requests still waiting\n"
    "  --run-times HH:MM[,HH:MM...]|auto\n"
    "                        with --log: tell callers with requests waiting when the next\n"
    "                        restore run comes, at these local times of day, or (auto)\n"
    "                        at the time the log's last runs kept\n"
    "  --help                print this and exit\n"
    "  --version             print the version and exit\n"
    "CONFIG is the configuration file; DROPFILE the board's drop file, or its folder\n"
    "(without it, the BBSDEV.DRP that BBSDEV_DRP names, where it is set).\n";

// Room for the reason a command line is refused.
constexpr size_t WHY_SIZE = 160;

// The bounds of --max-requests.
constexpr long MAX_REQUESTS_MAX = 9999;

// The bounds of --node.
constexpr long NODE_MIN = 1;
constexpr long NODE_MAX = 65535;

// What --charset chose.
enum CharsetChoice {
    CHARSET_NOT_GIVEN,  // as the drop file names, else CP437
    CHARSET_CP437,
    CHARSET_UTF8,
    CHARSET_AUTO,       // as the drop file names, else CP437
};

// What the options before the configuration path set.
struct DoorArgs {
    long idle_ms;      // the idle limit
    long max_requests; // requests filed in one call at most, 0 for no limit
    bool raw_socket;   // the socket is a plain data channel, not telnet
    bool only_open;    // requests only for the volumes AUTHDIRS opens
    CharsetChoice charset;  // how the text goes out
    bool echo;         // the door echoes on any line
    bool quiet;        // notes to the sysop into the log only
    bool idle_given;   // --idle was given: a silent caller is warned first
    int rows;          // --rows: the screen's rows, 0 for auto, -1 when not given
    bool find;         // callers may search the listings, and are told of a wrong volume
    bool only_listed;  // requests only for names the volume's listing holds
    bool withdraw;     // the caller may take his waiting requests back
    long node;         // the node, winning over any drop file; -1 when not given
    const char *log;   // the request log's host path, or null
    const char *access;  // the access rules' host path, or null
    const AccessRules *rules;  // read from it, or null
    RunTimes run_times;  // --run-times
    bool run_times_given;
    int first;         // the index of CONFIG in argv (argc when absent)
    bool help;
    bool version;
};

// The number text is, when it is a whole decimal number from min to max,
// into *value.
static bool whole_in(const char *text, long min, long max, long *value)
{
    long long n = decimal_number(text, strlen(text), max);
    if (n < min)
        return false;
    *value = static_cast<long>(n);
    return true;
}

// What each option with a number or a word for its value takes, as the
// sysop is told when it is missing or bad.
static const char IDLE_WANTS[] = "seconds from 1 to 3600";
static const char MAX_REQUESTS_WANTS[] = "a number from 1 to 9999";
static const char NODE_WANTS[] = "a number from 1 to 65535";
static const char ROWS_WANTS[] = "a number from 10 to 200, or auto";
static const char CHARSET_WANTS[] = "utf-8, cp437 or auto";
static const char RUN_TIMES_WANTS[] = "times of day as HH:MM with commas between, or auto";

// The values of the door's options that are read into numbers and words,
// as given (null: not given).
struct DoorValues {
    const char *idle, *max_requests, *node, *rows, *charset, *run_times;
};

// Takes the values v into a. False on a bad one, with why (WHY_SIZE bytes)
// saying which.
static bool take_door_values(const DoorValues *v, DoorArgs *a, char *why)
{
    long n = 0;
    if (v->idle != nullptr) {
        if (!whole_in(v->idle, IDLE_MIN_S, IDLE_MAX_S, &n))
            return bad_option_value(why, WHY_SIZE, "--idle", IDLE_WANTS, v->idle);
        a->idle_ms = n * 1000;
        a->idle_given = true;
    }
    if (v->max_requests != nullptr) {
        if (!whole_in(v->max_requests, 1, MAX_REQUESTS_MAX, &n))
            return bad_option_value(why, WHY_SIZE, "--max-requests", MAX_REQUESTS_WANTS,
                                    v->max_requests);
        a->max_requests = n;
    }
    if (v->node != nullptr) {
        if (!whole_in(v->node, NODE_MIN, NODE_MAX, &n))
            return bad_option_value(why, WHY_SIZE, "--node", NODE_WANTS, v->node);
        a->node = n;
    }
    if (v->rows != nullptr) {
        bool is_auto = strcmp(v->rows, "auto") == 0;
        if (!is_auto && !whole_in(v->rows, SCREEN_ROWS_MIN, SCREEN_ROWS_MAX, &n))
            return bad_option_value(why, WHY_SIZE, "--rows", ROWS_WANTS, v->rows);
        a->rows = is_auto ? 0 : static_cast<int>(n);
    }
    if (v->charset != nullptr) {
        if (strcmp(v->charset, "utf-8") == 0)
            a->charset = CHARSET_UTF8;
        else if (strcmp(v->charset, "cp437") == 0)
            a->charset = CHARSET_CP437;
        else if (strcmp(v->charset, "auto") == 0)
            a->charset = CHARSET_AUTO;
        else
            return bad_option_value(why, WHY_SIZE, "--charset", CHARSET_WANTS, v->charset);
    }
    if (v->run_times != nullptr) {
        bool learned = strcmp(v->run_times, "auto") == 0;
        if (!learned && !parse_run_times(v->run_times, &a->run_times))
            return bad_option_value(why, WHY_SIZE, "--run-times", RUN_TIMES_WANTS, v->run_times);
        a->run_times_given = true;
    }
    return true;
}

// Reads the options that come before CONFIG, those of USAGE and --help
// and --version. False on an unknown option or a bad value, with why
// (WHY_SIZE bytes) saying which.
static bool parse_door_args(int argc, char **argv, DoorArgs *a, char *why)
{
    a->idle_ms = IDLE_LIMIT_MS;
    a->max_requests = 0;
    a->log = nullptr;
    a->access = nullptr;
    a->rules = nullptr;
    a->help = a->version = a->raw_socket = a->only_open = false;
    a->echo = a->quiet = a->idle_given = false;
    a->charset = CHARSET_NOT_GIVEN;
    a->node = -1;
    a->rows = -1;
    a->find = a->only_listed = a->withdraw = false;
    a->run_times.count = 0;
    a->run_times_given = false;
    DoorValues v = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const CommandOption known[] = {
        {"--help", nullptr, nullptr, &a->help},
        {"--version", nullptr, nullptr, &a->version},
        {"--raw-socket", nullptr, nullptr, &a->raw_socket},
        {"--only-open-volumes", nullptr, nullptr, &a->only_open},
        {"--find", nullptr, nullptr, &a->find},
        {"--only-listed", nullptr, nullptr, &a->only_listed},
        {"--echo", nullptr, nullptr, &a->echo},
        {"--quiet", nullptr, nullptr, &a->quiet},
        {"--withdraw", nullptr, nullptr, &a->withdraw},
        {"--idle", IDLE_WANTS, &v.idle, nullptr},
        {"--max-requests", MAX_REQUESTS_WANTS, &v.max_requests, nullptr},
        {"--node", NODE_WANTS, &v.node, nullptr},
        {"--log", "a file name", &a->log, nullptr},
        {"--access", "a file name", &a->access, nullptr},
        {"--rows", ROWS_WANTS, &v.rows, nullptr},
        {"--charset", CHARSET_WANTS, &v.charset, nullptr},
        {"--run-times", RUN_TIMES_WANTS, &v.run_times, nullptr},
    };
    a->first = read_options(argc, argv, known, sizeof known / sizeof known[0], why, WHY_SIZE);
    if (a->first < 0 || !take_door_values(&v, a, why))
        return false;
    if (a->only_listed && !a->find) {
        snprintf(why, WHY_SIZE, "--only-listed works with --find only");
        return false;
    }
    if (a->withdraw && a->log == nullptr) {
        snprintf(why, WHY_SIZE, "--withdraw takes requests back by the request log: give --log");
        return false;
    }
    return true;
}

// Reads the access rules that a names into rules, and points a at them;
// false, with the reason on stderr, when they cannot be used.
static bool load_access_rules(DoorArgs *a, AccessRules *rules)
{
    long line;
    char why[ACCESS_WHY_SIZE];
    char where[48];
    // The whole path, however long: the sysop is sent to that file.
    if (!read_access_file(a->access, rules, &line, why)) {
        snprintf(where, sizeof where, ": line %ld", line);
        (void)(put_plain(2, "voltriev: ") && put_plain(2, a->access) &&
               put_plain(2, line > 0 ? where : "") && put_plain(2, ": ") && put_plain(2, why) &&
               put_plain(2, "\n"));  // the sysop reads it where the board keeps stderr
        return false;
    }
    if ((rules->pendings > 0 || rules->per_days > 0) && a->log == nullptr) {
        (void)(put_plain(2, "voltriev: ") && put_plain(2, a->access) &&
               put_plain(2, ": pending and per-day count in the request log: give --log\n"));
        return false;
    }
    a->rules = rules;
    return true;
}

// Seconds of the caller's time left that the door leaves unused.
constexpr long long TIME_MARGIN_S = 10;

// Tells the caller that the configuration named path cannot be used.
static int config_failed(const char *path)
{
    write_text("failed to open config file, ");
    write_text(path);
    write_text("\n");
    flush_output();
    return EXIT_RUN;
}

static int serve_caller(int argc, char **argv, RequestLog *log, const char *unused_drop,
                        const char *drop_note, const char *charset_note, const char *drop_path,
                        const DoorArgs *a);
static int serve_config(int argc, char **argv, RequestLog *log, const DoorArgs *a);

// Sets the console up for the caller: on the socket line the drop file
// handed over (or standard I/O, when line is -1), with the time left that
// drop (or null) gives and the options of a.
static void set_up_console(const DoorArgs *a, const DropInfo *drop, int line)
{
    // Boards write a fixed time for callers without a limit: it is a limit
    // only, and the door ends a little before it.
    if (drop != nullptr && drop->seconds_left >= 0)
        console_set_time_left(drop->seconds_left > TIME_MARGIN_S
                                  ? (drop->seconds_left - TIME_MARGIN_S) * 1000
                                  : drop->seconds_left * 500);
    if (line >= 0) {
        console_init(line, line);
        if (a->raw_socket)
            console_use_raw_socket();
        else
            console_use_telnet();
    } else {
        console_init(0, 1);
        console_claim_terminal();
    }
    if (a->charset == CHARSET_UTF8 ||
        (a->charset != CHARSET_CP437 && drop != nullptr && drop->charset == DROP_CHARSET_UTF8))
        console_use_utf8();
    if (a->echo)
        console_echo_always();
    // With auto, a page length the board wrote wins over what the line
    // tells at the start, and gives way to a new size the line tells
    // during the call; a width it wrote (BBSDEV.DRP) wins so at any rows.
    int cols = drop != nullptr && drop->page_cols >= SCREEN_COLS_MIN && drop->page_cols <= SCREEN_COLS_MAX
                   ? static_cast<int>(drop->page_cols)
                   : 0;
    if (a->rows > 0)
        console_page_screens(a->rows, false, cols);
    else if (a->rows == 0)
        console_page_screens(drop != nullptr && drop->page_rows >= SCREEN_ROWS_MIN &&
                                     drop->page_rows <= SCREEN_ROWS_MAX
                                 ? static_cast<int>(drop->page_rows)
                                 : 0,
                             true, cols, true);
    // Only a limit the sysop chose is warned of; one under 30 s is too
    // short to warn in.
    console_warn_before_idle(a->idle_given && a->idle_ms >= IDLE_WARN_MIN_S * 1000);
}

int run_door(int argc, char **argv)
{
    DoorArgs a;

    // Without a safe start no caller can be served: nothing is written,
    // since the standard descriptors themselves may be what failed.
    if (!os_start_process())
        return EXIT_RUN;
    // A refused command line is the sysop's to see, never the caller's.
    char why[WHY_SIZE];
    if (!parse_door_args(argc, argv, &a, why)) {
        char text[WHY_SIZE + 16];
        snprintf(text, sizeof text, "voltriev: %s\n", why);
        // The sysop reads it where the board keeps the door's stderr.
        (void)(put_plain(2, text) && put_plain(2, USAGE));
        return EXIT_USAGE;
    }
    if (a.help || a.version) {
        // Nothing else to tell when standard output is gone.
        (void)put_help_or_version("voltriev", a.help, USAGE, OPTIONS_HELP);
        return EXIT_RUN;
    }
    // The sysop's access rules are his to mend before any caller is served.
    AccessRules rules;  // some 5 KB
    if (a.access != nullptr && !load_access_rules(&a, &rules))
        return EXIT_USAGE;
    console_set_idle_limit(a.idle_ms);
    // What follows the options stands where the arguments of a plain run do.
    argc -= a.first - 1;
    argv += a.first - 1;
    // The board's drop file, named by the second argument, tells who the
    // caller is and how long he may stay; a DOOR32.SYS may hand over the
    // caller's socket. Without one the door is on standard I/O as ever.
    // Without one named, a board may name its BBSDEV.DRP in the
    // environment.
    DropInfo drop;
    char note[DROP_NOTE_SIZE];
    const char *drop_path = argc >= 3 ? argv[2] : os_getenv(BBSDEV_ENV);
    if (drop_path != nullptr && drop_path[0] == '\0')
        drop_path = nullptr;
    bool dropped = drop_path != nullptr &&
                   read_drop_file(drop_path, &drop, note, a.node, nullptr, argc < 3);
    int line = dropped ? drop_socket(&drop) : -1;
    RequestLog log = {a.log, NO_CALLER, line, 0, false, a.quiet};
    if (dropped)
        log.caller = drop.caller;
    if (a.node >= 0)
        log.caller.node = a.node;
    set_up_console(&a, dropped ? &drop : nullptr, line);
    const char *unused = drop_path != nullptr && !dropped
                             ? (drop.path[0] != '\0' ? drop.path : drop_path)
                             : nullptr;
    // A character set the drop file names and the door cannot write.
    const char *charset_note =
        dropped && a.charset != CHARSET_CP437 && a.charset != CHARSET_UTF8 &&
                drop.charset_note[0] != '\0'
            ? drop.charset_note
            : nullptr;
    int status = serve_caller(argc, argv, &log, unused, note, charset_note, drop.path, &a);
    console_release_terminal();
    return status;
}

// The run itself, on the console set up by run_door, from the sign-on on:
// log the request log, the caller and the caller's socket; unused_drop the
// drop file that could not be used (with drop_note saying why), or null;
// charset_note why the character set that the drop file at drop_path
// names is not written, or null; a the options (the most requests filed,
// which volumes may be asked for).
static int serve_caller(int argc, char **argv, RequestLog *log, const char *unused_drop,
                        const char *drop_note, const char *charset_note, const char *drop_path,
                        const DoorArgs *a)
{
    // A failure is named at the end.
    char detail[32];
    char level[16];
    caller_level_text(log->caller.level, level, sizeof level);
    snprintf(detail, sizeof detail, "%slevel %s", log->caller.name_cut ? "name cut; " : "", level);
    log->started = log->path != nullptr && log_event(log, LOG_START, detail, "");
    if (unused_drop != nullptr)
        (void)sysop_note(log, "drop file not used", unused_drop, drop_note);
    if (charset_note != nullptr)
        (void)sysop_note(log, "character set not used", drop_path, charset_note);
    int status = serve_config(argc, argv, log, a);
    const char *reason = console_end_reason();
    if (log->path != nullptr)
        (void)log_event(log, LOG_END, reason != nullptr ? reason : "done", "");
    if (log->failed_errno != 0)
        (void)sysop_note(log, "cannot write the request log", log->path,
                         lock_error_text(log->failed_errno), false);
    return status;
}

// Reads the configuration and runs the browse and request phases.
static int serve_config(int argc, char **argv, RequestLog *log, const DoorArgs *a)
{
    DoorConfig cfg;
    char host[HOST_PATH_SIZE];

    write_text("VOLTRIEV 1.00  tape volume restore requests \n");
    if (argc < 2) {
        write_text("Usage: VOLTRIEV <filename>\n");
        write_text("\nFilename must include path and point to the config "
                   "file.\n");
        flush_output();
        return EXIT_RUN;
    }

    if (!read_config(argv[1], &cfg, host, sizeof host)) {
        (void)sysop_note(log, "cannot read the configuration", host, open_error_text(errno));
        return config_failed(argv[1]);
    }

    VolumeGate gate = {a->rules, log->caller.level};
    // A caller whose time is up already (a logoff time past) is told
    // goodbye before anything is shown.
    if (console_output_gone()) {
        flush_output();
        return EXIT_RUN;
    }
    if (browse_volumes(&cfg, log, a->find, &gate) == PHASE_DONE)
        take_requests(&cfg, a->max_requests, log,
                      {a->only_open, a->find, a->only_listed, a->rules, a->withdraw,
                       a->run_times_given ? &a->run_times : nullptr});
    flush_output();
    return EXIT_RUN;
}
