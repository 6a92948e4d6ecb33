// SPDX-License-Identifier: BSD-2-Clause
#include "queue.h"

#include "../base/config.h"
#include "../base/hostpath.h"
#include "../base/text.h"
#include "../batch/batch_file.h"
#include "../batch/restore_line.h"
#include "../platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// One line of the batch file.
struct QueueLine {
    long number;          // from 1
    std::string text;     // without its line end and Ctrl-Z bytes
    bool request;         // a restore line of this configuration
    std::string name;     // of a request: the file name and the volume
    std::string vol;
    long duplicate_of;    // of a request: the line of the same request before, or 0
};

struct Queue {
    std::vector<QueueLine> lines;  // blank lines left out
    long blank = 0;                // blank lines
    long ctrl_z_inside = 0;        // line of a Ctrl-Z that stands before later lines
    long unterminated = 0;         // the last line, when it has no line end
    bool torn = false;             // that line may be a restore line cut short
};

// True when text is the restore line of this configuration for some file
// name and volume number, which it then sets.
bool parse_request(const DoorConfig &cfg, const std::string &text, std::string *name,
                   std::string *vol)
{
    RestoreRequest req;
    if (!parse_restore_line(&cfg, text.data(), text.size(), &req))
        return false;
    name->assign(text, req.name, req.name_len);
    vol->assign(text, req.vol, req.vol_len);
    return true;
}

Queue parse_queue(const DoorConfig &cfg, const std::string &bytes)
{
    Queue q;
    // DOS stops at the first Ctrl-Z; one with more than line ends after it
    // hides those lines.
    size_t z = bytes.find(static_cast<char>(CTRL_Z));
    long number = 0;
    std::map<std::string, long> seen;  // volume, blank, upper-case name
    size_t data_end = batch_data_end(bytes.data(), bytes.size());
    size_t tail = batch_tail_start(bytes.data(), data_end);
    bool torn = tail < data_end && is_torn_tail(&cfg, bytes.data() + tail, data_end - tail);
    size_t at = 0;
    while (at < bytes.size()) {
        size_t start = at;
        size_t lf = bytes.find('\n', at);
        size_t end = lf == std::string::npos ? bytes.size() : lf;
        std::string raw = bytes.substr(at, end - at);
        number++;
        if (z != std::string::npos && z >= at && z <= end && q.ctrl_z_inside == 0 &&
            bytes.find_first_not_of(std::string("\r\n") + static_cast<char>(CTRL_Z), z) !=
                std::string::npos)
            q.ctrl_z_inside = number;
        at = end + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        bool had_z = raw.find(static_cast<char>(CTRL_Z)) != std::string::npos;
        std::erase(raw, static_cast<char>(CTRL_Z));
        if (raw.empty()) {
            // Ctrl-Z bytes alone are no line; a blank line carries nothing.
            q.blank += !had_z;
            continue;
        }
        QueueLine line = {number, raw, false, "", "", 0};
        if (start == tail && tail < data_end) {
            q.unterminated = number;
            q.torn = torn;
        }
        // A line cut short is never a request, even when what is left parses.
        line.request = !(q.torn && q.unterminated == number) &&
                       parse_request(cfg, raw, &line.name, &line.vol);
        if (line.request) {
            std::string key = line.vol + " ";
            for (char c : line.name)
                key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            auto [it, fresh] = seen.emplace(key, number);
            if (!fresh)
                line.duplicate_of = it->second;
        }
        q.lines.push_back(line);
    }
    return q;
}

// Volume order: by number, the empty volume last; the same number written
// differently (007, 7) by its text.
bool volume_before(const std::string &a, const std::string &b)
{
    if (a.empty() || b.empty())
        return !a.empty() && b.empty();
    long x = strtol(a.c_str(), nullptr, 10);
    long y = strtol(b.c_str(), nullptr, 10);
    return x != y ? x < y : a < b;
}

// The requests in the order of the run: by volume, in filing order within
// each volume.
std::vector<const QueueLine *> run_order(const Queue &q, bool keep_order)
{
    std::vector<const QueueLine *> order;
    for (const QueueLine &l : q.lines) {
        if (l.request)
            order.push_back(&l);
    }
    if (!keep_order)
        std::stable_sort(order.begin(), order.end(), [](const QueueLine *a, const QueueLine *b) {
            return volume_before(a->vol, b->vol);
        });
    return order;
}

std::string shown(const std::string &text)
{
    std::string out(4 * text.size() + 1, '\0');
    out.resize(escape_text(out.data(), out.size(), text.data(), text.size()));
    return out;
}

std::string volume_label(const std::string &vol)
{
    return vol.empty() ? std::string("no volume") : "volume " + vol;
}

const char *plural(long n, const char *one, const char *many)
{
    return n == 1 ? one : many;
}

struct Counts {
    long requests = 0, volumes = 0, duplicates = 0, others = 0;
};

Counts count(const Queue &q)
{
    Counts c;
    std::vector<std::string> vols;
    for (const QueueLine &l : q.lines) {
        if (!l.request) {
            c.others++;
            continue;
        }
        c.requests++;
        if (l.duplicate_of != 0)
            c.duplicates++;
        if (std::find(vols.begin(), vols.end(), l.vol) == vols.end())
            vols.push_back(l.vol);
    }
    c.volumes = static_cast<long>(vols.size());
    return c;
}

// True when the line numbered n is the torn last line of q.
bool is_torn_line(const Queue &q, long n)
{
    return q.torn && q.unterminated == n;
}

bool needs_attention(const Queue &q, const Counts &c)
{
    return c.others > 0 || q.ctrl_z_inside != 0 || q.unterminated != 0;
}

void print_summary(const Queue &q, const Counts &c)
{
    if (q.torn)
        printf("! Line %ld has no line end and may be a restore line cut short: it is "
               "never run.\n",
               q.unterminated);
    else if (q.unterminated != 0)
        printf("! Line %ld, the last, has no line end.\n", q.unterminated);
    if (q.ctrl_z_inside != 0)
        printf("! A Ctrl-Z on line %ld stands before later lines: DOS stops reading there.\n",
               q.ctrl_z_inside);
    printf("%ld %s on %ld %s, %ld %s, %ld other %s.\n", c.requests,
           plural(c.requests, "request", "requests"), c.volumes,
           plural(c.volumes, "volume", "volumes"), c.duplicates,
           plural(c.duplicates, "duplicate", "duplicates"), c.others,
           plural(c.others, "line", "lines"));
}

void list_queue(const Queue &q)
{
    std::vector<const QueueLine *> order = run_order(q, false);
    const std::string *vol = nullptr;
    for (size_t i = 0; i < order.size(); i++) {
        const QueueLine *l = order[i];
        if (vol == nullptr || *vol != l->vol) {
            vol = &l->vol;
            long n = 0;
            for (size_t k = i; k < order.size() && order[k]->vol == l->vol; k++)
                n++;
            printf("%s%s: %ld %s\n", i == 0 ? "" : "\n", volume_label(l->vol).c_str(), n,
                   plural(n, "request", "requests"));
        }
        printf("  line %5ld  %s", l->number, shown(l->name).c_str());
        if (l->duplicate_of != 0)
            printf("  (duplicate of line %ld)", l->duplicate_of);
        printf("\n");
    }
    bool header = false;
    for (const QueueLine &l : q.lines) {
        if (l.request)
            continue;
        if (!header)
            printf("%s! Lines that are not restore lines of this configuration:\n",
                   order.empty() ? "" : "\n");
        header = true;
        printf("  line %5ld  %s\n", l.number, shown(l.text).c_str());
    }
    printf("\n");
}

bool read_all(int fd, long long size, std::string *bytes)
{
    bytes->assign(static_cast<size_t>(size), '\0');
    long long done = 0;
    while (done < size) {
        long got = os_pread(fd, bytes->data() + done, static_cast<size_t>(size - done), done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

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

// Writes bytes into a new file at host, durably: created (never through a
// link, never over an existing file), written, synced. A file that could
// not be written whole is removed again.
bool write_new_file(const char *host, const std::string &bytes)
{
    bool readable;
    int fd = os_open_append(host, true, &readable);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        long put = os_append2(fd, "", 0, bytes.data() + done, bytes.size() - done);
        ok = put > 0;
        if (ok)
            done += static_cast<size_t>(put);
    }
    ok = ok && os_sync(fd);
    int why = errno;
    ok = os_close(fd) && ok;
    if (!ok) {
        (void)os_remove(host);  // never left half written; the error is why's
        errno = why;
    }
    return ok;
}

int fail(const char *what, const char *path)
{
    fprintf(stderr, "voltriev-queue: %s %s: %s\n", what, path, strerror(errno));
    return QUEUE_FAILED;
}

struct Args {
    const char *runfile = nullptr;
    bool keep_order = false;
    const char *config = nullptr;
};

bool parse_args(int argc, char **argv, Args *a)
{
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        if (strcmp(argv[i], "--take") == 0 && i + 1 < argc)
            a->runfile = argv[++i];
        else if (strcmp(argv[i], "--keep-order") == 0)
            a->keep_order = true;
        else
            return false;
    }
    if (i != argc - 1 || (a->keep_order && a->runfile == nullptr))
        return false;
    a->config = argv[i];
    return true;
}

// The bytes of RUNFILE for q: the other lines first, then the requests by
// volume, each once (or every line as it stands, with keep_order). A torn
// last line is never put in. Sets *kept to the requests put in.
std::string run_file_bytes(const Queue &q, bool keep_order, long *kept)
{
    std::string out;
    for (const QueueLine &l : q.lines) {
        if ((!l.request || keep_order) && !is_torn_line(q, l.number))
            out += l.text + "\r\n";
    }
    *kept = 0;
    for (const QueueLine *l : run_order(q, keep_order)) {
        if (keep_order || l->duplicate_of == 0)
            (*kept)++;
        if (!keep_order && l->duplicate_of == 0)
            out += l->text + "\r\n";
    }
    return out;
}

// Where a take puts its files, as host paths.
struct TakePaths {
    char run[HOST_PATH_SIZE];   // RUNFILE
    char org[HOST_PATH_SIZE];   // the batch file moved aside
    char fresh[HOST_PATH_SIZE + 8];  // RUNFILE being written by the take
    char redo[HOST_PATH_SIZE + 8];   // RUNFILE being written again from the original
    char batch[HOST_PATH_SIZE];
};

// Writes RUNFILE from bytes under the name fresh, then gives it its own
// name, so that a RUNFILE that exists is always whole.
bool put_run_file(const char *fresh, const char *run, const std::string &bytes)
{
    if (!write_new_file(fresh, bytes) || !os_sync_parent(fresh))
        return false;
    if (!os_rename_new(fresh, run)) {
        int why = errno;
        (void)os_remove(fresh);  // never runnable under this name
        errno = why;
        return false;
    }
    return os_sync_parent(run);
}

// Tells what a take put into RUNFILE and the plan of the run.
void print_take(const DoorConfig &cfg, const Args &a, const Queue &q, size_t bytes,
                const std::string &org, long kept)
{
    Counts c = count(q);
    printf("Took %s: its %zu bytes are kept untouched in %s.\n", cfg.BATCH, bytes,
           org.c_str());
    printf("%s holds %ld other %s, then %ld %s", a.runfile, c.others,
           plural(c.others, "line", "lines"), kept, plural(kept, "request", "requests"));
    if (!a.keep_order)
        printf(" (%ld %s left out)", c.duplicates,
               plural(c.duplicates, "duplicate", "duplicates"));
    if (q.blank > 0)
        printf("; %ld blank %s left out", q.blank, plural(q.blank, "line", "lines"));
    if (q.torn)
        printf("; line %ld, cut short, left out", q.unterminated);
    printf(".\nPlan:\n");
    std::vector<const QueueLine *> order = run_order(q, a.keep_order);
    for (size_t i = 0; i < order.size();) {
        long n = 0;
        size_t k = i;
        for (; k < order.size() && order[k]->vol == order[i]->vol; k++)
            n += a.keep_order || order[k]->duplicate_of == 0;
        printf("  %s: %ld %s\n", volume_label(order[i]->vol).c_str(), n,
               plural(n, "file", "files"));
        i = k;
    }
    print_summary(q, c);
}

// Finishes a take that was cut short after the batch file was moved aside
// (the original and the take's RUNFILE being written stand, RUNFILE does
// not): a batch file that is still a second name of the original loses
// that name, and RUNFILE is written again from the original, which doors
// may have filed into while it had two names. The take's own RUNFILE being
// written goes last, once RUNFILE stands.
int finish_take(const DoorConfig &cfg, const Args &a, const TakePaths &p,
                const std::string &org)
{
    OsFileInfo o, b;
    if (os_lstat(p.batch, &b) && os_lstat(p.org, &o) && b.dev == o.dev && b.ino == o.ino) {
        // Under the lock of that very file, which is the original too.
        LockedBatch got;
        char host[HOST_PATH_SIZE];
        int fd = open_locked_batch(cfg.BATCH, false, host, sizeof host, &got);
        bool ok = fd >= 0 && got.locked && got.ino == o.ino && os_remove(p.batch) &&
                  os_sync_parent(p.batch);
        if (fd >= 0)
            (void)os_close(fd);  // only read from
        if (!ok)
            return fail("cannot remove the second name of the original", p.batch);
    }
    int fd = os_open_read(p.org, false);
    if (fd < 0)
        return fail("cannot open", p.org);
    std::string bytes;
    bool ok = os_fstat(fd, &o) && read_all(fd, o.size, &bytes);
    (void)os_close(fd);  // only read from
    if (!ok)
        return fail("cannot read", p.org);
    Queue q = parse_queue(cfg, bytes);
    long kept;
    if (!put_run_file(p.redo, p.run, run_file_bytes(q, a.keep_order, &kept))) {
        fail("cannot write", p.run);
        fprintf(stderr, "voltriev-queue: the requests are safe in %s\n", p.org);
        return QUEUE_FAILED;
    }
    if (!os_remove(p.fresh))
        fail("cannot remove", p.fresh);  // RUNFILE stands: only a leftover
    printf("A take was cut short: %s was written from %s.\n", a.runfile, org.c_str());
    print_take(cfg, a, q, bytes.size(), org, kept);
    return needs_attention(q, count(q)) ? QUEUE_ATTENTION : QUEUE_CLEAN;
}

// Moves the batch file aside as the original and writes RUNFILE from it.
// Each step leaves every request in the batch file or in the original, and
// RUNFILE, once it exists, is whole.
int take_queue(const DoorConfig &cfg, const Args &a)
{
    TakePaths p;
    std::string org = org_name(a.runfile);

    errno = ENAMETOOLONG;
    if (!resolve_dos_path(a.runfile, p.run, sizeof p.run))
        return fail("cannot use", a.runfile);
    if (!resolve_dos_path(org.c_str(), p.org, sizeof p.org))
        return fail("cannot use", org.c_str());
    if (!resolve_dos_path(cfg.BATCH, p.batch, sizeof p.batch))
        return fail("cannot use", cfg.BATCH);
    copy_text(p.fresh, sizeof p.fresh, p.run, strlen(p.run));
    append_text(p.fresh, sizeof p.fresh, ".new");
    copy_text(p.redo, sizeof p.redo, p.run, strlen(p.run));
    append_text(p.redo, sizeof p.redo, ".redo");
    if (same_dos_name(a.runfile, org.c_str(), org.size())) {
        fprintf(stderr, "voltriev-queue: %s would be its own original; name it .BAT\n",
                a.runfile);
        return QUEUE_FAILED;
    }
    // A RUNFILE being written again was never run, nor was the take's own
    // unless the take moved the batch file aside before it was cut short.
    if (os_exists(p.redo) && !os_remove(p.redo))
        return fail("cannot remove", p.redo);
    if (os_exists(p.fresh) && os_exists(p.org) && !os_exists(p.run))
        return finish_take(cfg, a, p, org);
    if (os_exists(p.fresh) && !os_remove(p.fresh))
        return fail("cannot remove", p.fresh);
    for (const char *path : {p.run, p.org}) {
        if (os_exists(path)) {
            fprintf(stderr, "voltriev-queue: %s exists already; nothing was taken\n", path);
            return QUEUE_FAILED;
        }
    }
    LockedBatch got;
    int fd = open_locked_batch(cfg.BATCH, false, p.batch, sizeof p.batch, &got);
    if (fd < 0 && errno == ENOENT) {
        printf("No batch file %s yet: nothing to take.\n", cfg.BATCH);
        return QUEUE_CLEAN;
    }
    if (fd < 0)
        return fail("cannot open the batch file", cfg.BATCH);
    if (!got.locked) {
        (void)os_close(fd);  // only read from
        return fail("cannot lock the batch file", cfg.BATCH);
    }
    std::string bytes;
    if (!read_all(fd, got.size, &bytes)) {
        (void)os_close(fd);  // only read from
        return fail("cannot read the batch file", cfg.BATCH);
    }
    Queue q = parse_queue(cfg, bytes);
    long kept;
    std::string out = run_file_bytes(q, a.keep_order, &kept);
    // Written before anything moves: a full disk leaves the queue as it was.
    if (!write_new_file(p.fresh, out) || !os_sync_parent(p.fresh)) {
        (void)os_close(fd);  // only read from
        fail("cannot write", p.fresh);
        fprintf(stderr, "voltriev-queue: nothing was taken\n");
        return QUEUE_FAILED;
    }
    // Still under the lock: a door waiting for it finds the name gone and
    // files into a fresh batch file.
    if (!os_rename_new(p.batch, p.org)) {
        int why = errno;
        (void)os_remove(p.fresh);  // never runnable under this name
        (void)os_close(fd);        // only read from
        errno = why;
        return fail("cannot move the batch file to", p.org);
    }
    bool moved = os_sync_parent(p.batch) && os_sync_parent(p.org);
    bool named = moved && os_rename_new(p.fresh, p.run) && os_sync_parent(p.run);
    int why = errno;
    (void)os_close(fd);  // only read from; this drops the lock
    if (!named) {
        errno = why;
        fail("cannot put in place", p.run);
        fprintf(stderr, "voltriev-queue: the requests are safe in %s; the next take "
                        "writes %s from it\n", p.org, a.runfile);
        return QUEUE_FAILED;
    }
    print_take(cfg, a, q, bytes.size(), org, kept);
    return needs_attention(q, count(q)) ? QUEUE_ATTENTION : QUEUE_CLEAN;
}

int show_queue(const DoorConfig &cfg)
{
    char host[HOST_PATH_SIZE];
    int fd = open_dos_read(cfg.BATCH, host, sizeof host, false);
    if (fd < 0 && errno == ENOENT) {
        printf("No batch file %s yet: no requests are pending.\n", cfg.BATCH);
        return QUEUE_CLEAN;
    }
    if (fd < 0)
        return fail("cannot open the batch file", cfg.BATCH);
    OsFileInfo info;
    std::string bytes;
    bool ok = os_fstat(fd, &info) && read_all(fd, info.size, &bytes);
    (void)os_close(fd);  // only read from
    if (!ok)
        return fail("cannot read the batch file", cfg.BATCH);
    Queue q = parse_queue(cfg, bytes);
    printf("Batch file %s (%s)\n\n", cfg.BATCH, host);
    list_queue(q);
    Counts c = count(q);
    print_summary(q, c);
    // A take cut short between its two names of the file leaves it so.
    if (info.links > 1)
        printf("! The batch file has %lu names (hard links): a take may have been cut "
               "short; the next take finishes it.\n",
               info.links);
    return needs_attention(q, c) || info.links > 1 ? QUEUE_ATTENTION : QUEUE_CLEAN;
}

}  // namespace

int run_queue(int argc, char **argv)
{
    Args a;
    if (!parse_args(argc, argv, &a)) {
        fprintf(stderr, "usage: voltriev-queue [--take RUNFILE [--keep-order]] CONFIG\n");
        return QUEUE_FAILED;
    }
    int fd = open_dos_read(a.config);
    if (fd < 0)
        return fail("cannot read", a.config);
    DoorConfig cfg;
    init_config(&cfg);
    bool loaded = load_config(fd, &cfg);
    (void)os_close(fd);  // only read from
    if (!loaded)
        return fail("cannot read", a.config);
    int status = a.runfile != nullptr ? take_queue(cfg, a) : show_queue(cfg);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "voltriev-queue: cannot write the report: %s\n", strerror(errno));
        return QUEUE_FAILED;
    }
    return status;
}
