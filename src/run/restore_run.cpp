// SPDX-License-Identifier: BSD-2-Clause
#include "restore_run.h"

#include "../base/config.h"
#include "../base/hostpath.h"
#include "../base/text.h"
#include "../batch/batch_file.h"
#include "../batch/queue.h"
#include "../log/request_log.h"
#include "../batch/restore_line.h"
#include "../batch/run_paths.h"
#include "../platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

const char USAGE[] =
    "usage: voltriev-run [--tape DOSDIR] [--plan] [--log FILE [--notify PROGRAM]] "
    "[--timeout SECONDS] CONFIG DRIVE_C\n";

// What --help says besides the usage line.
const char OPTIONS_HELP[] =
    "  --tape DOSDIR         the DOS folder of the tape utility (C:\\TAPE by default)\n"
    "  --plan                say what the next run would do, and take or run nothing\n"
    "  --log FILE            log each result in the request log FILE, and say who filed it\n"
    "  --notify PROGRAM      with --log: run PROGRAM once for each caller, his results on\n"
    "                        its input\n"
    "  --timeout SECONDS     stop a request that has no result after SECONDS (1 to 86400)\n"
    "  --help                print this and exit\n"
    "  --version             print the version and exit\n"
    "CONFIG is the door's configuration; DRIVE_C the host folder DOSBox mounts as C:.\n";

// The bounds of --timeout, in seconds.
constexpr long TIMEOUT_MIN_S = 1;
constexpr long TIMEOUT_MAX_S = 86400;

struct RunArgs {
    const char *tape = DEFAULT_TAPE_FOLDER;  // the DOS folder of the tape utility
    bool plan = false;
    long timeout_s = 0;               // a request's time limit, 0 for none
    const char *notify = nullptr;     // the command that tells each caller
    const char *log = nullptr;
    const char *config = nullptr;
    const char *drive = nullptr;      // the host folder that stands for C:
    bool help = false;
    bool version = false;
};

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
                         strcmp(arg, "--notify") == 0;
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

// The run lock's descriptor, closed (and so unlocked) when the hold ends.
struct LockHold {
    int fd;
    explicit LockHold(int lock) : fd(lock) {}
    LockHold(const LockHold &) = delete;
    LockHold &operator=(const LockHold &) = delete;
    ~LockHold()
    {
        (void)os_close(fd);  // only the lock's holding ends; its note stays written
    }
};

// The host paths of one run's files on the drive.
struct RunPaths {
    std::string drive;    // the host folder of C:
    std::string run;      // RUN.BAT, what DOS runs
    std::string org;      // RUN.ORG, the batch file as taken
    std::string results;  // RUN.RES, where RUN.BAT records each request's errorlevel
    std::string output;   // RUN.LOG, what the runner wrote
    std::string lock;     // RUN.LCK, held for the whole run
    std::string done;     // DONE/, where finished runs are kept
};

// The paths of a run on the drive folder drive, made absolute: the runner
// starts in that folder, and takes them from there.
RunPaths run_paths(const char *drive)
{
    RunPaths p;
    std::string sep = OS_DOS_PATHS ? "\\" : "/";
    char cwd[HOST_PATH_SIZE];
    bool absolute = drive[0] == '/' || drive[0] == '\\' ||
                    (OS_DOS_PATHS && drive[0] != '\0' && drive[1] == ':');
    p.drive = !absolute && os_current_dir(cwd, sizeof cwd) ? std::string(cwd) + sep + drive : drive;
    while (p.drive.size() > 1 && (p.drive.back() == '/' || p.drive.back() == '\\'))
        p.drive.pop_back();
    p.run = p.drive + sep + "RUN.BAT";
    p.org = p.drive + sep + "RUN.ORG";
    p.results = p.drive + sep + "RUN.RES";
    p.output = p.drive + sep + "RUN.LOG";
    p.lock = p.drive + sep + "RUN.LCK";
    p.done = p.drive + sep + "DONE";
    return p;
}

int fail_run(const char *what, const std::string &path)
{
    fprintf(stderr, "voltriev-run: %s %s: %s\n", what, path.c_str(), strerror(errno));
    return RUN_NOT_MADE;
}

// Reads the whole file at host into text. False, with errno set, when it
// cannot be read.
bool read_whole(const std::string &host, std::string *text)
{
    char buf[65536];
    int fd = os_open_read(host.c_str(), false);
    if (fd < 0)
        return false;
    text->clear();
    for (;;) {
        long got = os_read_file(fd, buf, sizeof buf);
        if (got <= 0) {
            int why = errno;
            (void)os_close(fd);  // only read from
            errno = why;
            return got == 0;
        }
        text->append(buf, static_cast<size_t>(got));
    }
}

// The tape utility in the DOS folder tape on the drive: its host path, or
// empty when there is none. False when tape is not a folder on C:.
bool find_tape_utility(const RunPaths &p, const char *tape, std::string *found)
{
    found->clear();
    const char *rest = tape;
    if ((rest[0] == 'C' || rest[0] == 'c') && rest[1] == ':')
        rest += 2;
    else
        return false;
    for (const char *name : {"TAPE.COM", "TAPE.EXE"}) {
        std::string dos = p.drive + "\\" + rest + "\\" + name;
        char host[HOST_PATH_SIZE];
        OsFileInfo info;
        if (resolve_dos_path(dos.c_str(), host, sizeof host) && os_stat(host, &info) &&
            info.regular) {
            *found = host;
            return true;
        }
    }
    return true;
}

// True when a program of this name can be started from PATH.
bool on_path(const char *name)
{
    const char *path = getenv("PATH");
    if (path == nullptr)
        return false;
    std::string dirs = path;
    char sep = OS_DOS_PATHS ? ';' : ':';
    size_t at = 0;
    for (;;) {
        size_t end = dirs.find(sep, at);
        std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string file = (dir.empty() ? "." : dir) + (OS_DOS_PATHS ? "\\" : "/") + name;
        OsFileInfo info;
        if (os_stat(file.c_str(), &info) && info.regular)
            return true;
        if (end == std::string::npos)
            return false;
        at = end + 1;
    }
}

// The runner: DOSBox without a screen on this host, cmd on Windows.
const char *runner_name()
{
    return OS_DOS_PATHS ? "cmd.exe" : "dosbox";
}

// What became of one request of the run.
struct Outcome {
    std::string line;    // its restore line, without CR LF
    std::string name;    // its file name and volume
    std::string vol;
    bool marked = false; // its start mark came: its tape call was reached
    bool zero = false;   // its errorlevel was 0 after its tape call
    std::string reason;  // why it failed, empty when it was restored
};

// The reasons a request failed, the same in progress, report, log and
// notes.
constexpr char REASON_LEVEL[] = "errorlevel 1 or more";
constexpr char REASON_NONE[] = "no result";
constexpr char REASON_TIMED_OUT[] = "timed out";

// The lines of text, each without its line end (LF or CR LF).
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        if (!lines.back().empty() && lines.back().back() == '\r')
            lines.back().pop_back();
        at = end + 1;
    }
    return lines;
}

// Bytes of the random token that marks a run's own result lines.
constexpr size_t TOKEN_BYTES = 8;

// Hex digits of its token that name a run in the log.
constexpr size_t RUN_NAME_DIGITS = 12;

// A fresh token for a run, in hex. False when the system gives no random
// bytes.
bool new_token(std::string *token)
{
    unsigned char bytes[TOKEN_BYTES];
    if (!os_random_bytes(bytes, sizeof bytes))
        return false;
    static const char HEX[] = "0123456789abcdef";
    token->clear();
    for (unsigned char b : bytes) {
        *token += HEX[b >> 4];
        *token += HEX[b & 15];
    }
    return true;
}

// The token of the run file text: the one its first result line carries,
// or empty when it has none.
std::string token_of(const std::string &run)
{
    std::string head = std::string("IF NOT ERRORLEVEL 1 ECHO ") + RESULT_TAG + "0 ";
    for (const std::string &line : lines_of(run)) {
        if (line.compare(0, head.size(), head) != 0)
            continue;
        size_t at = line.find(' ', head.size());
        size_t end = at == std::string::npos ? at : line.find(' ', at + 1);
        if (end != std::string::npos)
            return line.substr(at + 1, end - at - 1);
    }
    return "";
}

// Reads one line of the result file, "MARK K TOKEN" or "LEVEL0 K TOKEN",
// blanks after it allowed (ECHO keeps the blank before >>): *mark tells
// which, *k its request. False when it is not one of the run with token.
bool parse_result(const std::string &line, const std::string &token, bool *mark,
                  unsigned long *k)
{
    static const char MARK[] = "MARK ";
    std::string zero = std::string(RESULT_TAG) + "0 ";
    *mark = line.compare(0, sizeof MARK - 1, MARK) == 0;
    if (token.empty() || (!*mark && line.compare(0, zero.size(), zero) != 0))
        return false;
    size_t at = *mark ? sizeof MARK - 1 : zero.size(), digits = 0;
    *k = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 9; at++, digits++)
        *k = *k * 10 + static_cast<unsigned long>(line[at] - '0');
    if (digits == 0 || at >= line.size() || line[at] != ' ' ||
        line.compare(at + 1, token.size(), token) != 0)
        return false;
    for (at += 1 + token.size(); at < line.size(); at++) {
        if (line[at] != ' ')
            return false;
    }
    return true;
}

// The requests of the run file text in the order they ran, numbered from 1.
std::vector<Outcome> run_requests(const DoorConfig &cfg, const std::string &run)
{
    std::vector<Outcome> out;
    for (const std::string &line : lines_of(run)) {
        RestoreRequest r;
        if (parse_restore_line(&cfg, line.data(), line.size(), &r)) {
            out.emplace_back();
            out.back().line = line;
            out.back().name = line.substr(r.name, r.name_len);
            out.back().vol = line.substr(r.vol, r.vol_len);
        }
    }
    return out;
}

// Takes the whole result lines of text (CR LF ended) from *at on into
// out: only those with the run's token count; *ignored counts the others.
// A line not yet ended is left for later unless final. *at is moved past
// what was taken. Returns the requests of the marks taken, in order.
std::vector<size_t> take_results(const std::string &text, size_t *at, const std::string &token,
                                 bool final, std::vector<Outcome> *out, long *ignored)
{
    std::vector<size_t> marked;
    while (*at < text.size()) {
        size_t lf = text.find('\n', *at);
        if (lf == std::string::npos && !final)
            break;
        bool whole = lf != std::string::npos && lf > *at && text[lf - 1] == '\r';
        size_t end = lf == std::string::npos ? text.size() : lf;
        std::string line = text.substr(*at, whole ? end - *at - 1 : end - *at);
        *at = end + 1;
        bool mark;
        unsigned long n;
        if (!whole || !parse_result(line, token, &mark, &n) || n < 1 || n > out->size()) {
            (*ignored)++;
            continue;
        }
        if (mark) {
            (*out)[n - 1].marked = true;
            marked.push_back(n - 1);
        } else {
            (*out)[n - 1].zero = true;
        }
    }
    return marked;
}

// Why request i of outcomes failed, as far as the result file tells, or
// empty when it was restored: a request is restored only when its own
// start mark came and its errorlevel was 0 after it. One that started and
// was followed by another, or by the end of a run that was not cut short,
// ended with an errorlevel of 1 or more; timed_out (from 1, or 0) is the
// one that ran too long.
std::string reason_of(const std::vector<Outcome> &outcomes, size_t i, bool cut_short,
                      size_t timed_out)
{
    const Outcome &o = outcomes[i];
    if (o.marked && o.zero)
        return "";
    if (timed_out == i + 1)
        return REASON_TIMED_OUT;
    bool next = i + 1 < outcomes.size() && outcomes[i + 1].marked;
    if (o.marked && (next || !cut_short))
        return REASON_LEVEL;
    return REASON_NONE;
}

// The requests of the run file text with what the result file recorded of
// each, judged (see reason_of). *ignored counts the lines of results that
// are not this run's.
std::vector<Outcome> read_outcomes(const DoorConfig &cfg, const std::string &run,
                                   const std::string &results, bool cut_short, size_t timed_out,
                                   long *ignored)
{
    std::vector<Outcome> out = run_requests(cfg, run);
    size_t at = 0;
    *ignored = 0;
    (void)take_results(results, &at, token_of(run), true, &out, ignored);
    for (size_t i = 0; i < out.size(); i++)
        out[i].reason = reason_of(out, i, cut_short, timed_out);
    return out;
}

// Seconds since 1970 of a time in the log's UTC form, or -1 when it is
// not one.
long long epoch_of(const std::string &utc)
{
    int y, mo, d, h, mi, s;
    if (utc.size() != OS_STAMP_SIZE - 1 ||
        sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &y, &mo, &d, &h, &mi, &s) != 6)
        return -1;
    // Days from the civil date (the proleptic Gregorian calendar).
    y -= mo <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long long days = era * 146097 + doe - 719468;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

// "Started T1, ended T2, took N s", or without the start when it is not
// known (a run killed before it noted it).
std::string run_times(const std::string &started, const char *ended)
{
    long long a = epoch_of(started), b = epoch_of(ended);
    if (a < 0 || b < a)
        return std::string("Started at an unknown time, ended ") + ended;
    return "Started " + started + ", ended " + ended + ", took " + std::to_string(b - a) + " s";
}

// The run's report: per volume, in the order they ran, what was restored
// and what failed, then the counts.
std::string make_report(const std::vector<Outcome> &outcomes, const char *stamp, bool cut_short,
                        const std::unordered_map<std::string, std::string> *filers,
                        const std::vector<LeftOutLine> &left, long ignored,
                        const std::string &times)
{
    std::string r = std::string("Restore run of ") + stamp + (cut_short ? ", cut short" : "") +
                    "\n" + times + ".\n";
    long restored = 0, failed = 0;
    char shown[4 * FILENAME_SIZE + 1];
    for (size_t i = 0; i < outcomes.size();) {
        size_t k = i;
        long ok = 0, bad = 0;
        for (; k < outcomes.size() && outcomes[k].vol == outcomes[i].vol; k++)
            (outcomes[k].reason.empty() ? ok : bad)++;
        r += "\n" + (outcomes[i].vol.empty() ? std::string("no volume")
                                              : "volume " + outcomes[i].vol) +
             ": " + std::to_string(ok) + " restored, " + std::to_string(bad) + " failed\n";
        for (; i < k; i++) {
            const Outcome &o = outcomes[i];
            escape_text(shown, sizeof shown, o.name.data(), o.name.size());
            r += o.reason.empty() ? "  restored  " : "  FAILED    ";
            r += shown;
            if (!o.reason.empty())
                r += "  (" + o.reason + "; queued again)";
            if (filers != nullptr) {
                auto who = filers->find(request_key_of(o.name.data(), o.name.size(), o.vol.data(),
                                                       o.vol.size()));
                r += "  asked for by " +
                     (who != filers->end() && !who->second.empty() ? who->second
                                                                   : std::string("nobody the log names"));
            }
            r += "\n";
        }
        restored += ok;
        failed += bad;
    }
    if (!left.empty() || ignored > 0)
        r += "\n";
    for (const LeftOutLine &l : left)
        r += left_out_note(l) + "\n";
    if (ignored > 0)
        r += "! " + std::to_string(ignored) +
             (ignored == 1 ? " line of the result file was" : " lines of the result file were") +
             " not written by this run, and ignored.\n";
    r += "\n" + std::to_string(restored) + " restored, " + std::to_string(failed) + " failed.\n";
    return r;
}

// A time stamp for the names of a finished run's files: YYYYMMDD-HHMMSS.
std::string file_stamp(const char *utc)
{
    std::string s;
    for (const char *p = utc; *p != '\0' && *p != 'Z'; p++) {
        if (*p == 'T')
            s += '-';
        else if (*p != '-' && *p != ':')
            s += *p;
    }
    return s;
}

// Writes text into the new file at host, durably.
bool write_new_text(const std::string &host, const std::string &text)
{
    return write_new_file(host.c_str(), text.data(), text.size());
}

// A result event of a run: what the log is told of one request.
struct ResultEvent {
    std::string event, detail, line;
};

// The key that tells one result event from every other in the log: its
// event, detail (which names its run) and line.
std::string event_key(const std::string &event, const std::string &detail, const std::string &line)
{
    return event + "\t" + detail + "\t" + line;
}

bool gather_run_event(const LogEntry *e, void *ctx)
{
    if (strncmp(e->detail, "run ", 4) == 0 || strstr(e->detail, "; run ") != nullptr)
        static_cast<std::unordered_set<std::string> *>(ctx)->insert(
            event_key(e->event, e->detail, e->line));
    return true;
}

// The result events the log holds already, by their keys. False when it
// cannot be read (none is taken as there when it does not exist).
bool logged_results(const char *path, std::unordered_set<std::string> *keys)
{
    return scan_log(path, gather_run_event, keys) || errno == ENOENT;
}

// Writes each of events that the log lacks; those it cannot take (and all
// after the first that fails) are left in *unwritten.
void log_results(RequestLog *log, const std::vector<ResultEvent> &events,
                 std::vector<ResultEvent> *unwritten)
{
    std::unordered_set<std::string> have;
    bool known = logged_results(log->path, &have);
    if (!known && log->failed_errno == 0)
        log->failed_errno = errno;
    for (const ResultEvent &e : events) {
        if (!known || !unwritten->empty()) {
            unwritten->push_back(e);
            continue;
        }
        if (have.count(event_key(e.event, e.detail, e.line)) != 0)
            continue;  // a settling cut short wrote it already
        if (!log_event(log, e.event.c_str(), e.detail.c_str(), e.line.c_str()))
            unwritten->push_back(e);
    }
}

// The text of a file of result events kept for a later run: a line each,
// EVENT, DETAIL and LINE between tabs (none of them holds a tab).
std::string events_text(const std::vector<ResultEvent> &events)
{
    std::string text;
    for (const ResultEvent &e : events)
        text += e.event + "\t" + e.detail + "\t" + e.line + "\n";
    return text;
}

bool take_event_file(const char *name, void *ctx)
{
    size_t len = strlen(name);
    if (len > 4 && strcmp(name + len - 4, ".EVT") == 0)
        static_cast<std::vector<std::string> *>(ctx)->push_back(name);
    return false;
}

// Writes into the log the result events that earlier runs could not, kept
// in DONE as RUN-*.EVT; a file whose events are all in the log goes.
// False when some are still kept.
bool log_kept_events(const RunPaths &p, RequestLog *log)
{
    std::vector<std::string> files;
    // A DONE that cannot be read holds nothing this run can use.
    (void)os_scan_dir(p.done.c_str(), take_event_file, &files);
    std::sort(files.begin(), files.end());
    std::string sep = OS_DOS_PATHS ? "\\" : "/";
    bool all = true;
    for (const std::string &name : files) {
        std::string path = p.done + sep + name, text;
        if (!read_whole(path, &text))
            return false;
        std::vector<ResultEvent> events, unwritten;
        for (const std::string &l : lines_of(text)) {
            size_t a = l.find('\t'), b = a == std::string::npos ? a : l.find('\t', a + 1);
            if (b != std::string::npos)
                events.push_back(ResultEvent{l.substr(0, a), l.substr(a + 1, b - a - 1),
                                             l.substr(b + 1)});
        }
        log_results(log, events, &unwritten);
        if (!unwritten.empty()) {
            all = false;
            break;
        }
        if (!os_remove(path.c_str()) || !os_sync_parent(path.c_str()))
            fprintf(stderr, "voltriev-run: cannot remove %s, whose events are logged: %s\n",
                    path.c_str(), strerror(errno));
        else
            printf("The results kept in %s are in the request log now.\n", path.c_str());
    }
    return all;
}

// A notify command's time limit, for each call.
constexpr long long NOTIFY_LIMIT_MS = 60 * 1000;

bool notify_in_time(void *ctx)
{
    return os_now_ms() < *static_cast<const long long *>(ctx);
}

// One caller to tell of his requests in the run.
struct Notice {
    Caller caller;
    std::string lines;  // "restored NAME VOLUME" or "failed NAME VOLUME REASON", LF each
};

// Runs the notify command once for each caller with requests in the run
// (known from the log), his name and user number as its arguments and his
// results on its standard input, 60 s each at most; its output goes into
// the run's .LOG in DONE. Returns what the report is to say of it; each
// call is also a note in the log.
std::string notify_callers(const std::vector<Outcome> &outcomes,
                           const std::unordered_map<std::string, std::vector<Caller>> &filers,
                           RequestLog *log, const char *command, const std::string &base)
{
    std::string said = "\nNotified with " + std::string(command) + ":\n";
    std::vector<std::string> order;
    std::unordered_map<std::string, Notice> notices;
    // (filers was read before the results were logged: a result ends what
    // the log says of who filed it.)
    long unknown = 0;
    for (const Outcome &o : outcomes) {
        auto who = filers.find(request_key_of(o.name.data(), o.name.size(), o.vol.data(),
                                              o.vol.size()));
        if (who == filers.end() || who->second.empty()) {
            unknown++;
            continue;
        }
        std::string line = (o.reason.empty() ? "restored " : "failed ") + o.name + " " +
                           (o.vol.empty() ? std::string("-") : o.vol) +
                           (o.reason.empty() ? "" : " " + o.reason) + "\n";
        for (const Caller &c : who->second) {
            std::string key = caller_key(c);
            if (notices.find(key) == notices.end()) {
                order.push_back(key);
                notices[key].caller = c;
            }
            notices[key].lines += line;
        }
    }
    std::string input = base + ".NOTE";
    OsFileInfo info;
    std::string not_runnable;
    if (!os_stat(command, &info))
        not_runnable = std::string("cannot start: ") + strerror(errno);
    else if (!info.regular)
        not_runnable = "cannot start: not a regular file";
    else if (!os_may(command, OS_MAY_ENTER))
        not_runnable = "cannot start: not executable";
    char shown[4 * CALLER_NAME_SIZE + 1];
    for (const std::string &key : order) {
        const Notice &n = notices[key];
        escape_text(shown, sizeof shown, n.caller.name, strlen(n.caller.name));
        std::string user = n.caller.user >= 0 ? std::to_string(n.caller.user) : "";
        std::string what = not_runnable;  // said for each caller all the same
        if (what.empty() && os_exists(input.c_str()) && !os_remove(input.c_str()))
            what = std::string("cannot remove ") + input + ": " + strerror(errno);
        if (what.empty() && !write_new_file(input.c_str(), n.lines.data(), n.lines.size()))
            what = std::string("cannot write ") + input + ": " + strerror(errno);
        if (what.empty()) {
            const char *argv[] = {command, n.caller.name, user.c_str(), nullptr};
            const char *env[] = {nullptr};
            long long until = os_now_ms() + NOTIFY_LIMIT_MS;
            OsRunResult ran;
            if (!os_run_program(argv, ".", env, input.c_str(), (base + ".LOG").c_str(), -1, &ran,
                                notify_in_time, &until))
                what = std::string("cannot start: ") + strerror(errno);
            else if (ran.watched)
                what = "ended after 60 s";
            else if (ran.stopped)
                what = "ended by a stop signal";
            else
                what = "exit " + std::to_string(ran.status);
            if (ran.stopped)
                os_clear_stop();  // the next caller is told still
            (void)os_remove(input.c_str());  // only his; a leftover is replaced next time
        }
        said += "  " + std::string(shown) + (user.empty() ? "" : " (user " + user + ")") + ": " +
                what + "\n";
        std::string note = std::string("notify: ") + shown + ": " + what;
        (void)log_event(log, LOG_NOTE, note.c_str(), "");
    }
    if (order.empty())
        said += "  nobody\n";
    if (unknown > 0)
        said += "  " + std::to_string(unknown) +
                (unknown == 1 ? " request has" : " requests have") +
                " no filer the log names: nobody was told of " +
                (unknown == 1 ? "it" : "them") + "\n";
    return said;
}

// Appends text to the file at host, durably. False when it cannot.
bool append_text_file(const std::string &host, const std::string &text)
{
    bool readable;
    int fd = os_open_append(host.c_str(), false, &readable);
    if (fd < 0)
        return false;
    bool ok = os_append2(fd, "", 0, text.data(), text.size()) == static_cast<long>(text.size()) &&
              os_sync(fd);
    int why = errno;
    ok = os_close(fd) && ok;
    errno = why;
    return ok;
}

// Settles the run whose RUN.BAT stands on the drive: each request with a
// result of 0 restored, every other one put back into the batch file under
// the door's lock; the report printed and kept, the log told, and the run's
// files moved into DONE. Returns the exit status; *attention is set when
// the run held lines that were no requests or results it did not write.
int settle_run(const DoorConfig &cfg, const RunPaths &p, RequestLog *log, bool cut_short,
               size_t timed_out, const std::string &started, const char *notify,
               bool *attention)
{
    std::string run, results;
    if (!read_whole(p.run, &run))
        return fail_run("cannot read", p.run);
    if (!read_whole(p.results, &results) && errno != ENOENT)
        return fail_run("cannot read", p.results);
    long ignored;
    std::vector<Outcome> outcomes = read_outcomes(cfg, run, results, cut_short, timed_out, &ignored);
    std::vector<LeftOutLine> left;
    if (!read_left_out(cfg, p.org.c_str(), &left) && errno != ENOENT)
        return fail_run("cannot read", p.org);
    std::unordered_map<std::string, std::string> filers;
    bool named = log->path != nullptr && read_filer_names(cfg, log->path, &filers);
    std::unordered_map<std::string, std::vector<Caller>> callers;
    bool callers_known = notify != nullptr && log->path != nullptr &&
                         (read_request_callers(cfg, log->path, &callers) || errno == ENOENT);
    if (log->path != nullptr && !named && errno != ENOENT)
        fprintf(stderr, "voltriev-run: cannot read the request log %s: %s\n", log->path,
                strerror(errno));
    char utc[OS_STAMP_SIZE];
    if (!os_utc_stamp(utc))
        copy_literal(utc, sizeof utc, "0000-00-00T00:00:00Z");
    std::string times = run_times(started, utc);
    std::string report =
        make_report(outcomes, utc, cut_short, named ? &filers : nullptr, left, ignored, times);
    fputs(report.c_str(), stdout);

    // Back into the queue first: until RUN.BAT is moved away, settling
    // again puts nothing out of reach (a request put back twice is one
    // request to the next take).
    long failed = 0;
    for (const Outcome &o : outcomes) {
        if (o.reason.empty())
            continue;
        failed++;
        std::string line = o.line + "\r\n";
        if (append_batch_line(&cfg, line.data(), line.size()) != APPEND_FILED) {
            int why = errno;
            fprintf(stderr, "voltriev-run: cannot put a failed request back into %s: %s\n",
                    cfg.BATCH, strerror(why));
            fprintf(stderr, "voltriev-run: the run stays in %s; the next run settles it\n",
                    p.run.c_str());
            return RUN_NOT_MADE;
        }
    }
    std::string stamp = file_stamp(utc);
    std::string sep = OS_DOS_PATHS ? "\\" : "/";
    std::string base = p.done + sep + "RUN-" + stamp;
    if (!os_make_dir(p.done.c_str()))
        return fail_run("cannot make", p.done);
    for (int n = 2; os_exists((base + ".BAT").c_str()); n++)
        base = p.done + sep + "RUN-" + stamp + "-" + std::to_string(n);
    if (log->path != nullptr) {
        // Each result names its run, by its token, so that settling the
        // same run again never logs it twice.
        std::string token = token_of(run);
        std::string run_name = "run " + (token.empty() ? std::string("unmarked")
                                                       : token.substr(0, RUN_NAME_DIGITS));
        std::vector<ResultEvent> events, unwritten;
        for (const Outcome &o : outcomes)
            events.push_back(ResultEvent{o.reason.empty() ? LOG_RESTORED : LOG_RESTORE_FAILED,
                                         o.reason.empty() ? run_name
                                                          : o.reason + "; " + run_name,
                                         o.line});
        log_results(log, events, &unwritten);
        if (!unwritten.empty()) {
            if (!write_new_text(base + ".EVT", events_text(unwritten)))
                return fail_run("cannot keep the results the log did not take in", base + ".EVT");
            fprintf(stderr, "voltriev-run: the request log %s did not take %zu %s: %s kept "
                            "in %s.EVT, and the next run logs %s\n",
                    log->path, unwritten.size(), unwritten.size() == 1 ? "result" : "results",
                    unwritten.size() == 1 ? "it is" : "they are", base.c_str(),
                    unwritten.size() == 1 ? "it" : "them");
        }
        std::string counts = std::to_string(outcomes.size() - static_cast<size_t>(failed)) +
                             " restored, " + std::to_string(failed) + " failed; " + times;
        (void)log_event(log, LOG_END, counts.c_str(), "");
        if (log->failed_errno != 0)
            fprintf(stderr, "voltriev-run: cannot write the request log %s: %s\n", log->path,
                    strerror(log->failed_errno));
    }
    if (!write_new_text(base + ".TXT", report))
        return fail_run("cannot write", base + ".TXT");
    // RUN.BAT goes last: while it stands, the run is not settled.
    const std::pair<const std::string *, const char *> moves[] = {
        {&p.org, ".ORG"}, {&p.results, ".RES"}, {&p.output, ".LOG"}, {&p.run, ".BAT"}};
    for (const auto &[from, ext] : moves) {
        if (!os_exists(from->c_str()))
            continue;
        if (!os_rename_new(from->c_str(), (base + ext).c_str()) ||
            !os_sync_parent((base + ext).c_str()))
            return fail_run("cannot move into DONE:", *from);
    }
    printf("Kept in %s.*\n", base.c_str());
    if (notify != nullptr && log->path != nullptr) {
        fflush(stdout);  // before the command writes anything
        std::string said =
            callers_known ? notify_callers(outcomes, callers, log, notify, base)
                          : "\nNotified with " + std::string(notify) +
                                ":\n  nobody: the request log cannot be read\n";
        fputs(said.c_str(), stdout);
        if (!append_text_file(base + ".TXT", said))
            fprintf(stderr, "voltriev-run: cannot add the notices to %s.TXT: %s\n", base.c_str(),
                    strerror(errno));
    }
    *attention = !left.empty() || ignored > 0;
    return failed > 0 || *attention ? RUN_SOME_FAILED : RUN_ALL_RESTORED;
}

// The start mark of each request (runmark.asm, assembled): appends "MARK"
// and its command tail to C:\RUN.RES and exits with errorlevel 1.
const unsigned char RUNMARK_COM[] = {
    0xfc, 0xbf, 0x55, 0x01, 0xbe, 0x81, 0x00, 0x30, 0xed, 0x8a, 0x0e, 0x80, 0x00, 0xf3, 0xa4,
    0xb8, 0x0d, 0x0a, 0xab, 0xba, 0x46, 0x01, 0xb8, 0x01, 0x3d, 0xcd, 0x21, 0x73, 0x08, 0xb4,
    0x3c, 0x31, 0xc9, 0xcd, 0x21, 0x72, 0x1c, 0x89, 0xc3, 0xb8, 0x02, 0x42, 0x31, 0xc9, 0x31,
    0xd2, 0xcd, 0x21, 0xb4, 0x40, 0x89, 0xf9, 0x81, 0xe9, 0x51, 0x01, 0xba, 0x51, 0x01, 0xcd,
    0x21, 0xb4, 0x3e, 0xcd, 0x21, 0xb8, 0x01, 0x4c, 0xcd, 0x21, 0x43, 0x3a, 0x5c, 0x52, 0x55,
    0x4e, 0x2e, 0x52, 0x45, 0x53, 0x00, 0x4d, 0x41, 0x52, 0x4b};

// Its DOS name, called in RUN.BAT from C:\.
constexpr char RUNMARK_NAME[] = "RUNMARK";

// Puts RUNMARK.COM into the drive folder afresh, so that what RUN.BAT
// calls is the run's own. False, with errno set, when it cannot.
bool put_runmark(const RunPaths &p)
{
    std::string sep = OS_DOS_PATHS ? "\\" : "/";
    std::string host = p.drive + sep + RUNMARK_NAME + ".COM";
    std::string fresh = host + ".new";
    if (os_exists(fresh.c_str()) && !os_remove(fresh.c_str()))
        return false;
    return write_new_file(fresh.c_str(), reinterpret_cast<const char *>(RUNMARK_COM),
                          sizeof RUNMARK_COM) &&
           os_replace(fresh.c_str(), host.c_str()) && os_sync_parent(host.c_str());
}

// A TAPE.COM, TAPE.EXE or TAPE.BAT in C:\ itself, which DOS finds before
// the tape folder on PATH: its host path, or empty.
std::string shadowing_tape(const RunPaths &p)
{
    for (const char *name : {"TAPE.COM", "TAPE.EXE", "TAPE.BAT"}) {
        std::string dos = p.drive + "\\" + name;
        char host[HOST_PATH_SIZE];
        if (resolve_dos_path(dos.c_str(), host, sizeof host) && os_exists(host))
            return host;
    }
    return "";
}

// What the run watches while the runner runs: the result file as it grows,
// for a progress line per request, and the time limit of each.
struct RunWatch {
    const RunPaths *p;
    std::vector<Outcome> reqs;  // of RUN.BAT, as results come in
    std::string token;
    std::string text;           // the result file read so far
    size_t at = 0;              // what of text is taken
    long ignored = 0;
    std::vector<long long> marked_ms;  // when each request's start mark was seen
    size_t shown = 0;           // requests whose progress line is printed
    long long timeout_ms = 0;   // 0: no limit
    size_t timed_out = 0;       // the request (from 1) that ran too long, or 0
    long long start_ms = 0;
    bool status_line = false;   // rewritten in place on a terminal
    bool status_shown = false;
};

// Clears the status line, so that a progress line can stand there.
void clear_status(RunWatch *w)
{
    if (!w->status_shown)
        return;
    printf("\r%-79s\r", "");
    w->status_shown = false;
}

// Prints the progress line of request i, judged as far as is known.
void show_progress(RunWatch *w, size_t i, const std::string &reason)
{
    char shown[4 * FILENAME_SIZE + 1];
    const Outcome &o = w->reqs[i];
    escape_text(shown, sizeof shown, o.name.data(), o.name.size());
    clear_status(w);
    std::string vol = o.vol.empty() ? "no volume" : "volume " + o.vol;
    std::string said = reason.empty() ? "restored" : "failed (" + reason + ")";
    printf("[%zu/%zu] %s: %s %s\n", i + 1, w->reqs.size(), vol.c_str(), shown, said.c_str());
}

// Reads what the result file gained, prints the progress of each request
// whose result is known (restored, or followed by the next one's start),
// and on a terminal the status line. With final, the runner has ended
// (cut_short telling how): every request left is shown. False when the
// running request has passed its time limit.
bool follow_run(RunWatch *w, bool final, bool cut_short)
{
    char buf[65536];
    int fd = os_open_read(w->p->results.c_str(), false);
    if (fd >= 0) {
        for (;;) {
            long got = os_pread(fd, buf, sizeof buf, static_cast<long long>(w->text.size()));
            if (got <= 0)
                break;  // read again at the next look
            w->text.append(buf, static_cast<size_t>(got));
        }
        (void)os_close(fd);  // only read from
    }
    for (size_t i : take_results(w->text, &w->at, w->token, final, &w->reqs, &w->ignored))
        w->marked_ms[i] = os_now_ms();
    while (w->shown < w->reqs.size()) {
        size_t i = w->shown;
        bool next = i + 1 < w->reqs.size() && w->reqs[i + 1].marked;
        bool known = (w->reqs[i].marked && w->reqs[i].zero) || next || final;
        if (!known)
            break;
        show_progress(w, i, reason_of(w->reqs, i, cut_short, w->timed_out));
        w->shown++;
    }
    bool in_time = true;
    size_t running = w->shown;
    if (!final && running < w->reqs.size() && w->reqs[running].marked && w->timeout_ms > 0 &&
        os_now_ms() - w->marked_ms[running] > w->timeout_ms) {
        w->timed_out = running + 1;
        in_time = false;
    }
    if (w->status_line && !final && running < w->reqs.size()) {
        const Outcome &o = w->reqs[running];
        std::string vol = o.vol.empty() ? "no volume" : "volume " + o.vol;
        printf("\r%zu of %zu done, %s running, %lld s so far ", running, w->reqs.size(),
               vol.c_str(), (os_now_ms() - w->start_ms) / 1000);
        w->status_shown = true;
    }
    if (final)
        clear_status(w);
    fflush(stdout);
    return in_time;
}

bool watch_run(void *ctx)
{
    return follow_run(static_cast<RunWatch *>(ctx), false, false);
}

// Runs RUN.BAT on the drive, the tape folder on the DOS PATH, the lock
// held by the runner too, watched by w. False when the runner could not be
// started.
bool run_batch(const RunPaths &p, const char *tape, const std::string &tape_host, int lock,
               RunWatch *w, OsRunResult *result)
{

    std::string mount = "mount c \"" + p.drive + "\"";
    std::string path = std::string("SET PATH=Z:\\;") + tape;
    const char *dosbox[] = {"dosbox", "-c", mount.c_str(), "-c", "c:", "-c", path.c_str(),
                            "-c", "call RUN.BAT", "-c", "exit", nullptr};
    const char *cmd[] = {"cmd.exe", "/c", "call", "RUN.BAT", nullptr};
    std::string win_path;
    if (OS_DOS_PATHS)
        win_path = "PATH=" + tape_host.substr(0, tape_host.find_last_of("\\/")) + ";" +
                   (getenv("PATH") != nullptr ? getenv("PATH") : "");
    const char *screenless[] = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", nullptr};
    const char *windows[] = {win_path.c_str(), nullptr};
    return os_run_program(OS_DOS_PATHS ? cmd : dosbox, p.drive.c_str(),
                          OS_DOS_PATHS ? windows : screenless, nullptr, p.output.c_str(), lock,
                          result, watch_run, w);
}

// True when the DOS folder tape can stand in a DOSBox command as it is,
// and in a PATH.
bool plain_dos_folder(const char *tape)
{
    return dos_shell_meaning(tape) == nullptr && strchr(tape, ';') == nullptr;
}

// True when the host paths a and b name one file, or would.
bool same_host_file(const std::string &a, const std::string &b)
{
    OsFileInfo x, y;
    if (os_stat(a.c_str(), &x) && os_stat(b.c_str(), &y))
        return x.dev == y.dev && x.ino == y.ino;
    return a == b;
}

// What in the settings reaches the run's own files, as DOS reads them in
// the run and as the host does (drive C: is the drive folder): described,
// or empty.
std::string setting_conflict(const DoorConfig &cfg, const RunPaths &p, const char *tape)
{
    std::string why = run_setting_conflict(&cfg, tape);
    if (!why.empty())
        return why;
    char batch[HOST_PATH_SIZE], host[HOST_PATH_SIZE];
    if (!resolve_dos_path(cfg.BATCH, batch, sizeof batch))
        return "";
    std::string batch_folder = std::string(batch).substr(0, std::string(batch).find_last_of("\\/"));
    auto on_drive = [&](const char *dos, std::string *out) {
        std::string run = resolve_run_path(dos);
        if (run.compare(0, 3, "C:\\") != 0)
            return false;
        std::string path = p.drive + "\\" + run.substr(3);
        if (!resolve_dos_path(path.c_str(), host, sizeof host))
            return false;
        *out = host;
        while (out->size() > 1 && (out->back() == '/' || out->back() == '\\'))
            out->pop_back();
        return true;
    };
    std::string to;
    if (strchr(cfg.REDIRECT, 'Y') != nullptr && on_drive(cfg.REDIRFILE, &to) &&
        same_host_file(to, batch))
        return std::string("REDIRFILE names the batch file ") + batch +
               " (as the drive folder holds it): each restore line would write over it";
    if (on_drive(cfg.OUTPATH, &to) && same_host_file(to, batch_folder))
        return "OUTPATH names the batch file's folder " + batch_folder +
               " (as the drive folder holds it): restored files would land beside it";
    return "";
}

// Tells the sysop on stderr that the run cannot start, and the log too
// (as a note): what, the path it concerns, and why.
int cannot_start(RequestLog *log, const std::string &what, const std::string &path,
                 const std::string &why)
{
    fprintf(stderr, "voltriev-run: %s: %s: %s: nothing was taken\n", what.c_str(), path.c_str(),
            why.c_str());
    if (log->path != nullptr) {
        std::string said = "restore run: " + what + ": " + path + ": " + why;
        (void)log_event(log, LOG_NOTE, said.c_str(), "");
    }
    return RUN_NOT_MADE;
}

// What a run writes into RUN.LCK once it holds the lock: its process id
// and when it started, "PID TIME" and LF.
struct LockNote {
    long pid = -1;
    std::string started;  // the log's UTC form, or empty when unknown
};

// Reads the note of the run that holds (or last held) the lock fd.
LockNote read_lock_note(int fd)
{
    char text[64];
    LockNote n;
    long got = os_pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return n;
    text[got] = '\0';
    char stamp[OS_STAMP_SIZE] = "";
    if (sscanf(text, "%ld %20s", &n.pid, stamp) < 1)
        n.pid = -1;
    n.started = stamp;
    return n;
}

// Writes this run's note into the lock fd. A note that cannot be written
// only makes a turned-away run say less.
void write_lock_note(int fd, const char *started)
{
    char text[64];
    int len = snprintf(text, sizeof text, "%ld %s\n", os_process_id(), started);
    if (len <= 0 || !os_truncate(fd, 0) ||
        os_append2(fd, "", 0, text, static_cast<size_t>(len)) != len)
        fprintf(stderr, "voltriev-run: cannot note this run in its lock: %s\n", strerror(errno));
}

int restore(const DoorConfig &cfg, const RunArgs &a)
{
    RunPaths p = run_paths(a.drive);
    RequestLog log = {a.log, {"", -1, -1, false}, -1, 0, false, false};
    OsFileInfo info;
    if (!os_stat(p.drive.c_str(), &info) || !info.directory) {
        if (errno == 0)
            errno = ENOTDIR;
        return fail_run("cannot use the drive folder", p.drive);
    }
    if (!a.plan) {
        printf("Restore run of the batch file %s (%s) on %s\n", cfg.BATCH,
               batch_host_shown(cfg).c_str(), p.drive.c_str());
    }
    if (!batch_folder_found(cfg, "voltriev-run"))
        return RUN_NOT_MADE;
    std::string tape;
    if (!plain_dos_folder(a.tape) || !find_tape_utility(p, a.tape, &tape)) {
        fprintf(stderr, "voltriev-run: the tape folder %s is not a plain folder on C:\n", a.tape);
        return RUN_NOT_MADE;
    }
    std::string conflict = setting_conflict(cfg, p, a.tape);
    std::string shadow = shadowing_tape(p);
    if (conflict.empty() && !shadow.empty())
        conflict = "a tape utility stands in C:\\ itself (" + shadow +
                   "), where DOS finds it before the tape folder";
    if (!conflict.empty() && !a.plan) {
        fprintf(stderr, "voltriev-run: %s: nothing was taken\n", conflict.c_str());
        return RUN_NOT_MADE;
    }
    if (a.plan) {
        printf("Plan of the next restore run (nothing is taken or run):\n");
        if (!conflict.empty())
            printf("! %s: no run is made.\n", conflict.c_str());
        if (tape.empty())
            printf("! No tape utility (TAPE.COM or TAPE.EXE) in %s: nothing would be restored.\n",
                   a.tape);
        if (!on_path(runner_name()))
            printf("! %s is not on PATH: no run can start.\n", runner_name());
        if (os_exists(p.run.c_str()))
            printf("! The last run was cut short: its RUN.BAT is settled first.\n");
        printf("\n");
        (void)show_pending(cfg, a.log);
        return RUN_ALL_RESTORED;
    }
    if (tape.empty())
        return cannot_start(&log, "no tape utility (TAPE.COM or TAPE.EXE) in " +
                                      std::string(a.tape), p.drive, "not found");
    if (!on_path(runner_name()))
        return cannot_start(&log, std::string(runner_name()) + " is not on PATH",
                            getenv("PATH") != nullptr ? getenv("PATH") : "", "not found");
    bool readable;
    int lock = os_open_append(p.lock.c_str(), false, &readable);
    if (lock < 0 && errno == ENOENT)
        lock = os_open_append(p.lock.c_str(), true, &readable);
    if (lock < 0)
        return fail_run("cannot open the run lock", p.lock);
    if (!os_try_lock(lock)) {
        int why = errno;
        (void)os_close(lock);  // never locked
        if (why != EWOULDBLOCK) {
            errno = why;
            return fail_run("cannot lock", p.lock);
        }
        // Opened anew to read the holder's note: the lock stays the holder's.
        int peek = os_open_read(p.lock.c_str(), false);
        LockNote holder = peek >= 0 ? read_lock_note(peek) : LockNote{};
        if (peek >= 0)
            (void)os_close(peek);  // only read from
        std::string who = holder.pid > 0 ? "process " + std::to_string(holder.pid) +
                                               ", started " +
                                               (holder.started.empty() ? "at an unknown time"
                                                                       : holder.started)
                                         : "by an unknown process";
        if (holder.pid > 0 && !os_process_alive(holder.pid))
            fprintf(stderr, "voltriev-run: the restore run of %s is gone, but its %s still "
                            "holds the lock %s: nothing was done\n",
                    who.c_str(), runner_name(), p.lock.c_str());
        else
            fprintf(stderr, "voltriev-run: another restore run (%s) is still going: nothing "
                            "was done\n", who.c_str());
        return RUN_NOT_MADE;
    }
    // Held from here to every way out: the lock drops when it closes.
    LockHold held{lock};
    // The note of a killed run tells when it started; this run's replaces it.
    LockNote last = readable ? read_lock_note(lock) : LockNote{};
    char started[OS_STAMP_SIZE];
    if (!os_utc_stamp(started))
        copy_literal(started, sizeof started, "0000-00-00T00:00:00Z");
    write_lock_note(lock, started);
    int status = RUN_ALL_RESTORED;
    bool attention = false;  // of the settled run: what it held is named still
    if (log.path != nullptr && !log_kept_events(p, &log))
        fprintf(stderr, "voltriev-run: the request log %s still cannot take the results "
                        "kept in %s: %s\n", log.path, p.done.c_str(),
                strerror(log.failed_errno != 0 ? log.failed_errno : errno));
    // A run that was killed left its RUN.BAT: settle it before anything new.
    if (os_exists(p.run.c_str())) {
        printf("The last run was cut short; settling it first.\n");
        status = settle_run(cfg, p, &log, true, 0, last.started, a.notify, &attention);
        if (status == RUN_NOT_MADE)
            return status;
        printf("\n");
    }
    // Left by a run killed after its RUN.BAT was moved away.
    for (const std::string *left : {&p.results, &p.output}) {
        if (os_exists(left->c_str()) && !os_remove(left->c_str()))
            return fail_run("cannot remove", *left);
    }
    std::string token;
    if (!new_token(&token)) {
        fprintf(stderr, "voltriev-run: no random bytes for the run's token: %s: nothing was "
                        "taken\n", strerror(errno));
        return RUN_NOT_MADE;
    }
    if (!OS_DOS_PATHS && !put_runmark(p)) {
        int why = errno;
        return cannot_start(&log, "cannot put the start mark in place", p.drive, strerror(why));
    }
    std::string run_dos = p.drive + (OS_DOS_PATHS ? "\\" : "/") + "RUN.BAT";
    int taken = take_for_run(cfg, run_dos.c_str(), OS_DOS_PATHS ? "%~dp0RUN.RES" : "C:\\RUN.RES",
                             token.c_str(), OS_DOS_PATHS ? nullptr : RUNMARK_NAME);
    if (taken == QUEUE_FAILED || !os_exists(p.run.c_str())) {
        if (taken == QUEUE_FAILED)
            return RUN_NOT_MADE;
        return taken == QUEUE_ATTENTION ? RUN_SOME_FAILED : status;
    }
    printf("\n");
    fflush(stdout);  // before the runner writes anything
    if (log.path != nullptr)
        (void)log_event(&log, LOG_START, "restore run", "");
    RunWatch w;
    std::string run_text;
    if (!read_whole(p.run, &run_text))
        run_text.clear();  // nothing to watch; the settling reads it again
    w.p = &p;
    w.reqs = run_requests(cfg, run_text);
    w.token = token_of(run_text);
    w.marked_ms.assign(w.reqs.size(), 0);
    w.timeout_ms = a.timeout_s * 1000LL;
    w.start_ms = os_now_ms();
    w.status_line = os_is_char_device(1);
    OsRunResult ran;
    if (!run_batch(p, a.tape, tape, lock, &w, &ran)) {
        std::string why = strerror(errno);
        fprintf(stderr, "voltriev-run: cannot start %s: %s\n", runner_name(), why.c_str());
        if (log.path != nullptr)
            (void)log_event(&log, LOG_NOTE,
                            ("restore run: cannot start " + std::string(runner_name()) + ": " +
                             p.drive + ": " + why).c_str(), "");
        ran.stopped = ran.watched = false;
    }
    bool cut_short = ran.stopped || ran.watched;
    (void)follow_run(&w, true, cut_short);
    if (ran.watched)
        fprintf(stderr, "voltriev-run: request %zu ran longer than %ld s: %s was ended, and "
                        "the rest goes back into the queue\n",
                w.timed_out, a.timeout_s, runner_name());
    if (ran.stopped) {
        fprintf(stderr, "voltriev-run: stopped by a signal: %s was ended\n", runner_name());
        os_clear_stop();  // the run is settled still; another signal stops that
    }
    // What a cut-short run left without a result ran again just now: this
    // run's outcome is the one to report.
    bool held_others = false;
    int settled =
        settle_run(cfg, p, &log, cut_short, w.timed_out, started, a.notify, &held_others);
    return settled == RUN_ALL_RESTORED && attention ? RUN_SOME_FAILED : settled;
}

}  // namespace

int run_restore(int argc, char **argv)
{
    RunArgs a;
    if (!os_start_process())
        return RUN_NOT_MADE;
    char why[160];
    if (!parse_run_args(argc, argv, &a, why, sizeof why)) {
        fprintf(stderr, "voltriev-run: %s\n%s", why, USAGE);
        return RUN_NOT_MADE;
    }
    if (a.help || a.version)
        return put_help_or_version("voltriev-run", a.help, USAGE, OPTIONS_HELP) ? RUN_ALL_RESTORED
                                                                               : RUN_NOT_MADE;
    DoorConfig cfg;
    if (!read_config(a.config, &cfg))
        return fail_run("cannot read", a.config);
    int status = restore(cfg, a);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "voltriev-run: cannot write the report: %s\n", strerror(errno));
        return RUN_NOT_MADE;
    }
    return status;
}
