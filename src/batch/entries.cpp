// SPDX-License-Identifier: BSD-2-Clause
// The batch file's entries as the tools read them. In this file:
//   - the reading, a block at a time, into requests and other lines;
//   - duplicates, found in one pass through an open hash table;
//   - the run's order, the counts, and what the sysop is told of them;
//   - the lines a take leaves out;
//   - the batch file's host path, for the sysop.
#include "entries.h"

#include "../base/hostpath.h"
#include "../base/text.h"
#include "../platform/platform.h"
#include "batch_file.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The file is read in blocks of this many bytes; a line longer than a
// block is no request and is kept by where it stands.
constexpr size_t READ_BLOCK = 1 << 20;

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
    // Its digits, at most VOL_SIZE - 1 of them, fit; none is 0.
    long long vol = req.vol_len > 0 ? decimal_number(text + req.vol, req.vol_len, UINT16_MAX) : 0;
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

}  // namespace

unsigned volume_key(const Request &r)
{
    if (r.vol_len == 0)
        return NO_VOLUME_KEY;
    unsigned place = r.vol == 0 ? r.vol_len : 4u - r.vol_len;
    return r.vol * 4u + place;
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

// Reads the file fd of size bytes into q; a failure is reported against
// path.
bool read_queue(const DoorConfig &cfg, int fd, long long size, Queue *q, const char *path,
                const char *tool)
{
    if (parse_queue(cfg, fd, size, q))
        return true;
    fail(tool, "cannot read", path);
    return false;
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

int fail(const char *tool, const char *what, const char *path)
{
    fprintf(stderr, "%s: %s %s: %s\n", tool, what, path, lock_error_text(errno));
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

std::string batch_host_shown(const DoorConfig &cfg)
{
    char host[HOST_PATH_SIZE];
    batch_host(cfg, host, sizeof host);
    return host;
}

int say_no_batch_file(const DoorConfig &cfg, const char *so)
{
    char shown[HOST_PATH_SIZE];
    batch_host(cfg, shown, sizeof shown);
    printf("No batch file %s (%s) yet: %s.\n", cfg.BATCH, shown, so);
    return QUEUE_CLEAN;
}
