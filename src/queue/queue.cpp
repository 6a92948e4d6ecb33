#include "queue.h"

#include "../door/config.h"
#include "../door/console.h"
#include "../door/hostpath.h"
#include "../platform/platform.h"
#include "../requests/requests.h"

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
};

// True when text is the restore line of this configuration for some file
// name and volume number, which it then sets.
bool parse_request(const DoorConfig &cfg, const std::string &text, std::string *name,
                   std::string *vol)
{
    std::string prefix = std::string("tape restore \\") + cfg.INPATH + "\\";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t blank = text.find(' ', prefix.size());
    if (blank == std::string::npos)
        return false;
    *name = text.substr(prefix.size(), blank - prefix.size());
    std::string mid = std::string(" ") + cfg.OUTPATH + "\\ /P/V=";
    if (text.compare(blank, mid.size(), mid) != 0)
        return false;
    size_t v = blank + mid.size();
    size_t digits = 0;
    while (v + digits < text.size() && digits < VOL_SIZE - 1 && text[v + digits] >= '0' &&
           text[v + digits] <= '9')
        digits++;
    *vol = text.substr(v, digits);
    if (name->size() > FILENAME_SIZE - 1 || !is_plain_name(name->data(), name->size()))
        return false;
    char line[RESTORE_LINE_SIZE];
    size_t len = build_restore_line(&cfg, name->c_str(), vol->c_str(), line, sizeof line);
    return text + "\r\n" == std::string(line, len);
}

Queue parse_queue(const DoorConfig &cfg, const std::string &bytes)
{
    Queue q;
    // DOS stops at the first Ctrl-Z; one with more than line ends after it
    // hides those lines.
    size_t z = bytes.find(static_cast<char>(CTRL_Z));
    long number = 0;
    std::map<std::string, long> seen;  // volume, blank, upper-case name
    size_t at = 0;
    while (at < bytes.size()) {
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
        line.request = parse_request(cfg, raw, &line.name, &line.vol);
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

void print_summary(const Queue &q, const Counts &c)
{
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
    ok = os_close(fd) && ok;
    return ok && os_sync_parent(host);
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

// Moves the batch file aside as the original and writes RUNFILE from q.
int take_queue(const DoorConfig &cfg, const Args &a)
{
    char run_host[HOST_PATH_SIZE], org_host[HOST_PATH_SIZE], batch_host[HOST_PATH_SIZE];
    std::string org = org_name(a.runfile);

    errno = ENAMETOOLONG;
    if (!resolve_dos_path(a.runfile, run_host, sizeof run_host))
        return fail("cannot use", a.runfile);
    if (!resolve_dos_path(org.c_str(), org_host, sizeof org_host))
        return fail("cannot use", org.c_str());
    if (same_dos_name(a.runfile, org.c_str(), org.size())) {
        fprintf(stderr, "voltriev-queue: %s would be its own original; name it .BAT\n",
                a.runfile);
        return QUEUE_FAILED;
    }
    for (const char *p : {run_host, org_host}) {
        if (os_exists(p)) {
            fprintf(stderr, "voltriev-queue: %s exists already; nothing was taken\n", p);
            return QUEUE_FAILED;
        }
    }
    LockedBatch got;
    int fd = open_locked_batch(cfg.BATCH, false, batch_host, sizeof batch_host, &got);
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
    if (!read_all(fd, got.held.size, &bytes)) {
        (void)os_close(fd);  // only read from
        return fail("cannot read the batch file", cfg.BATCH);
    }
    // Still under the lock: a door waiting for it finds the name gone and
    // files into a fresh batch file.
    if (!os_rename_new(batch_host, org_host)) {
        (void)os_close(fd);  // only read from
        return fail("cannot move the batch file to", org_host);
    }
    bool synced = os_sync_parent(batch_host) && os_sync_parent(org_host);
    (void)os_close(fd);  // only read from; this drops the lock
    if (!synced)
        return fail("cannot sync the folder of", org_host);

    Queue q = parse_queue(cfg, bytes);
    std::vector<const QueueLine *> order = run_order(q, a.keep_order);
    std::string out;
    for (const QueueLine &l : q.lines) {
        if (!l.request || a.keep_order)
            out += l.text + "\r\n";
    }
    long kept = 0;
    for (const QueueLine *l : order) {
        if (a.keep_order || l->duplicate_of == 0)
            kept++;
        if (!a.keep_order && l->duplicate_of == 0)
            out += l->text + "\r\n";
    }
    if (!write_new_file(run_host, out)) {
        fail("cannot write", run_host);
        fprintf(stderr, "voltriev-queue: the requests are safe in %s\n", org_host);
        return QUEUE_FAILED;
    }
    Counts c = count(q);
    printf("Took %s: its %zu bytes are kept untouched in %s.\n", cfg.BATCH, bytes.size(),
           org.c_str());
    printf("%s holds %ld other %s, then %ld %s", a.runfile, c.others,
           plural(c.others, "line", "lines"), kept, plural(kept, "request", "requests"));
    if (!a.keep_order)
        printf(" (%ld %s left out)", c.duplicates,
               plural(c.duplicates, "duplicate", "duplicates"));
    if (q.blank > 0)
        printf("; %ld blank %s left out", q.blank, plural(q.blank, "line", "lines"));
    printf(".\nPlan:\n");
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
    return c.others > 0 || q.ctrl_z_inside != 0 ? QUEUE_ATTENTION : QUEUE_CLEAN;
}

int show_queue(const DoorConfig &cfg)
{
    char host[HOST_PATH_SIZE];
    int fd = open_dos_read(cfg.BATCH, host, sizeof host);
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
    return c.others > 0 || q.ctrl_z_inside != 0 ? QUEUE_ATTENTION : QUEUE_CLEAN;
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
