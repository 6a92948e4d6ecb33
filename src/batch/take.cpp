// SPDX-License-Identifier: BSD-2-Clause
// The take of the batch file for a restore run. In this file:
//   - the run file, written a block at a time, with the run file's forms
//     around each request;
//   - the take itself: the batch file moved aside under its lock and the
//     run file put in place, each step leaving every request somewhere;
//   - the finishing of a take cut short;
//   - what the sysop is told of it.
#include "take.h"

#include "../base/hostpath.h"
#include "../base/text.h"
#include "../log/history.h"
#include "../platform/platform.h"
#include "batch_file.h"
#include "run_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The DOS path of the original's new name: RUNFILE with its extension
// replaced by .ORG.
std::string org_name(const char *runfile)
{
    std::string run = runfile;
    size_t sep = run.find_last_of("\\/:");
    size_t dot = run.rfind('.');
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep))
        run.resize(dot);
    return run + ".ORG";
}

// Bytes gathered before each write of a run file.
constexpr size_t WRITE_BLOCK = 1 << 20;

// A new file being written a block at a time.
struct NewFile {
    int fd = -1;
    std::string held;
    bool ok = true;
};

// Hands what is held to the file.
void drain(NewFile *f)
{
    size_t done = 0;
    while (f->ok && done < f->held.size()) {
        long put = os_append2(f->fd, "", 0, f->held.data() + done, f->held.size() - done);
        f->ok = put > 0;
        if (f->ok)
            done += static_cast<size_t>(put);
    }
    f->held.clear();
}

void put_bytes(NewFile *f, const char *p, size_t len)
{
    f->held.append(p, len);
    if (f->held.size() >= WRITE_BLOCK)
        drain(f);
}

// Writes the run file for q into the new file at host, durably: created
// (never through a link, never over an existing file), written, synced.
// Only with keep_others, the other lines come first, read back from fd;
// then the requests by volume, each once (or every line as it stands, with
// keep_order); a torn last line is never put in. A file that could not be
// written whole is removed again. Sets *kept to the requests put in.
// With results (a DOS path, or null), each request is followed by the
// lines that record its errorlevel there, by its number in the run.
bool write_run_file(const DoorConfig &cfg, int fd, const Queue &q, const QueueArgs &a,
                    const char *host, long *kept)
{
    bool keep_order = a.keep_order;
    bool readable;
    NewFile f;
    f.fd = os_open_append(host, true, &readable);
    if (f.fd < 0)
        return false;
    f.held.reserve(WRITE_BLOCK + RESTORE_LINE_SIZE);
    std::vector<uint32_t> order = run_order(q, keep_order);
    char line[RESTORE_LINE_SIZE];
    char name[FILENAME_SIZE];
    char vol[VOL_SIZE];
    std::string text;
    size_t next_other = 0;
    *kept = 0;
    auto put_others_before = [&](uint32_t number) {
        for (; f.ok && next_other < q.others.size() && q.others[next_other].number < number;
             next_other++) {
            const Other &o = q.others[next_other];
            if (is_torn_line(q, o.number) || !a.keep_others)
                continue;
            f.ok = other_text(fd, o, &text);
            put_bytes(&f, text.data(), text.size());
            put_bytes(&f, "\r\n", 2);
        }
    };
    if (!keep_order)
        put_others_before(UINT32_MAX);
    for (size_t k = 0; k < order.size(); k++) {
        // In volume order the requests and their names are far apart.
        if (k + LOOK_AHEAD < order.size())
            fetch_ahead(&q.requests[order[k + LOOK_AHEAD]]);
        if (k + LOOK_AHEAD / 2 < order.size())
            fetch_ahead(q.names.data() + q.requests[order[k + LOOK_AHEAD / 2]].name);
        const Request &r = q.requests[order[k]];
        if (keep_order)
            put_others_before(r.number);
        if (!keep_order && r.duplicate_of != 0)
            continue;
        (*kept)++;
        copy_text(name, sizeof name, q.names.data() + r.name, r.name_len);
        volume_text(r, vol, sizeof vol);
        size_t len = build_restore_line(&cfg, name, vol, line, sizeof line);
        if (a.results != nullptr)
            f.ok = put_mark_lines(&f.held, *kept, a.results, a.token, a.mark) && f.ok;
        put_bytes(&f, line, len);
        if (a.results != nullptr)
            f.ok = put_result_line(&f.held, *kept, a.results, a.token) && f.ok;
    }
    put_others_before(UINT32_MAX);
    // The mark after the last request: the run reached its end.
    if (a.results != nullptr)
        f.ok = put_mark_lines(&f.held, *kept + 1, a.results, a.token, a.mark) && f.ok;
    drain(&f);
    bool ok = f.ok && os_sync(f.fd);
    int why = errno;
    ok = os_close(f.fd) && ok;
    if (!ok) {
        (void)os_remove(host);  // never left half written; the error is why's
        errno = why;
    }
    return ok && os_sync_parent(host);
}

// Where a take puts its files, as host paths.
struct TakePaths {
    char run[HOST_PATH_SIZE];        // RUNFILE
    char org[HOST_PATH_SIZE];        // the batch file moved aside
    char fresh[HOST_PATH_SIZE + 8];  // RUNFILE being written by the take
    char redo[HOST_PATH_SIZE + 8];   // RUNFILE being written again from the original
    char batch[HOST_PATH_SIZE];
};

// Logs the start of the run the take is for, when it asks for that: under
// the batch file's lock, so that every filing logged before it went into
// the take, and every one after into the next. A log that cannot take it
// stops no run (the run names that at its end).
void log_start(const QueueArgs &a)
{
    int why = errno;
    if (a.start_log != nullptr && a.start_log->path != nullptr)
        (void)log_event(a.start_log, LOG_START, a.start_detail, "");
    errno = why;
}

// Gives the run file written under the name fresh its own name, so that a
// RUNFILE that exists is always whole.
bool name_run_file(const char *fresh, const char *run)
{
    if (!os_rename_new(fresh, run)) {
        int why = errno;
        (void)os_remove(fresh);  // never runnable under this name
        errno = why;
        return false;
    }
    return os_sync_parent(run);
}

// Puts each restore line of an earlier configuration in left back into
// the batch file: its caller was told it would be restored. False when one
// could not be put back (it stays in the original).
bool requeue_earlier(const DoorConfig &cfg, const std::vector<LeftOutLine> &left,
                     const char *tool)
{
    for (const LeftOutLine &l : left) {
        if (!l.earlier_config)
            continue;
        std::string line = l.text + "\r\n";
        if (append_batch_line(&cfg, line.data(), line.size(), nullptr, nullptr,
                              os_now_ms() + QUEUE_LOCK_WAIT_MS) != APPEND_FILED) {
            fail(tool, "cannot put a restore line of an earlier configuration back into",
                 cfg.BATCH);
            return false;
        }
    }
    return true;
}

// Whether a take needs the sysop's attention: without --keep-other-lines,
// labels and blank lines are no one's concern.
bool take_needs_attention(const QueueArgs &a, const Queue &q, const std::vector<LeftOutLine> &left)
{
    Counts c = count(q);
    if (a.keep_others)
        return needs_attention(q, c);
    return !left.empty() || c.no_volume > 0 || q.ctrl_z_inside != 0 || q.unterminated != 0;
}

// Tells what a take put into RUNFILE and the plan of the run.
void print_take(const DoorConfig &cfg, const QueueArgs &a, const Queue &q, const std::string &org,
                long kept, const std::vector<LeftOutLine> &left)
{
    Counts c = count(q);
    char host[HOST_PATH_SIZE];
    batch_host(cfg, host, sizeof host);
    printf("Took %s (%s): its %lld bytes are kept untouched in %s.\n", cfg.BATCH, host, q.size,
           org.c_str());
    printf("%s holds ", a.runfile);
    if (a.keep_others)
        printf("%ld other %s, then ", c.others - (q.torn ? 1 : 0),
               plural(c.others - (q.torn ? 1 : 0), "line", "lines"));
    printf("%ld %s", kept, plural(kept, "request", "requests"));
    if (!a.keep_order)
        printf(" (%ld %s left out)", c.duplicates,
               plural(c.duplicates, "duplicate", "duplicates"));
    if (q.blank > 0)
        printf("; %ld blank %s left out", q.blank, plural(q.blank, "line", "lines"));
    if (q.torn)
        printf("; line %ld, cut short, left out", q.unterminated);
    printf(".\nPlan:\n");
    std::vector<uint32_t> order = run_order(q, a.keep_order);
    char label[32];
    for (size_t i = 0; i < order.size();) {
        const Request &first = q.requests[order[i]];
        long n = 0;
        size_t k = i;
        for (; k < order.size() && volume_key(q.requests[order[k]]) == volume_key(first); k++)
            n += a.keep_order || q.requests[order[k]].duplicate_of == 0;
        volume_label(first, label, sizeof label);
        printf("  %s: %ld %s\n", label, n, plural(n, "file", "files"));
        i = k;
    }
    if (!a.keep_others) {
        for (const LeftOutLine &l : left)
            printf("%s\n", left_out_note(l).c_str());
    }
    print_summary(q, c);
}

// Finishes a take that was cut short after the batch file was moved aside
// (the original and the take's RUNFILE being written stand, RUNFILE does
// not): a batch file that is still a second name of the original loses
// that name, and RUNFILE is written again from the original, which doors
// may have filed into while it had two names. The take's own RUNFILE being
// written goes last, once RUNFILE stands.
int finish_take(const DoorConfig &cfg, const QueueArgs &a, const TakePaths &p,
                const std::string &org)
{
    OsFileInfo o, b;
    if (os_lstat(p.batch, &b) && os_lstat(p.org, &o) && b.dev == o.dev && b.ino == o.ino) {
        // Under the lock of that very file, which is the original too.
        LockedBatch got;
        char host[HOST_PATH_SIZE];
        int fd = open_locked_batch(cfg.BATCH, false, host, sizeof host, &got, a.lock_until);
        bool ok = fd >= 0 && got.locked && got.ino == o.ino && os_remove(p.batch) &&
                  os_sync_parent(p.batch);
        if (ok)
            log_start(a);
        if (fd >= 0)
            (void)os_close(fd);  // only read from
        if (!ok)
            return fail(a.tool, "cannot remove the second name of the original", p.batch);
    } else {
        // Doors file into a batch file of their own since the original
        // was moved aside: this start names the take it finishes, whose
        // own start bounds what the original holds.
        char last[RUN_NAME_SIZE];
        std::string detail = a.start_detail;
        if (a.start_log != nullptr && a.start_log->path != nullptr &&
            latest_run(&cfg, a.start_log->path, last) && last[0] != '\0') {
            size_t head = sizeof RUN_START_DETAIL - 1;
            if (detail.compare(0, head, RUN_START_DETAIL) == 0)
                detail.insert(head, std::string(RUN_NAMED_AFTER) + RUN_FINISHES + last);
        }
        QueueArgs finishing = a;
        finishing.start_detail = detail.c_str();
        log_start(finishing);
    }
    int fd = os_open_read(p.org, false);
    if (fd < 0)
        return fail(a.tool, "cannot open", p.org);
    Queue q;
    long kept = 0;
    std::vector<LeftOutLine> left;
    bool read = os_fstat(fd, &o) && read_queue(cfg, fd, o.size, &q, p.org, a.tool) &&
                collect_left_out(fd, q, &left);
    bool written = read && write_run_file(cfg, fd, q, a, p.redo, &kept) &&
                   name_run_file(p.redo, p.run);
    int why = errno;
    (void)os_close(fd);  // only read from
    if (!read) {
        errno = why;
        return fail(a.tool, "cannot read", p.org);
    }
    if (!written) {
        errno = why;
        fail(a.tool, "cannot write", p.run);
        fprintf(stderr, "%s: the requests are safe in %s\n", a.tool, p.org);
        return QUEUE_FAILED;
    }
    if (!os_remove(p.fresh))
        fail(a.tool, "cannot remove", p.fresh);  // RUNFILE stands: only a leftover
    printf("A take was cut short: %s was written from %s.\n", a.runfile, org.c_str());
    bool requeued = a.keep_others || requeue_earlier(cfg, left, a.tool);
    print_take(cfg, a, q, org, kept, left);
    return take_needs_attention(a, q, left) || !requeued ? QUEUE_ATTENTION : QUEUE_CLEAN;
}


// Resolves the take's paths into p. Returns -1 when they can be used,
// else the exit status (the sysop told why).
int take_paths(const DoorConfig &cfg, const QueueArgs &a, const std::string &org, TakePaths *p)
{
    errno = ENAMETOOLONG;
    if (!resolve_dos_path(a.runfile, p->run, sizeof p->run))
        return fail(a.tool, "cannot use", a.runfile);
    if (!resolve_dos_path(org.c_str(), p->org, sizeof p->org))
        return fail(a.tool, "cannot use", org.c_str());
    if (!resolve_dos_path(cfg.BATCH, p->batch, sizeof p->batch))
        return fail(a.tool, "cannot use", cfg.BATCH);
    copy_text(p->fresh, sizeof p->fresh, p->run, strlen(p->run));
    append_text(p->fresh, sizeof p->fresh, ".new");
    copy_text(p->redo, sizeof p->redo, p->run, strlen(p->run));
    append_text(p->redo, sizeof p->redo, ".redo");
    if (same_dos_name(a.runfile, org.c_str(), org.size())) {
        fprintf(stderr, "%s: %s would be its own original; name it .BAT\n", a.tool,
                a.runfile);
        return QUEUE_FAILED;
    }
    return -1;
}

// The take under the lock held on fd, the batch file of got: reads it,
// writes the run file aside, moves the batch file to the original and
// puts the run file in place. Returns -1 when RUNFILE stands (the queue in
// *q, the lines left out in *left, the requests it holds in *kept), else
// the exit status (the sysop told why). Never closes fd.
int take_locked(const DoorConfig &cfg, const QueueArgs &a, const TakePaths &p, int fd,
                const LockedBatch &got, Queue *q, std::vector<LeftOutLine> *left, long *kept)
{
    if (!read_queue(cfg, fd, got.size, q, cfg.BATCH, a.tool))
        return QUEUE_FAILED;
    if (!collect_left_out(fd, *q, left))
        return fail(a.tool, "cannot read", cfg.BATCH);
    // Written before anything moves: a full disk leaves the queue as it was.
    if (!write_run_file(cfg, fd, *q, a, p.fresh, kept)) {
        fail(a.tool, "cannot write", p.fresh);
        fprintf(stderr, "%s: nothing was taken\n", a.tool);
        return QUEUE_FAILED;
    }
    // The run's start goes into the log before the name moves: once it
    // has, a door files into a fresh batch file without this lock, and its
    // filing must come after the start that it was not taken by. A take
    // that fails below has logged a start that took nothing, which answers
    // nobody.
    log_start(a);
    // Still under the lock: a door waiting for it finds the name gone and
    // files into a fresh batch file.
    if (!os_rename_new(p.batch, p.org)) {
        int why = errno;
        (void)os_remove(p.fresh);  // never runnable under this name
        errno = why;
        return fail(a.tool, "cannot move the batch file to", p.org);
    }
    bool moved = os_sync_parent(p.batch) && os_sync_parent(p.org);
    if (!moved || !os_rename_new(p.fresh, p.run) || !os_sync_parent(p.run)) {
        fail(a.tool, "cannot put in place", p.run);
        fprintf(stderr, "%s: the requests are safe in %s; the next take "
                        "writes %s from it\n", a.tool, p.org, a.runfile);
        return QUEUE_FAILED;
    }
    return -1;
}

}  // namespace

// Moves the batch file aside as the original and writes RUNFILE from it.
// Each step leaves every request in the batch file or in the original, and
// RUNFILE, once it exists, is whole.
int take_queue(const DoorConfig &cfg, const QueueArgs &a)
{
    if (!batch_folder_found(cfg, a.tool))
        return QUEUE_FAILED;
    TakePaths p;
    std::string org = org_name(a.runfile);
    int status = take_paths(cfg, a, org, &p);
    if (status >= 0)
        return status;
    // A RUNFILE being written again was never run, nor was the take's own
    // unless the take moved the batch file aside before it was cut short.
    if (os_exists(p.redo) && !os_remove(p.redo))
        return fail(a.tool, "cannot remove", p.redo);
    if (os_exists(p.fresh) && os_exists(p.org) && !os_exists(p.run))
        return finish_take(cfg, a, p, org);
    if (os_exists(p.fresh) && !os_remove(p.fresh))
        return fail(a.tool, "cannot remove", p.fresh);
    for (const char *path : {p.run, p.org}) {
        if (os_exists(path)) {
            fprintf(stderr, "%s: %s exists already; nothing was taken\n", a.tool, path);
            return QUEUE_FAILED;
        }
    }
    LockedBatch got;
    int fd = open_locked_batch(cfg.BATCH, false, p.batch, sizeof p.batch, &got, a.lock_until);
    if (fd < 0 && errno == ENOENT)
        return say_no_batch_file(cfg, "nothing to take");
    if (fd < 0)
        return fail(a.tool, "cannot open the batch file", cfg.BATCH);
    Queue q;
    std::vector<LeftOutLine> left;
    long kept = 0;
    status = got.locked ? take_locked(cfg, a, p, fd, got, &q, &left, &kept) : QUEUE_FAILED;
    int why = errno;
    (void)os_close(fd);  // only read from; this drops the lock
    errno = why;
    if (!got.locked)
        return fail(a.tool, "cannot lock the batch file", cfg.BATCH);
    if (status >= 0)
        return status;
    // After the lock is dropped: the door's own appender takes it again.
    bool requeued = a.keep_others || requeue_earlier(cfg, left, a.tool);
    print_take(cfg, a, q, org, kept, left);
    return take_needs_attention(a, q, left) || !requeued ? QUEUE_ATTENTION : QUEUE_CLEAN;
}

int take_for_run(const DoorConfig &cfg, const char *runfile, const char *results,
                 const char *token, const char *mark, RequestLog *log, const char *detail,
                 long long lock_until)
{
    QueueArgs a;
    a.runfile = runfile;
    a.results = results;
    a.token = token;
    a.mark = mark;
    a.tool = "voltriev-run";
    a.start_log = log;
    a.start_detail = detail;
    a.lock_until = lock_until;
    return take_queue(cfg, a);
}
