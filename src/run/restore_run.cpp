// SPDX-License-Identifier: BSD-2-Clause
// voltriev-run. In this file:
//   - the run lock, and the note in it of the run that holds it;
//   - what in the settings or on the drive forbids a run;
//   - the plan, and the run itself: the last run settled, the queue taken,
//     RUN.BAT run and watched, the run settled.
#include "restore_run.h"

#include "../base/config.h"
#include "../base/hostpath.h"
#include "../base/restore_line.h"
#include "../base/text.h"
#include "../batch/queue_list.h"
#include "../batch/run_file.h"
#include "../batch/run_paths.h"
#include "../batch/take.h"
#include "../log/request_log.h"
#include "../platform/platform.h"
#include "dosbox.h"
#include "drive.h"
#include "outcome.h"
#include "run_args.h"
#include "settle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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
    size_t slash = std::string(batch).find_last_of("\\/");
    std::string batch_folder = slash == std::string::npos ? "."
                               : slash == 0               ? std::string(batch, 1)
                                                          : std::string(batch, slash);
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
    // The batch file's folder, as the host has it, must be none of the
    // run's: the drive folder, the tape folder or DONE.
    std::string tape_folder;
    std::string own[][2] = {{p.drive, "the drive folder"},
                            {on_drive(tape, &tape_folder) ? tape_folder : "", "the tape folder"},
                            {p.done, "the folder of the finished runs"}};
    for (const auto &[folder, what] : own) {
        if (!folder.empty() && same_host_file(folder, batch_folder))
            return "the batch file " + std::string(batch) + " is in " + what + " " + folder +
                   ": whoever may write there could steer the run";
    }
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

// How long a run waits for the lock once it has ended what a killed run
// left holding it.
constexpr long long RUNNER_END_WAIT_MS = 5000;

// Writes this run's note into the lock fd. A note that cannot be written
// only makes a turned-away run say less.
std::string lock_note_of(const char *started)
{
    return std::to_string(os_process_id()) + " " + started;
}

void write_lock_note(int fd, const char *started)
{
    if (!write_run_note(fd, lock_note_of(started), -1))
        fprintf(stderr, "voltriev-run: cannot note this run in its lock: %s\n", strerror(errno));
}

// What keeps the restored files from landing in OUTPATH on the drive at
// p, or empty when nothing does.
std::string outpath_missing(const DoorConfig &cfg, const RunPaths &p)
{
    std::string out = resolve_run_path(cfg.OUTPATH);
    if (out.compare(0, 2, "C:") != 0)
        return "OUTPATH " + out + " is not on drive C:, the run's only drive";
    char host[HOST_PATH_SIZE];
    OsFileInfo info;
    std::string dos = p.drive + out.substr(2);
    bool resolved = resolve_dos_path(dos.c_str(), host, sizeof host);
    if (resolved && os_stat(host, &info) && info.directory)
        return "";
    return "OUTPATH " + out + " is no folder on the drive (" + (resolved ? host : dos) + ")";
}

// Prints the plan of the next run: what stands in its way, then the queue.
// Exits as the run would: RUN_NOT_MADE where it would take nothing (a
// setting that reaches its own files, no tape utility, no runner),
// RUN_SOME_FAILED where it would run but something needs the sysop (OUTPATH
// missing on the drive), RUN_ALL_RESTORED otherwise.
int show_plan(const DoorConfig &cfg, const RunArgs &a, const RunPaths &p,
              const std::string &conflict, const std::string &tape)
{
    printf("Plan of the next restore run (nothing is taken or run):\n");
    bool stops = !conflict.empty() || tape.empty() || !on_path(runner_name());
    if (!conflict.empty())
        printf("! %s: no run is made.\n", conflict.c_str());
    if (tape.empty())
        printf("! No tape utility (TAPE.COM or TAPE.EXE) in %s: nothing would be restored.\n",
               a.tape);
    if (!on_path(runner_name()))
        printf("! %s is not on PATH: no run can start.\n", runner_name());
    std::string out = outpath_missing(cfg, p);
    if (!out.empty())
        printf("! %s: the tape utility would have nowhere to restore to.\n", out.c_str());
    if (os_exists(p.run.c_str()))
        printf("! The last run was cut short: its RUN.BAT is settled first.\n");
    printf("\n");
    (void)show_pending(cfg, a.log);
    return stops ? RUN_NOT_MADE : !out.empty() ? RUN_SOME_FAILED : RUN_ALL_RESTORED;
}

// Why a tape utility in C:\ itself forbids or voids the run, or empty when none is
// there.
std::string shadow_note(const RunPaths &p)
{
    std::string shadow = shadowing_tape(p);
    return shadow.empty() ? "" : "a tape utility stands in C:\\ itself (" + shadow +
                                     "), where DOS finds it before the tape folder";
}

// What must hold before anything is taken: the drive folder, the batch
// file's folder, the tape folder and utility, settings that keep off the
// run's own files. With --plan, the plan instead. Returns -1 when the run
// may go on (the tape utility's host path in *tape), else the exit status.
int check_run(const DoorConfig &cfg, const RunArgs &a, const RunPaths &p, RequestLog *log,
              std::string *tape)
{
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
    if (!plain_dos_folder(a.tape) || !find_tape_utility(p, a.tape, tape)) {
        fprintf(stderr, "voltriev-run: the tape folder %s is not a plain folder on C:\n", a.tape);
        return RUN_NOT_MADE;
    }
    std::string conflict = setting_conflict(cfg, p, a.tape);
    if (conflict.empty())
        conflict = shadow_note(p);
    if (a.plan)
        return show_plan(cfg, a, p, conflict, *tape);
    if (!conflict.empty()) {
        fprintf(stderr, "voltriev-run: %s: nothing was taken\n", conflict.c_str());
        return RUN_NOT_MADE;
    }
    if (tape->empty())
        return cannot_start(log, "no tape utility (TAPE.COM or TAPE.EXE) in " +
                                     std::string(a.tape), p.drive, "not found");
    if (!on_path(runner_name()))
        return cannot_start(log, std::string(runner_name()) + " is not on PATH",
                            getenv("PATH") != nullptr ? getenv("PATH") : "", "not found");
    return -1;
}

// Tells the sysop who holds the run lock at p, which this run could not
// have.
void say_lock_held(const RunPaths &p)
{
    // Opened anew to read the holder's note: the lock stays the holder's.
    int peek = os_open_read(p.lock.c_str(), false);
    LockNote holder = peek >= 0 ? read_lock_note(peek) : LockNote{};
    if (peek >= 0)
        (void)os_close(peek);  // only read from
    std::string who = holder.pid > 0 ? "process " + std::to_string(holder.pid) + ", started " +
                                           (holder.started.empty() ? "at an unknown time"
                                                                   : holder.started)
                                     : "by an unknown process";
    if (holder.pid > 0 && !os_process_alive(holder.pid))
        fprintf(stderr, "voltriev-run: the restore run of %s is gone, but its %s still holds the "
                        "lock %s: nothing was done\n",
                who.c_str(), runner_name(), p.lock.c_str());
    else
        fprintf(stderr, "voltriev-run: another restore run (%s) is still going: nothing was "
                        "done\n", who.c_str());
}

// When the run that holds the lock at p is gone and its note names its
// runner's process group, ends that group (what a killed run left
// holding the lock) and takes the lock fd, waiting a few seconds for it.
// True when it holds the lock then; otherwise errno is EWOULDBLOCK.
bool end_orphaned_runner(const RunPaths &p, int fd)
{
    LockNote holder = read_lock_note(fd);
    if (holder.pid <= 0 || holder.group <= 0 || os_process_alive(holder.pid)) {
        errno = EWOULDBLOCK;
        return false;
    }
    if (!os_end_group(holder.group)) {
        errno = EWOULDBLOCK;
        return false;
    }
    fprintf(stderr, "voltriev-run: the restore run of process %ld is gone, but its %s (process "
                    "group %ld) still held the lock %s: it was ended\n",
            holder.pid, runner_name(), holder.group, p.lock.c_str());
    if (os_lock(fd, os_now_ms() + RUNNER_END_WAIT_MS))
        return true;
    errno = EWOULDBLOCK;
    return false;
}

// Opens and takes the run lock at p without waiting: its descriptor, with
// *readable telling whether it can be read, or -1 with the exit status in
// *status (the sysop told why).
int take_run_lock(const RunPaths &p, bool *readable, int *status)
{
    *status = RUN_NOT_MADE;
    int lock = os_open_append(p.lock.c_str(), false, readable);
    if (lock < 0 && errno == ENOENT)
        lock = os_open_append(p.lock.c_str(), true, readable);
    if (lock < 0) {
        fail_run("cannot open the run lock", p.lock);
        return -1;
    }
    if (os_try_lock(lock) || (errno == EWOULDBLOCK && end_orphaned_runner(p, lock)))
        return lock;
    int why = errno;
    (void)os_close(lock);  // never locked
    if (why != EWOULDBLOCK) {
        errno = why;
        fail_run("cannot lock", p.lock);
    } else {
        say_lock_held(p);
    }
    return -1;
}

// Takes the queue into RUN.BAT and runs it, watched, then settles it.
// Returns the exit status; status is that of the settling before.
int take_and_run(const DoorConfig &cfg, const RunArgs &a, const RunPaths &p, RequestLog *log,
                 const std::string &tape, int lock, const char *started, int status)
{
    std::string token;
    if (!new_token(&token)) {
        fprintf(stderr, "voltriev-run: no random bytes for the run's token: %s: nothing was "
                        "taken\n", strerror(errno));
        return RUN_NOT_MADE;
    }
    if (!OS_DOS_PATHS && !put_runmark(p)) {
        int why = errno;
        return cannot_start(log, "cannot put the start mark in place", p.drive, strerror(why));
    }
    std::string run_dos = p.drive + (OS_DOS_PATHS ? "\\" : "/") + RUN_FILE_BAT;
    // The run's start, naming it as its results will, is logged by the
    // take under the batch file's lock.
    std::string detail = named_detail(RUN_START_DETAIL, run_label(token));
    // --timeout covers the wait for the batch file's lock too.
    long long until = a.timeout_s > 0 ? os_now_ms() + a.timeout_s * 1000LL : -1;
    int taken = take_for_run(cfg, run_dos.c_str(), OS_DOS_PATHS ? "%~dp0RUN.RES" : RUN_RESULTS_DOS,
                             token.c_str(), OS_DOS_PATHS ? nullptr : RUNMARK_NAME, log,
                             detail.c_str(), until);
    if (taken == QUEUE_FAILED || !os_exists(p.run.c_str())) {
        if (taken == QUEUE_FAILED)
            return RUN_NOT_MADE;
        return taken == QUEUE_ATTENTION ? RUN_SOME_FAILED : status;
    }
    printf("\n");
    fflush(stdout);  // before the runner writes anything
    // A tape utility put in C:\ itself since the first look would be what
    // DOS runs: looked for again just before DOSBox starts, and after.
    std::string voided = shadow_note(p);
    RunWatch w;
    std::string run_text;
    if (!read_whole(p.run, &run_text))
        run_text.clear();  // nothing to watch; the settling reads it again
    w.p = &p;
    w.reqs = run_requests(cfg, run_text);
    w.token = token_of(run_text);
    w.marked_ms.assign(w.reqs.size(), 0);
    w.timeout_ms = a.timeout_s * 1000LL;
    w.texts = a.texts;
    w.start_ms = os_now_ms();
    w.status_line = os_is_char_device(1);
    OsRunResult ran = {-1, -1, false, false};
    w.lock = lock;
    w.note = lock_note_of(started);
    w.ran = &ran;
    if (voided.empty() && !run_batch(p, a.tape, tape, lock, &w, &ran)) {
        std::string why = strerror(errno);
        fprintf(stderr, "voltriev-run: cannot start %s: %s\n", runner_name(), why.c_str());
        if (log->path != nullptr)
            (void)log_event(log, LOG_NOTE,
                            ("restore run: cannot start " + std::string(runner_name()) + ": " +
                             p.drive + ": " + why).c_str(), "");
        ran.stopped = ran.watched = false;
    }
    bool cut_short = ran.stopped || ran.watched;
    (void)follow_run(&w, true);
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
    if (voided.empty())
        voided = shadow_note(p);
    bool held_others = false;
    int settled =
        settle_run(cfg, p, log, cut_short, w.timed_out, started, a.notify, &held_others, voided,
                   a.texts);
    return voided.empty() || settled == RUN_NOT_MADE ? settled : RUN_SOME_FAILED;
}

int restore(const DoorConfig &cfg, const RunArgs &a)
{
    RunPaths p = run_paths(a.drive);
    RequestLog log = {a.log, NO_CALLER, -1, 0, false, false};
    std::string tape;
    int checked = check_run(cfg, a, p, &log, &tape);
    if (checked >= 0)
        return checked;
    bool readable;
    int status;
    int lock = take_run_lock(p, &readable, &status);
    if (lock < 0)
        return status;
    // Held from here to every way out: the lock drops when it closes.
    LockHold held{lock};
    // The note of a killed run tells when it started; this run's replaces it.
    LockNote last = readable ? read_lock_note(lock) : LockNote{};
    char started[OS_STAMP_SIZE];
    if (!os_utc_stamp(started))
        copy_literal(started, sizeof started, "0000-00-00T00:00:00Z");
    write_lock_note(lock, started);
    status = RUN_ALL_RESTORED;
    bool attention = false;  // of the settled run: what it held is named still
    if (log.path != nullptr && !log_kept_events(p, &log))
        fprintf(stderr, "voltriev-run: the request log %s still cannot take the results "
                        "kept in %s: %s\n", log.path, p.done.c_str(),
                strerror(log.failed_errno != 0 ? log.failed_errno : errno));
    // A run that was killed left its RUN.BAT: settle it before anything new.
    if (os_exists(p.run.c_str())) {
        printf("The last run was cut short; settling it first.\n");
        status = settle_run(cfg, p, &log, true, 0, last.started, a.notify, &attention, "",
                            a.texts);
        if (status == RUN_NOT_MADE)
            return status;
        printf("\n");
    }
    // Left by a run killed after its RUN.BAT was moved away.
    for (const std::string *left : {&p.results, &p.output, &p.settled}) {
        if (os_exists(left->c_str()) && !os_remove(left->c_str()))
            return fail_run("cannot remove", *left);
    }
    int settled = take_and_run(cfg, a, p, &log, tape, lock, started, status);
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
    ReasonTexts texts;
    std::string bad;
    if (a.reasons != nullptr && !read_reasons(a.reasons, &texts, &bad)) {
        fprintf(stderr, "voltriev-run: --reasons %s\n", bad.c_str());
        return RUN_NOT_MADE;
    }
    a.texts = &texts;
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
