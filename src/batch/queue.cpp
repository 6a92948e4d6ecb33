// SPDX-License-Identifier: BSD-2-Clause
#include "queue.h"

#include "../base/config.h"
#include "../base/hostpath.h"
#include "../base/text.h"
#include "batch_file.h"
#include "../log/request_log.h"
#include "restore_line.h"
#include "../platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The file is read in blocks of this many bytes; a line longer than a
// block is no request and is kept by where it stands.
constexpr size_t READ_BLOCK = 1 << 20;

// Volume keys: a volume's number and how many digits it was written with
// give its place in the run (by number, the same number written with more
// leading zeros first, as its text sorts; the empty volume last).
constexpr unsigned VOLUME_KEYS = 1000 * 4 + 1;
constexpr unsigned NO_VOLUME_KEY = VOLUME_KEYS - 1;

// A request of the batch file, kept by its key alone: its line is what the
// configuration makes of that name and volume, so it need not be kept.
struct Request {
    uint32_t number;        // the line's number, from 1
    uint32_t name;          // where its name starts in Queue::names
    uint32_t duplicate_of;  // the line of the same request before, or 0
    uint16_t vol;           // the volume's number
    uint8_t name_len;
    uint8_t vol_len;        // its digits, 0 for no volume
};

// A line that is no request, kept by where it stands in the file.
struct Other {
    uint32_t number;
    long long offset;
    size_t len;             // without the LF
    BatchLineKind kind;     // LINE_OTHER for the torn tail and lines too long
};

struct Queue {
    std::vector<Request> requests;
    std::vector<Other> others;     // the torn last line too
    std::string names;             // the requests' names, one after another
    long long size = 0;            // of the file read
    long blank = 0;                // blank lines
    long ctrl_z_inside = 0;        // line of a Ctrl-Z that stands before later lines
    long unterminated = 0;         // the last line, when it has no line end
    bool torn = false;             // that line may be a restore line cut short
};

unsigned volume_key(const Request &r)
{
    if (r.vol_len == 0)
        return NO_VOLUME_KEY;
    unsigned place = r.vol == 0 ? r.vol_len : 4u - r.vol_len;
    return r.vol * 4u + place;
}

// The same request: the same volume as written and the same name in any
// case, as DOS compares names.
bool same_request(const Queue &q, const Request &a, const Request &b)
{
    if (a.vol != b.vol || a.vol_len != b.vol_len || a.name_len != b.name_len)
        return false;
    const char *x = q.names.data() + a.name;
    const char *y = q.names.data() + b.name;
    for (size_t i = 0; i < a.name_len; i++) {
        if (ascii_upper(static_cast<unsigned char>(x[i])) != ascii_upper(static_cast<unsigned char>(y[i])))
            return false;
    }
    return true;
}

// The hash of a request, as the duplicate table files it: the same for
// the same request.
uint32_t request_hash(const Queue &q, const Request &r)
{
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
    mix(r.vol_len);
    mix(static_cast<unsigned char>(r.vol & 0xff));
    mix(static_cast<unsigned char>(r.vol >> 8));
    for (size_t i = 0; i < r.name_len; i++)
        mix(ascii_upper(static_cast<unsigned char>(q.names[r.name + i])));
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// The duplicate table: an open hash table of request indexes plus one,
// each beside its request's hash, so that most probes look at no request;
// requests of the same hash are told apart by comparing them.
struct Slot {
    uint32_t entry;  // index plus one, 0 when empty
    uint32_t hash;
};

// Requests looked at ahead of the one being worked on, so that the memory
// they need is on its way by then: a table of a million requests is far
// larger than any cache.
constexpr size_t LOOK_AHEAD = 16;

// Asks for the memory at p to be brought near, where the compiler can.
inline void fetch_ahead(const void *p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Marks each request of q equal to one before it as its duplicate, in one
// pass over the requests with the table's slots fetched ahead.
void mark_duplicates(Queue *q)
{
    size_t n = q->requests.size();
    std::vector<uint32_t> hashes(n);
    for (size_t i = 0; i < n; i++)
        hashes[i] = request_hash(*q, q->requests[i]);
    size_t size = 1024;
    while (size < 2 * n)
        size *= 2;
    std::vector<Slot> slots(size, Slot{0, 0});
    size_t mask = size - 1;
    for (size_t i = 0; i < n; i++) {
        if (i + LOOK_AHEAD < n)
            fetch_ahead(&slots[hashes[i + LOOK_AHEAD] & mask]);
        uint32_t h = hashes[i];
        Request &r = q->requests[i];
        r.duplicate_of = 0;
        for (size_t k = h & mask;; k = (k + 1) & mask) {
            Slot &e = slots[k];
            if (e.entry == 0) {
                e = Slot{static_cast<uint32_t>(i + 1), h};
                break;
            }
            if (e.hash == h && same_request(*q, q->requests[e.entry - 1], r)) {
                r.duplicate_of = q->requests[e.entry - 1].number;
                break;
            }
        }
    }
}

// Takes the line numbered number (len bytes at text, without its LF) of
// the file, which starts at offset: a request, a blank line or another.
void take_line(const DoorConfig &cfg, Queue *q, uint32_t number, long long offset,
               const char *text, size_t len, bool last)
{
    size_t raw_len = len;
    if (len > 0 && text[len - 1] == '\r')
        len--;
    // Ctrl-Z bytes are no part of a line; a line of them alone is none.
    char clean[RESTORE_LINE_SIZE];
    const char *z = static_cast<const char *>(memchr(text, CTRL_Z, len));
    size_t kept = len;
    if (z != nullptr) {
        kept = 0;
        for (size_t i = 0; i < len; i++) {
            if (static_cast<unsigned char>(text[i]) != CTRL_Z && kept < sizeof clean)
                clean[kept++] = text[i];
            else if (static_cast<unsigned char>(text[i]) != CTRL_Z)
                kept++;  // too long to be a request: counted only
        }
        if (kept <= sizeof clean)
            text = clean;
    }
    if (kept == 0) {
        q->blank += z == nullptr;
        return;
    }
    if (last) {
        size_t end = batch_data_end(text, kept);
        q->unterminated = number;
        q->torn = is_torn_restore_line(&cfg, text, end);
    }
    RestoreRequest req;
    bool request = !(last && q->torn) && kept <= sizeof clean &&
                   parse_restore_line(&cfg, text, kept, &req);
    if (!request) {
        BatchLineKind kind = !(last && q->torn) && kept <= sizeof clean
                                 ? batch_line_kind(&cfg, text, kept)
                                 : LINE_OTHER;
        q->others.push_back(Other{number, offset, raw_len, kind});
        return;
    }
    unsigned vol = 0;
    for (size_t i = 0; i < req.vol_len; i++)
        vol = vol * 10 + static_cast<unsigned>(text[req.vol + i] - '0');
    q->requests.push_back(Request{number, static_cast<uint32_t>(q->names.size()), 0,
                                  static_cast<uint16_t>(vol),
                                  static_cast<uint8_t>(req.name_len),
                                  static_cast<uint8_t>(req.vol_len)});
    q->names.append(text + req.name, req.name_len);
}

// True when any of the len bytes at p is neither a line end nor a Ctrl-Z.
bool holds_text(const char *p, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        if (p[i] != '\r' && p[i] != '\n' && static_cast<unsigned char>(p[i]) != CTRL_Z)
            return true;
    }
    return false;
}

// Where the reading of a batch file stands between two pieces of a line.
struct Reader {
    const DoorConfig *cfg;
    Queue *q;
    uint32_t number = 0;     // of the line being read
    long first_z = 0;        // the line of the file's first Ctrl-Z
    bool long_line = false;  // inside a line longer than a block
};

// Looks at the len bytes at text of line number for a Ctrl-Z that stands
// before later lines.
void watch_ctrl_z(Reader *r, const char *text, size_t len)
{
    Queue *q = r->q;
    if (r->first_z != 0 && q->ctrl_z_inside == 0 && holds_text(text, len))
        q->ctrl_z_inside = r->first_z;
    const char *z = static_cast<const char *>(memchr(text, CTRL_Z, len));
    if (z != nullptr && r->first_z == 0) {
        r->first_z = r->number;
        if (holds_text(z, len - static_cast<size_t>(z - text)))
            q->ctrl_z_inside = r->number;
    }
}

// Takes a piece of a line: len bytes at text, from offset; ended says that
// an LF ends it, whole that the line starts here (it is not the rest of a
// line longer than a block).
void take_piece(Reader *r, long long offset, const char *text, size_t len, bool ended,
                bool whole)
{
    if (whole)
        r->number++;
    watch_ctrl_z(r, text, len);
    if (!whole) {
        r->q->others.back().len += len;  // the rest of a line too long to be a request
        if (!ended)
            r->q->unterminated = r->number;
        return;
    }
    take_line(*r->cfg, r->q, r->number, offset, text, len, !ended);
}

// Reads the batch file fd of size bytes, a block at a time. False when it
// cannot be read.
bool parse_queue(const DoorConfig &cfg, int fd, long long size, Queue *q)
{
    std::vector<char> block(READ_BLOCK);
    Reader r;
    r.cfg = &cfg;
    r.q = q;
    q->size = size;
    // Room for the requests a file of this size can hold, reserved, not yet
    // touched.
    q->requests.reserve(static_cast<size_t>(size / 48) + 1);
    q->names.reserve(static_cast<size_t>(size / 3) + 1);
    long long base = 0;  // the file offset of block[0]
    long long at = 0;    // the next offset to read
    size_t have = 0;     // bytes in block
    for (;;) {
        size_t want = static_cast<size_t>(std::min<long long>(
            static_cast<long long>(block.size() - have), size - at));
        long got = want > 0 ? os_pread(fd, block.data() + have, want, at) : 0;
        if (got < 0 || (want > 0 && got == 0))
            return false;
        at += got;
        have += static_cast<size_t>(got);
        bool eof = at == size;
        size_t pos = 0;
        const char *lf;
        while ((lf = static_cast<const char *>(memchr(block.data() + pos, '\n', have - pos))) !=
               nullptr) {
            size_t end = static_cast<size_t>(lf - block.data());
            take_piece(&r, base + static_cast<long long>(pos), block.data() + pos, end - pos,
                       true, !r.long_line);
            r.long_line = false;
            pos = end + 1;
        }
        if (eof) {
            if (pos < have || r.long_line)
                take_piece(&r, base + static_cast<long long>(pos), block.data() + pos,
                           have - pos, false, !r.long_line);
            mark_duplicates(q);
            return true;
        }
        if (pos == 0 && have == block.size()) {
            // One line fills the block: no request is this long.
            if (!r.long_line) {
                r.number++;
                q->others.push_back(Other{r.number, base, 0, LINE_OTHER});
            }
            watch_ctrl_z(&r, block.data(), have);
            q->others.back().len += have;
            r.long_line = true;
            pos = have;
        }
        memmove(block.data(), block.data() + pos, have - pos);
        base += static_cast<long long>(pos);
        have -= pos;
    }
}

// The batch file's host path, made absolute for the sysop to read, or its
// DOS path when it cannot be resolved.
void batch_host(const DoorConfig &cfg, char *host, size_t size)
{
    char found[HOST_PATH_SIZE];
    if (!resolve_dos_path(cfg.BATCH, found, sizeof found)) {
        copy_text(host, size, cfg.BATCH, strlen(cfg.BATCH));
        return;
    }
    bool absolute = found[0] == '/' || found[0] == '\\' ||
                    (OS_DOS_PATHS && found[0] != '\0' && found[1] == ':');
    host[0] = '\0';
    if (!absolute && os_current_dir(host, size))
        append_text(host, size, OS_DOS_PATHS ? "\\" : "/");
    else
        host[0] = '\0';  // the path as it stands
    append_text(host, size, found);
}

int fail(const char *what, const char *path)
{
    fprintf(stderr, "voltriev-queue: %s %s: %s\n", what, path, strerror(errno));
    return QUEUE_FAILED;
}

const char *plural(long n, const char *one, const char *many)
{
    return n == 1 ? one : many;
}

// True when the line numbered n is the torn last line of q.
bool is_torn_line(const Queue &q, long n)
{
    return q.torn && q.unterminated == n;
}

// The requests in the order of the run: by volume key, in filing order
// within each volume (a counting sort, which keeps that order), or as
// filed with keep_order. Indexes into q.requests.
std::vector<uint32_t> run_order(const Queue &q, bool keep_order)
{
    std::vector<uint32_t> order(q.requests.size());
    if (keep_order) {
        for (size_t i = 0; i < order.size(); i++)
            order[i] = static_cast<uint32_t>(i);
        return order;
    }
    std::vector<size_t> start(VOLUME_KEYS + 1, 0);
    for (const Request &r : q.requests)
        start[volume_key(r) + 1]++;
    for (size_t k = 1; k < start.size(); k++)
        start[k] += start[k - 1];
    for (size_t i = 0; i < q.requests.size(); i++)
        order[start[volume_key(q.requests[i])]++] = static_cast<uint32_t>(i);
    return order;
}

struct Counts {
    long requests = 0, volumes = 0, duplicates = 0, others = 0;
    long no_volume = 0;  // requests without a volume number: no volume of their own
};

Counts count(const Queue &q)
{
    Counts c;
    std::vector<bool> seen(VOLUME_KEYS, false);
    for (const Request &r : q.requests) {
        c.requests++;
        c.duplicates += r.duplicate_of != 0;
        unsigned k = volume_key(r);
        c.no_volume += k == NO_VOLUME_KEY;
        c.volumes += !seen[k] && k != NO_VOLUME_KEY;
        seen[k] = true;
    }
    c.others = static_cast<long>(q.others.size());
    return c;
}

bool needs_attention(const Queue &q, const Counts &c)
{
    return c.others > 0 || c.no_volume > 0 || q.ctrl_z_inside != 0 || q.unterminated != 0;
}

// The volume's digits as written (buf: VOL_SIZE bytes at least).
void volume_text(const Request &r, char *buf, size_t size)
{
    unsigned v = r.vol;
    size_t n = r.vol_len < size ? r.vol_len : size - 1;
    buf[n] = '\0';
    for (size_t i = n; i > 0; i--, v /= 10)
        buf[i - 1] = static_cast<char>('0' + v % 10);
}

// The volume as the sysop reads it: "volume 007", or "no volume".
void volume_label(const Request &r, char *buf, size_t size)
{
    char vol[VOL_SIZE];
    volume_text(r, vol, sizeof vol);
    copy_text(buf, size, r.vol_len == 0 ? "no volume" : "volume ", r.vol_len == 0 ? 9 : 7);
    append_text(buf, size, vol);
}

// The text of another line, read back from the file fd: without its CR
// and its Ctrl-Z bytes. False when it cannot be read.
bool other_text(int fd, const Other &o, std::string *text)
{
    text->assign(o.len, '\0');
    size_t done = 0;
    while (done < o.len) {
        long got = os_pread(fd, text->data() + done, o.len - done,
                            o.offset + static_cast<long long>(done));
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    if (!text->empty() && text->back() == '\r')
        text->pop_back();
    std::erase(*text, static_cast<char>(CTRL_Z));
    return true;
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
    if (c.no_volume > 0)
        printf("! %ld %s no volume number: the tape utility decides what %s.\n", c.no_volume,
               plural(c.no_volume, "request has", "requests have"),
               plural(c.no_volume, "it restores", "they restore"));
    printf("%ld %s on %ld %s, %ld %s, %ld other %s.\n", c.requests,
           plural(c.requests, "request", "requests"), c.volumes,
           plural(c.volumes, "volume", "volumes"), c.duplicates,
           plural(c.duplicates, "duplicate", "duplicates"), c.others,
           plural(c.others, "line", "lines"));
}

// Who filed a pending request, as the request log tells it.
struct Filer {
    std::string time;
    Caller caller;
};

// The callers who filed each request since it was last restored: the
// latest few, and how many filings there were.
constexpr size_t FILERS_SHOWN = 3;

struct Filers {
    std::vector<Filer> latest;  // FILERS_SHOWN at most, oldest first
    long count = 0;
};

// A request's key, the same for every line of it: its name in upper case
// and its volume as written.
std::string request_key(const char *name, size_t name_len, const char *vol, size_t vol_len)
{
    std::string key;
    for (size_t i = 0; i < name_len; i++)
        key += static_cast<char>(ascii_upper(static_cast<unsigned char>(name[i])));
    key += '/';
    key.append(vol, vol_len);
    return key;
}

// True when e files a request of cfg or tells it restored (*filed says
// which); *key is then the request's key.
bool filing_event(const DoorConfig *cfg, const LogEntry *e, bool *filed, std::string *key)
{
    *filed = strcmp(e->event, LOG_FILED) == 0;
    RestoreRequest r;
    if ((!*filed && strcmp(e->event, LOG_RESTORED) != 0) ||
        !parse_restore_line(cfg, e->line, strlen(e->line), &r))
        return false;
    *key = request_key(e->line + r.name, r.name_len, e->line + r.vol, r.vol_len);
    return true;
}

struct FilerScan {
    const DoorConfig *cfg;
    std::unordered_map<std::string, Filers> *filers;
};

bool gather_filer(const LogEntry *e, void *ctx)
{
    const FilerScan *f = static_cast<const FilerScan *>(ctx);
    bool filed;
    std::string request;
    if (!filing_event(f->cfg, e, &filed, &request))
        return true;
    Filers &who = (*f->filers)[request];
    if (!filed) {
        who = Filers{};  // restored: what came before is done
        return true;
    }
    if (who.latest.size() == FILERS_SHOWN)
        who.latest.erase(who.latest.begin());
    who.latest.push_back(Filer{e->time, e->caller});
    who.count++;
    return true;
}

// Reads from the request log at path who filed each request. False when
// the log cannot be read.
bool read_filers(const DoorConfig &cfg, const char *path,
                 std::unordered_map<std::string, Filers> *filers)
{
    FilerScan f = {&cfg, filers};
    return scan_log(path, gather_filer, &f);
}

// The caller's name as the sysop reads it, escaped into buf (size bytes),
// or "an unknown caller" when the log names nobody.
const char *filer_name(const Caller &c, char *buf, size_t size)
{
    escape_text(buf, size, c.name, strlen(c.name));
    return buf[0] != '\0' ? buf : "an unknown caller";
}

// Lists under a request who filed it, as the log tells.
void print_filers(const Queue &q, const Request &r,
                  const std::unordered_map<std::string, Filers> &filers)
{
    char vol[VOL_SIZE];
    char name[4 * CALLER_NAME_SIZE + 1];
    volume_text(r, vol, sizeof vol);
    auto it = filers.find(request_key(q.names.data() + r.name, r.name_len, vol, r.vol_len));
    if (it == filers.end() || it->second.count == 0) {
        printf("               filed by nobody the log names\n");
        return;
    }
    const Filers &who = it->second;
    for (const Filer &f : who.latest) {
        printf("               filed %s by %s", f.time.c_str(),
               filer_name(f.caller, name, sizeof name));
        if (f.caller.user >= 0)
            printf(" (user %ld)", f.caller.user);
        if (f.caller.node >= 0)
            printf(" on node %ld", f.caller.node);
        printf("\n");
    }
    long more = who.count - static_cast<long>(who.latest.size());
    if (more > 0)
        printf("               and %ld more %s before\n", more, plural(more, "filing", "filings"));
}

// Lists the requests by volume and then the other lines, read back from
// fd. False when an other line cannot be read.
bool list_queue(int fd, const Queue &q, const std::unordered_map<std::string, Filers> *filers)
{
    std::vector<uint32_t> order = run_order(q, false);
    char label[32];
    char shown[4 * FILENAME_SIZE + 1];
    for (size_t i = 0; i < order.size();) {
        const Request &first = q.requests[order[i]];
        size_t k = i;
        while (k < order.size() && volume_key(q.requests[order[k]]) == volume_key(first))
            k++;
        long n = static_cast<long>(k - i);
        volume_label(first, label, sizeof label);
        printf("%s%s: %ld %s\n", i == 0 ? "" : "\n", label, n, plural(n, "request", "requests"));
        for (; i < k; i++) {
            const Request &r = q.requests[order[i]];
            char row[sizeof shown + 64];
            int n = snprintf(row, sizeof row, "  line %5lu  ", static_cast<unsigned long>(r.number));
            size_t len = static_cast<size_t>(n);
            len += escape_text(row + len, sizeof row - len, q.names.data() + r.name, r.name_len);
            if (r.duplicate_of != 0)
                len += static_cast<size_t>(snprintf(row + len, sizeof row - len,
                                                    "  (duplicate of line %lu)",
                                                    static_cast<unsigned long>(r.duplicate_of)));
            row[len++] = '\n';
            fwrite(row, 1, len, stdout);  // a failed write shows in ferror at the end
            if (filers != nullptr && r.duplicate_of == 0)
                print_filers(q, r, *filers);
        }
    }
    std::string text, escaped;
    for (size_t i = 0; i < q.others.size(); i++) {
        if (i == 0)
            printf("%s! Lines that are not restore lines of this configuration:\n",
                   order.empty() ? "" : "\n");
        if (!other_text(fd, q.others[i], &text))
            return false;
        escaped.resize(4 * text.size() + 1);
        escaped.resize(escape_text(escaped.data(), escaped.size(), text.data(), text.size()));
        printf("  line %5lu  %s\n", static_cast<unsigned long>(q.others[i].number),
               escaped.c_str());
    }
    printf("\n");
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

// Room for one line that records a result.
constexpr size_t RESULT_LINE_SIZE = DOS_LINE_MAX + 1 + 2;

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

// Puts the printf-style line format, with n, the token and the results
// path, into f. A line too long for DOS fails the file.
void put_format(NewFile *f, const char *format, long n, const char *token, const char *results)
{
    char text[RESULT_LINE_SIZE];
    int len = snprintf(text, sizeof text, format, n, token, results);
    if (len > 0 && static_cast<size_t>(len) < sizeof text)
        put_bytes(f, text, static_cast<size_t>(len));
    else
        f->ok = false;  // a results path too long for a DOS line
}

// Writes the start mark of request number n: "MARK n TOKEN" into the DOS
// file results, and the errorlevel set to 1, so that a tape call that
// cannot run leaves 1 behind. With mark (a DOS program), one call of it;
// otherwise (cmd) an ECHO, and VERIFY OTHER, which fails.
void put_mark_lines(NewFile *f, long n, const char *results, const char *token,
                    const char *mark)
{
    if (mark != nullptr) {
        char format[RESULT_LINE_SIZE];
        snprintf(format, sizeof format, "%s %%ld %%s\r\n", mark);
        put_format(f, format, n, token, "");
        return;
    }
    put_format(f, "ECHO MARK %ld %s>>%s\r\n", n, token, results);
    put_bytes(f, "VERIFY OTHER 2>NUL\r\n", 20);
}

// Writes the line that records request number n's success in the DOS file
// results: "LEVEL0 n TOKEN" where its errorlevel is 0. ECHO leaves the
// errorlevel as it was; the token keeps the blank before >> from meeting
// a digit that would name a handle.
void put_result_line(NewFile *f, long n, const char *results, const char *token)
{
    char format[RESULT_LINE_SIZE];
    snprintf(format, sizeof format, "IF NOT ERRORLEVEL 1 ECHO %s0 %%ld %%s >>%%s\r\n", RESULT_TAG);
    put_format(f, format, n, token, results);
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
            put_mark_lines(&f, *kept, a.results, a.token, a.mark);
        put_bytes(&f, line, len);
        if (a.results != nullptr)
            put_result_line(&f, *kept, a.results, a.token);
    }
    put_others_before(UINT32_MAX);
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

// The lines of q that a take leaves out of the run file, read back from
// fd: each that is no request, but for blank lines, labels and a torn
// tail, which are no one's request. False when one cannot be read.
bool collect_left_out(int fd, const Queue &q, std::vector<LeftOutLine> *left)
{
    std::string text;
    for (const Other &o : q.others) {
        if (is_torn_line(q, o.number) || o.kind == LINE_LABEL || o.kind == LINE_BLANK)
            continue;
        if (!other_text(fd, o, &text))
            return false;
        left->push_back(LeftOutLine{static_cast<long>(o.number), o.kind == LINE_EARLIER_CONFIG, text});
    }
    return true;
}

// Puts each restore line of an earlier configuration in left back into
// the batch file: its caller was told it would be restored. False when one
// could not be put back (it stays in the original).
bool requeue_earlier(const DoorConfig &cfg, const std::vector<LeftOutLine> &left)
{
    for (const LeftOutLine &l : left) {
        if (!l.earlier_config)
            continue;
        std::string line = l.text + "\r\n";
        if (append_batch_line(&cfg, line.data(), line.size()) != APPEND_FILED) {
            fail("cannot put a restore line of an earlier configuration back into", cfg.BATCH);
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

// Reads the file fd of size bytes into q; a failure is reported against
// path.
bool read_queue(const DoorConfig &cfg, int fd, long long size, Queue *q, const char *path)
{
    if (parse_queue(cfg, fd, size, q))
        return true;
    fail("cannot read", path);
    return false;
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
    Queue q;
    long kept = 0;
    std::vector<LeftOutLine> left;
    bool read = os_fstat(fd, &o) && read_queue(cfg, fd, o.size, &q, p.org) &&
                collect_left_out(fd, q, &left);
    bool written = read && write_run_file(cfg, fd, q, a, p.redo, &kept) &&
                   name_run_file(p.redo, p.run);
    int why = errno;
    (void)os_close(fd);  // only read from
    if (!read) {
        errno = why;
        return fail("cannot read", p.org);
    }
    if (!written) {
        errno = why;
        fail("cannot write", p.run);
        fprintf(stderr, "voltriev-queue: the requests are safe in %s\n", p.org);
        return QUEUE_FAILED;
    }
    if (!os_remove(p.fresh))
        fail("cannot remove", p.fresh);  // RUNFILE stands: only a leftover
    printf("A take was cut short: %s was written from %s.\n", a.runfile, org.c_str());
    bool requeued = a.keep_others || requeue_earlier(cfg, left);
    print_take(cfg, a, q, org, kept, left);
    return take_needs_attention(a, q, left) || !requeued ? QUEUE_ATTENTION : QUEUE_CLEAN;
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
        char shown[HOST_PATH_SIZE];
        batch_host(cfg, shown, sizeof shown);
        printf("No batch file %s (%s) yet: nothing to take.\n", cfg.BATCH, shown);
        return QUEUE_CLEAN;
    }
    if (fd < 0)
        return fail("cannot open the batch file", cfg.BATCH);
    if (!got.locked) {
        (void)os_close(fd);  // only read from
        return fail("cannot lock the batch file", cfg.BATCH);
    }
    Queue q;
    std::vector<LeftOutLine> left;
    if (!read_queue(cfg, fd, got.size, &q, cfg.BATCH)) {
        (void)os_close(fd);  // only read from
        return QUEUE_FAILED;
    }
    if (!collect_left_out(fd, q, &left)) {
        (void)os_close(fd);  // only read from
        return fail("cannot read", cfg.BATCH);
    }
    long kept;
    // Written before anything moves: a full disk leaves the queue as it was.
    if (!write_run_file(cfg, fd, q, a, p.fresh, &kept)) {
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
    // After the lock is dropped: the door's own appender takes it again.
    bool requeued = a.keep_others || requeue_earlier(cfg, left);
    print_take(cfg, a, q, org, kept, left);
    return take_needs_attention(a, q, left) || !requeued ? QUEUE_ATTENTION : QUEUE_CLEAN;
}

int show_queue(const DoorConfig &cfg, const char *log, const char *tool)
{
    if (!batch_folder_found(cfg, tool))
        return QUEUE_FAILED;
    std::unordered_map<std::string, Filers> filers;
    if (log != nullptr && !read_filers(cfg, log, &filers) && errno != ENOENT)
        return fail("cannot read the request log", log);
    char host[HOST_PATH_SIZE];
    int fd = open_dos_read(cfg.BATCH, host, sizeof host, false);
    if (fd < 0 && errno == ENOENT) {
        batch_host(cfg, host, sizeof host);
        printf("No batch file %s (%s) yet: no requests are pending.\n", cfg.BATCH, host);
        return QUEUE_CLEAN;
    }
    if (fd < 0)
        return fail("cannot open the batch file", cfg.BATCH);
    OsFileInfo info;
    Queue q;
    bool ok = os_fstat(fd, &info) && parse_queue(cfg, fd, info.size, &q);
    if (ok)
        printf("Batch file %s (%s)\n\n", cfg.BATCH, host);
    ok = ok && list_queue(fd, q, log != nullptr ? &filers : nullptr);
    (void)os_close(fd);  // only read from
    if (!ok)
        return fail("cannot read the batch file", cfg.BATCH);
    Counts c = count(q);
    print_summary(q, c);
    // A take cut short between its two names of the file leaves it so.
    if (info.links > 1)
        printf("! The batch file has %lu names (hard links): a take may have been cut "
               "short; the next take finishes it.\n",
               info.links);
    return needs_attention(q, c) || info.links > 1 ? QUEUE_ATTENTION : QUEUE_CLEAN;
}


// A tool started in the wrong folder finds nothing, and must not say
// that all is well.
bool batch_folder_found(const DoorConfig &cfg, const char *tool)
{
    char host[HOST_PATH_SIZE];
    batch_host(cfg, host, sizeof host);
    const char *slash = find_last(host, '/', strlen(host));
    const char *back = find_last(cfg.BATCH, '\\', strlen(cfg.BATCH));
    if (slash == nullptr || back == nullptr)
        return true;  // the current folder
    std::string folder(host, slash == host ? 1 : static_cast<size_t>(slash - host));
    size_t dos_len = static_cast<size_t>(back - cfg.BATCH);
    if (dos_len == 0 || (dos_len == 2 && cfg.BATCH[1] == ':'))
        dos_len++;  // a root keeps its backslash
    std::string dos(cfg.BATCH, dos_len);
    OsFileInfo info;
    if (os_stat(folder.c_str(), &info) && info.directory)
        return true;
    fprintf(stderr, "%s: the batch file's folder %s (here: %s) does not exist: start in the "
                    "door's working folder\n",
            tool, dos.c_str(), folder.c_str());
    return false;
}

bool read_filer_names(const DoorConfig &cfg, const char *log,
                      std::unordered_map<std::string, std::string> *names)
{
    std::unordered_map<std::string, Filers> filers;
    if (!read_filers(cfg, log, &filers))
        return false;
    char name[4 * CALLER_NAME_SIZE + 1];
    for (const auto &[key, who] : filers) {
        std::string &text = (*names)[key];
        std::vector<std::string> named;  // each caller once
        for (const Filer &f : who.latest) {
            std::string one = filer_name(f.caller, name, sizeof name);
            if (std::find(named.begin(), named.end(), one) != named.end())
                continue;
            named.push_back(one);
            text += (text.empty() ? "" : ", ") + one;
        }
        long more = who.count - static_cast<long>(who.latest.size());
        if (more > 0)
            text += " and " + std::to_string(more) + " more";
    }
    return true;
}

std::string batch_host_shown(const DoorConfig &cfg)
{
    char host[HOST_PATH_SIZE];
    batch_host(cfg, host, sizeof host);
    return host;
}

std::string caller_key(const Caller &c)
{
    if (c.user >= 0)
        return std::string("#").append(std::to_string(c.user));
    size_t len = strlen(c.name);
    if (len == 0 || c.name_cut || len >= CALLER_NAME_SIZE - 1)
        return "";
    std::string key = "@";
    for (size_t i = 0; i < len; i++)
        key += static_cast<char>(ascii_upper(static_cast<unsigned char>(c.name[i])));
    return key;
}

namespace {

struct CallerScan {
    const DoorConfig *cfg;
    std::unordered_map<std::string, std::vector<Caller>> *callers;
};

bool gather_caller(const LogEntry *e, void *ctx)
{
    const CallerScan *f = static_cast<const CallerScan *>(ctx);
    bool filed;
    std::string request;
    if (!filing_event(f->cfg, e, &filed, &request))
        return true;
    std::vector<Caller> &who = (*f->callers)[request];
    if (!filed) {
        who.clear();  // restored: what came before is done
        return true;
    }
    std::string key = caller_key(e->caller);
    if (key.empty())
        return true;
    for (const Caller &c : who) {
        if (caller_key(c) == key)
            return true;
    }
    who.push_back(e->caller);
    return true;
}

}  // namespace

bool read_request_callers(const DoorConfig &cfg, const char *log,
                          std::unordered_map<std::string, std::vector<Caller>> *callers)
{
    CallerScan f = {&cfg, callers};
    return scan_log(log, gather_caller, &f);
}

std::string request_key_of(const char *name, size_t name_len, const char *vol, size_t vol_len)
{
    return request_key(name, name_len, vol, vol_len);
}

int take_for_run(const DoorConfig &cfg, const char *runfile, const char *results,
                 const char *token, const char *mark)
{
    QueueArgs a;
    a.runfile = runfile;
    a.results = results;
    a.token = token;
    a.mark = mark;
    a.tool = "voltriev-run";
    return take_queue(cfg, a);
}

std::string left_out_note(const LeftOutLine &l)
{
    std::string shown(4 * l.text.size() + 1, '\0');
    shown.resize(escape_text(shown.data(), shown.size(), l.text.data(), l.text.size()));
    return "! Line " + std::to_string(l.number) +
           (l.earlier_config ? " is a restore line of an earlier configuration, queued again "
                               "and not run: "
                             : " is no restore request and was not run: ") +
           shown;
}

bool read_left_out(const DoorConfig &cfg, const char *host, std::vector<LeftOutLine> *left)
{
    int fd = os_open_read(host, false);
    if (fd < 0)
        return false;
    OsFileInfo info;
    Queue q;
    bool ok = os_fstat(fd, &info) && parse_queue(cfg, fd, info.size, &q) &&
              collect_left_out(fd, q, left);
    int why = errno;
    (void)os_close(fd);  // only read from
    errno = why;
    return ok;
}

int show_pending(const DoorConfig &cfg, const char *log)
{
    return show_queue(cfg, log, "voltriev-run");
}

