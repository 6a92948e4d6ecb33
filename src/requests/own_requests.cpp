// SPDX-License-Identifier: BSD-2-Clause
// A caller's own requests. In this file:
//   - a table of his requests, kept as the history folds the log;
//   - the walk, in as many passes as his requests need (each pass keeps
//     one share of them, by a hash of their key, so that the counts are
//     right at any number and the table's room is fixed): a pass whose
//     share outgrows the table halves it where it stands and leaves the
//     other half to a pass of its own, so that the log is walked once for
//     each table's worth of his requests;
//   - the three lists shown.
#include "own_requests.h"

#include "../base/console.h"
#include "../base/restore_line.h"
#include "../base/text.h"
#include "../log/history.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Slots of the table that finds a request by its key: twice the requests,
// so that a search ends at a free slot soon.
constexpr int OWN_SLOTS = 2 * OWN_REQUESTS_MAX;

// Bits of the quick look-up of a result among the caller's requests.
constexpr unsigned OWN_HASH_BITS = 1u << 14;

// The most passes a walk takes; more requests than this many tables hold
// are left out of the last.
constexpr unsigned OWN_PASSES_MAX = 1u << 12;

// Room for the words the sysop gave a failure's exit code, and a zero byte.
constexpr size_t OWN_WHY_SIZE = 64;

struct OwnRequest {
    char line[DOS_LINE_MAX + 1];  // the restore line he filed (a longer one never is)
    unsigned hash;                // result_hash of its line
    unsigned mark;                // restore_line_mark of its line
    CallerFilings f;
    FilingPlace place;            // where his filings of it stand
    char why[OWN_WHY_SIZE];       // the latest failure's words, empty for none
};

// One pass of the walk through the log: his calls, his requests and their
// results, for the requests of one share.
struct OwnScan {
    const DoorConfig *cfg;
    OwnRequest req[OWN_REQUESTS_MAX];
    int count;
    short slot[OWN_SLOTS];  // index + 1 into req, 0 for a free slot
    unsigned char wanted[OWN_HASH_BITS / 8];  // result_hash bits of his lines
    unsigned char marked[OWN_HASH_BITS / 8];  // restore_line_mark bits of his lines
    unsigned share, shares;  // this pass keeps the requests whose hash % shares is share
    bool full;               // a request of the share found no room, nor a half to leave
    // The shares left for passes of their own, halves a pass left.
    unsigned left_share[OWN_PASSES_MAX], left_shares[OWN_PASSES_MAX];
    int left;
    RunStarts runs;          // the latest restore runs' starts
    bool answered;           // a run said what became of some request
    long last_start;         // the line of his latest start, -1 for none
    long prev_start;         // of the one before it
};

// True when the request in r is the one of key k.
static bool is_request(const OwnScan *s, const OwnRequest *r, const RequestKey *k, unsigned hash)
{
    if (r->hash != hash)
        return false;
    RequestKey mine;
    request_key(s->cfg, r->line, strlen(r->line), &mine);
    return mine.len == k->len && memcmp(mine.text, k->text, k->len) == 0;
}

static void set_bit(unsigned char *bits, unsigned value)
{
    unsigned bit = value % OWN_HASH_BITS;
    bits[bit / 8] = static_cast<unsigned char>(bits[bit / 8] | (1u << (bit % 8)));
}

static bool bit_set(const unsigned char *bits, unsigned value)
{
    unsigned bit = value % OWN_HASH_BITS;
    return (bits[bit / 8] & (1u << (bit % 8))) != 0;
}

// Notes request r for the quick looks at results.
static void mark_wanted(OwnScan *s, const OwnRequest *r)
{
    set_bit(s->wanted, r->hash);
    set_bit(s->marked, r->mark);
}

// Puts the slots back for the requests that stand in the table.
static void index_requests(OwnScan *s)
{
    memset(s->slot, 0, sizeof s->slot);
    for (int i = 0; i < s->count; i++) {
        unsigned at = s->req[i].hash % OWN_SLOTS;
        while (s->slot[at] != 0)
            at = (at + 1) % OWN_SLOTS;
        s->slot[at] = static_cast<short>(i + 1);
    }
}

// Makes room by dropping the requests that are done and told: none of his
// filings pending, and a result from before his call before the latest.
static void drop_told(OwnScan *s)
{
    int kept = 0;
    for (int i = 0; i < s->count; i++) {
        if (filings_owed(&s->req[i].f, s->prev_start))
            s->req[kept++] = s->req[i];
    }
    s->count = kept;
    index_requests(s);
}

// Halves the share of this pass where the walk stands: the requests of
// one half stay, the other half is left to a pass of its own. False when
// the shares are as small as they may be.
static bool halve_share(OwnScan *s)
{
    if (s->shares == OWN_PASSES_MAX || s->left == OWN_PASSES_MAX)
        return false;
    s->left_share[s->left] = s->share + s->shares;
    s->left_shares[s->left] = 2 * s->shares;
    s->left++;
    s->shares *= 2;
    int kept = 0;
    memset(s->wanted, 0, sizeof s->wanted);
    memset(s->marked, 0, sizeof s->marked);
    for (int i = 0; i < s->count; i++) {
        if (s->req[i].hash % s->shares != s->share)
            continue;
        s->req[kept++] = s->req[i];
        mark_wanted(s, &s->req[i]);
    }
    s->count = kept;
    index_requests(s);
    return true;
}

// His request of key k (made when add and the share has room), or null.
static OwnRequest *find_request(OwnScan *s, const RequestKey *k, const char *line, bool add)
{
    unsigned hash = result_hash(line, strlen(line), false);
    if (hash % s->shares != s->share)
        return nullptr;
    unsigned at = hash % OWN_SLOTS;
    for (;; at = (at + 1) % OWN_SLOTS) {
        int i = s->slot[at] - 1;
        if (i < 0)
            break;
        if (is_request(s, &s->req[i], k, hash))
            return &s->req[i];
    }
    if (!add || strlen(line) > DOS_LINE_MAX)
        return nullptr;
    if (s->count == OWN_REQUESTS_MAX) {
        drop_told(s);
        if (s->count == OWN_REQUESTS_MAX && !halve_share(s)) {
            s->full = true;
            return nullptr;
        }
        return find_request(s, k, line, add);
    }
    OwnRequest *r = &s->req[s->count++];
    s->slot[at] = static_cast<short>(s->count);
    copy_text(r->line, sizeof r->line, line, strlen(line));
    r->hash = hash;
    r->mark = restore_line_mark(line, strlen(line));
    r->f = no_filings();
    r->place = no_place();
    r->why[0] = '\0';
    mark_wanted(s, r);
    return r;
}

static bool follow_event(const HistoryEvent *h, long start, void *ctx)
{
    OwnScan *s = static_cast<OwnScan *>(ctx);
    if (h->kind == HISTORY_RUN) {
        const char *time = h->entry->time;
        long long at = utc_stamp_seconds(time, strlen(time));
        if (at >= 0)
            note_run_start(&s->runs, at);
        // A run takes whatever of his waits in the batch file.
        for (int i = 0; i < s->count; i++)
            place_event(&s->req[i].place, h, start, true);
        return true;
    }
    if (h->kind == HISTORY_COUNTED)
        return true;
    if (h->kind == HISTORY_CALL) {
        s->prev_start = s->last_start;
        s->last_start = h->at;
        return true;
    }
    OwnRequest *r = find_request(s, &h->request, h->entry->line, h->kind == HISTORY_FILED);
    if (r == nullptr)  // another share's, or past the last table's room
        return true;
    place_event(&r->place, h, start, true);
    if (h->kind == HISTORY_FILED)
        fold_filing(&r->f, h->at);
    else if (h->kind == HISTORY_WITHDRAWN)
        fold_withdrawal(&r->f);
    else if (fold_result(&r->f, h, start)) {
        if (h->restored)
            r->why[0] = '\0';
        else
            failure_words(h->entry->detail, r->why, sizeof r->why);
    }
    return true;
}

// A filing of another share, and a result of none of his requests, are
// not read.
static bool may_be_wanted(bool filed, unsigned hash, void *ctx)
{
    const OwnScan *s = static_cast<const OwnScan *>(ctx);
    if (filed)
        return hash % s->shares == s->share;
    return s->count > 0 && bit_set(s->wanted, hash);
}

// A result whose LINE field's mark is of none of his requests is not read.
static bool may_be_marked(unsigned mark, void *ctx)
{
    const OwnScan *s = static_cast<const OwnScan *>(ctx);
    return s->count > 0 && bit_set(s->marked, mark);
}

// What the restore run last said of a request since the caller's last call.
enum OwnList { LIST_PENDING, LIST_RESTORED, LIST_FAILED, LISTS };

// One list as shown: its first lines, and how many there are in all.
struct ListedRequests {
    char line[OWN_LIST_LINES][DOS_LINE_MAX + 1];
    char why[OWN_LIST_LINES][OWN_WHY_SIZE];  // a failure's words, shown after it
    bool held[OWN_LIST_LINES];  // waiting in a run that took it, not in the batch file
    int lines;
    long total;
    long queued;  // of the total, those waiting in the batch file
};

// Walks the log once for the requests of one share into s. False, with
// errno set, when it cannot be read.
static bool walk_share(const DoorConfig *cfg, RequestLog *log, OwnScan *s, unsigned share,
                       unsigned shares)
{
    s->cfg = cfg;
    s->count = 0;
    memset(s->slot, 0, sizeof s->slot);
    memset(s->wanted, 0, sizeof s->wanted);
    memset(s->marked, 0, sizeof s->marked);
    s->share = share;
    s->shares = shares;
    s->full = false;
    s->last_start = s->prev_start = -1;
    s->runs.count = 0;
    s->answered = false;
    HistoryReader reader = {follow_event, s, &log->caller,
                            may_be_wanted, may_be_marked, &s->answered};
    return fold_history(cfg, log->path, &reader);
}

// Adds the requests of one walked share to the lists; since is the line
// after which a result is news.
static void add_share_to_lists(const OwnScan *s, long since, ListedRequests *lists)
{
    for (int i = 0; i < s->count; i++) {
        const CallerFilings *f = &s->req[i].f;
        bool in[LISTS] = {f->latest_line >= 0, f->result_line > since && f->restored,
                          f->result_line > since && !f->restored};
        for (int k = 0; k < LISTS; k++) {
            if (!in[k])
                continue;
            ListedRequests *l = &lists[k];
            if (l->lines < OWN_LIST_LINES) {
                copy_text(l->line[l->lines], sizeof l->line[0], s->req[i].line,
                          strlen(s->req[i].line));
                const char *why = k == LIST_FAILED ? s->req[i].why : "";
                copy_text(l->why[l->lines], sizeof l->why[0], why, strlen(why));
                const FilingPlace *p = &s->req[i].place;
                l->held[l->lines] = k == LIST_PENDING && p->queued == 0 && p->in_run > 0;
                l->lines++;
            }
            l->total++;
            const FilingPlace *p = &s->req[i].place;
            l->queued += k == LIST_PENDING && !(p->queued == 0 && p->in_run > 0);
        }
    }
}

void write_request(const DoorConfig *cfg, const char *line)
{
    char name[FILENAME_SIZE];
    char vol[VOL_SIZE];
    RestoreRequest r;
    if (!parse_restore_line(cfg, line, strlen(line), &r)) {
        write_text(line);
        return;
    }
    copy_text(name, sizeof name, line + r.name, r.name_len);
    copy_text(vol, sizeof vol, line + r.vol, r.vol_len);
    write_text(name);
    write_text(" from Volume #");
    write_text(vol);
}

// Shows list l under heading: its first lines, then how many more. With
// numbered, those that may be taken back are numbered from 1, and one a
// run holds says so instead.
static void show_list(const DoorConfig *cfg, const ListedRequests *l, const char *heading,
                      bool numbered = false)
{
    if (l->total == 0)
        return;
    write_text("\n");
    write_text(heading);
    int n = 0;
    for (int i = 0; i < l->lines; i++) {
        char number[16];
        snprintf(number, sizeof number, "  %d. ", ++n);
        bool held = numbered && l->held[i];
        if (held)
            n--;
        write_text(numbered && !held ? number : "  ");
        write_request(cfg, l->line[i]);
        if (held)
            write_text(" (in the restore run now)");
        if (l->why[i][0] != '\0') {
            write_text(" (");
            write_text(l->why[i]);
            write_text(")");
        }
        write_text("\n");
    }
    if (l->total > l->lines) {
        char text[48];
        snprintf(text, sizeof text, "  and %ld more\n", l->total - l->lines);
        write_text(text);
    }
}

long show_own_requests(const DoorConfig *cfg, RequestLog *log)
{
    return show_own_requests(cfg, log, nullptr, false, nullptr);
}

// Walks the log for the caller of log into lists, in as many passes as
// his requests need. Returns 1 when walked, 0 when there is no log yet, -1
// when the log cannot be read (errno set) or tells him from nobody.
static int walk_own(const DoorConfig *cfg, RequestLog *log, OwnScan *s, ListedRequests *lists)
{
    for (int k = 0; k < LISTS; k++) {
        lists[k].lines = 0;
        lists[k].total = 0;
        lists[k].queued = 0;
    }
    s->left_share[0] = 0;
    s->left_shares[0] = 1;
    s->left = 1;
    while (s->left > 0) {
        s->left--;
        if (!walk_share(cfg, log, s, s->left_share[s->left], s->left_shares[s->left]))
            return errno == ENOENT ? 0 : -1;
        // This run's own start is the latest, unless it could not be
        // logged; what the restore run said before the call before it
        // was told then.
        add_share_to_lists(s, log->started ? s->prev_start : s->last_start, lists);
    }
    return 1;
}

// True when log names a caller whose requests the log can tell.
static bool caller_known(const RequestLog *log)
{
    CallerKey key;
    return log != nullptr && log->path != nullptr && caller_key(&log->caller, &key);
}

long show_own_requests(const DoorConfig *cfg, RequestLog *log, OwnWaiting *waiting,
                       bool waiting_only, const RunTimes *times)
{
    OwnScan s;  // some 100 KB
    ListedRequests lists[LISTS];  // some 4 KB

    if (waiting != nullptr)
        waiting->lines = 0;
    if (log == nullptr || log->path == nullptr ||
        (log->caller.user[0] == '\0' && log->caller.name[0] == '\0'))
        return -1;
    int walked = walk_own(cfg, log, &s, lists);
    if (walked < 0) {
        (void)sysop_note(log, "cannot read the request log", log->path, strerror(errno));
        return -1;
    }
    if (walked == 0)
        return caller_known(log) ? 0 : -1;
    show_list(cfg, &lists[LIST_PENDING], "Your requests still waiting for the restore run:\n",
              waiting != nullptr);
    if (waiting != nullptr) {
        // The numbers stand for the requests that may be taken back.
        const ListedRequests *l = &lists[LIST_PENDING];
        for (int i = 0; i < l->lines; i++) {
            if (!l->held[i])
                copy_text(waiting->line[waiting->lines++], sizeof waiting->line[0], l->line[i],
                          strlen(l->line[i]));
        }
    }
    if (!waiting_only) {
        // A log from before runs logged their starts names none, yet
        // runs answered: when the last one ran it cannot tell.
        if (times != nullptr && (s.runs.count > 0 || !s.answered))
            say_next_run(cfg, times, &s.runs, lists[LIST_PENDING].queued);
        show_list(cfg, &lists[LIST_RESTORED], "Restored since your last call:\n");
        show_list(cfg, &lists[LIST_FAILED],
                  "Not restored since your last call, and queued again:\n");
    }
    return caller_known(log) ? lists[LIST_PENDING].total : -1;
}

long pending_requests(const DoorConfig *cfg, RequestLog *log)
{
    OwnScan s;  // some 100 KB
    ListedRequests lists[LISTS];  // some 4 KB
    if (!caller_known(log))
        return -1;
    int walked = walk_own(cfg, log, &s, lists);
    return walked < 0 ? -1 : walked == 0 ? 0 : lists[LIST_PENDING].total;
}

// The count of a caller's filings since a time, and the time of the one
// numbered pick (from 0, in the log's order, which is the order of time).
struct DayCount {
    long long since;   // seconds since 1970
    long count;
    long pick;         // -1: none
    long long picked;  // its time, -1 until it comes
};

constexpr long long DAY_SECONDS = 24 * 60 * 60;

static bool count_filing(const HistoryEvent *h, long, void *ctx)
{
    DayCount *d = static_cast<DayCount *>(ctx);
    const char *t = h->entry->time;
    long long at = utc_stamp_seconds(t, strlen(t));
    // A filing of the day that a rotation kept counts as the filing.
    if ((h->kind == HISTORY_FILED || h->kind == HISTORY_COUNTED) && at > d->since) {
        if (d->count == d->pick)
            d->picked = at;
        d->count++;
    }
    return true;
}

// Counts the caller's filings of the 24 hours before now into d, picking
// as d says. False when the log cannot tell (errno ENOENT: no log yet).
static bool count_day(const DoorConfig *cfg, RequestLog *log, const char *now, DayCount *d)
{
    CallerKey key;
    long long at = utc_stamp_seconds(now, strlen(now));
    if (log == nullptr || log->path == nullptr || !caller_key(&log->caller, &key) || at < 0) {
        errno = EINVAL;
        return false;
    }
    d->since = at - DAY_SECONDS;
    HistoryReader reader = {count_filing, d, &log->caller, nullptr, nullptr, nullptr};
    return fold_history(cfg, log->path, &reader);
}

long filed_in_a_day(const DoorConfig *cfg, RequestLog *log, const char *now)
{
    DayCount d = {0, 0, -1, -1};
    if (!count_day(cfg, log, now, &d))
        return errno == ENOENT ? 0 : -1;
    return d.count;
}

bool filing_allowed_again(const DoorConfig *cfg, RequestLog *log, const char *now, long most,
                          char *again)
{
    DayCount d = {0, 0, -1, -1};
    if (most <= 0 || !count_day(cfg, log, now, &d) || d.count < most)
        return false;
    // Once the filing numbered count - most passes out of the 24 hours,
    // most - 1 are left in them.
    DayCount second = {0, 0, d.count - most, -1};
    if (!count_day(cfg, log, now, &second) || second.picked < 0)
        return false;
    utc_stamp_text(second.picked + DAY_SECONDS, again);
    return true;
}
