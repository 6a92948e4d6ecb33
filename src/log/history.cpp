// SPDX-License-Identifier: BSD-2-Clause
// The history of requests. In this file:
//   - the caller key and the request key;
//   - what a log line is to the history, and the runs' starts;
//   - the rules of one caller's part in one request, and where its
//     filings stand (in the batch file, in a run);
//   - the walk over the log, with the quick look that leaves most lines
//     unread.
#include "history.h"

#include "../base/hostpath.h"
#include "../base/restore_line.h"
#include "../base/text.h"

#include <cstdio>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

bool caller_key(const Caller *c, CallerKey *k)
{
    k->text[0] = '\0';
    // A key or name that fills its room may have been cut to fit it.
    size_t len = strlen(c->user);
    if (len > 0) {
        if (c->user_cut || len >= CALLER_USER_SIZE - 1)
            return false;
        k->text[0] = '#';
        copy_text(k->text + 1, sizeof k->text - 1, c->user, len);
        return true;
    }
    len = strlen(c->name);
    if (len == 0 || c->name_cut || len >= CALLER_NAME_SIZE - 1)
        return false;
    k->text[0] = '@';
    for (size_t i = 0; i < len; i++)
        k->text[i + 1] = static_cast<char>(ascii_upper(static_cast<unsigned char>(c->name[i])));
    k->text[len + 1] = '\0';
    return true;
}

bool same_caller(const Caller *a, const Caller *b)
{
    CallerKey ka, kb;
    return caller_key(a, &ka) && caller_key(b, &kb) && strcmp(ka.text, kb.text) == 0;
}

// Appends the len bytes at text to k, in upper case where upper, cut to fit.
static void key_add(RequestKey *k, const char *text, size_t len, bool upper)
{
    for (size_t i = 0; i < len && k->len + 1 < sizeof k->text; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        k->text[k->len++] = static_cast<char>(upper ? ascii_upper(c) : c);
    }
    k->text[k->len] = '\0';
}

void request_key_of(const char *name, size_t name_len, const char *vol, size_t vol_len,
                    RequestKey *k)
{
    k->len = 0;
    key_add(k, name, name_len, true);
    key_add(k, "/", 1, false);
    key_add(k, vol, vol_len, false);
}

void request_key(const DoorConfig *cfg, const char *line, size_t len, RequestKey *k)
{
    RestoreRequest r;
    if (parse_restore_line(cfg, line, len, &r)) {
        request_key_of(line + r.name, r.name_len, line + r.vol, r.vol_len, k);
        return;
    }
    k->len = 0;
    key_add(k, "=", 1, false);
    key_add(k, line, len, true);
}

// RUN_NAMED_AFTER and RUN_NAMED together, where a run's name follows the
// rest of a detail.
static const char NAMED_AFTER[] = "; run ";
static_assert(sizeof NAMED_AFTER == sizeof RUN_NAMED_AFTER + sizeof RUN_NAMED - 1);

size_t detail_naming_run(char *buf, size_t size, const char *what, const char *name)
{
    int n = snprintf(buf, size, "%s%s%s", what, what[0] != '\0' ? RUN_NAMED_AFTER : "", name);
    return n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// Where the run's name stands in detail (after its RUN_NAMED), or null.
static const char *run_name_at(const char *detail)
{
    const char *at = nullptr;
    if (strncmp(detail, RUN_NAMED, sizeof RUN_NAMED - 1) == 0)
        at = detail + sizeof RUN_NAMED - 1;
    for (const char *p = strstr(detail, NAMED_AFTER); p != nullptr; p = strstr(p + 1, NAMED_AFTER))
        at = p + sizeof NAMED_AFTER - 1;
    return at;
}

void run_name_of(const char *detail, char *name)
{
    const char *at = run_name_at(detail);
    name[0] = '\0';
    if (at != nullptr)
        copy_text(name, RUN_NAME_SIZE, at, strlen(at));
}

void failure_words(const char *detail, char *words, size_t size)
{
    words[0] = '\0';
    if (strncmp(detail, REASON_CODE, sizeof REASON_CODE - 1) != 0)
        return;
    const char *p = detail + sizeof REASON_CODE - 1;
    p += leading_digits(p, strlen(p), strlen(p));
    if (strncmp(p, REASON_WORDS, sizeof REASON_WORDS - 1) != 0)
        return;
    p += sizeof REASON_WORDS - 1;
    const char *end = strstr(p, NAMED_AFTER);
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    size_t n = 0;
    for (size_t i = 0; i < len && n + 1 < size; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c != 0x7f)
            words[n++] = static_cast<char>(c);
    }
    words[n] = '\0';
}

void read_history_event(const DoorConfig *cfg, const LogEntry *e, long at, HistoryEvent *h)
{
    h->kind = HISTORY_OTHER;
    h->at = at;
    h->entry = e;
    h->caller.text[0] = '\0';
    h->request.len = 0;
    h->request.text[0] = '\0';
    h->run[0] = '\0';
    h->finishes[0] = '\0';
    h->restored = false;
    bool known = caller_key(&e->caller, &h->caller);
    if (strcmp(e->event, LOG_START) == 0) {
        // A restore run logs its start as nobody, and says so.
        if (known)
            h->kind = HISTORY_CALL;
        else if (e->caller.node < 0 && e->caller.name[0] == '\0' &&
                 strncmp(e->detail, RUN_START_DETAIL, sizeof RUN_START_DETAIL - 1) == 0) {
            h->kind = HISTORY_RUN;
            run_name_of(e->detail, h->run);
            // "restore run; finishes NAME; run NEW"
            static const char FINISHING[] = "restore run; finishes ";
            static_assert(sizeof FINISHING == sizeof RUN_START_DETAIL + sizeof RUN_NAMED_AFTER +
                                                  sizeof RUN_FINISHES - 2);
            if (strncmp(e->detail, FINISHING, sizeof FINISHING - 1) == 0) {
                const char *name = e->detail + sizeof FINISHING - 1;
                size_t n = strcspn(name, ";");
                copy_text(h->finishes, RUN_NAME_SIZE, name, n);
            }
        }
        return;
    }
    if (e->line[0] == '\0')
        return;
    bool filed = strcmp(e->event, LOG_FILED) == 0;
    bool withdrawn = strcmp(e->event, LOG_WITHDRAWN) == 0;
    if (strcmp(e->event, LOG_COUNTED) == 0) {
        if (known) {
            h->kind = HISTORY_COUNTED;
            request_key(cfg, e->line, strlen(e->line), &h->request);
        }
        return;
    }
    h->restored = strcmp(e->event, LOG_RESTORED) == 0;
    if (!filed && !withdrawn && !h->restored && strcmp(e->event, LOG_RESTORE_FAILED) != 0)
        return;
    if (withdrawn && !known)
        return;  // nobody the log can tell apart: it names no filing of his
    h->kind = filed ? HISTORY_FILED : withdrawn ? HISTORY_WITHDRAWN : HISTORY_RESULT;
    filed = filed || withdrawn;
    request_key(cfg, e->line, strlen(e->line), &h->request);
    if (!filed)
        run_name_of(e->detail, h->run);
}

// Notes the start of a run, at line at, which the results of that run
// name.
static void note_run(HistoryRuns *runs, const HistoryEvent *h, long at)
{
    if (h->run[0] == '\0')
        return;
    int slot = runs->next;
    for (int i = 0; i < HISTORY_RUNS; i++) {
        if (runs->at[i] >= 0 && strcmp(runs->name[i], h->run) == 0)
            slot = i;  // started again (a run never is): the latest counts
    }
    copy_text(runs->name[slot], RUN_NAME_SIZE, h->run, strlen(h->run));
    runs->at[slot] = at;
    if (slot == runs->next)
        runs->next = (runs->next + 1) % HISTORY_RUNS;
}

long run_start(const HistoryRuns *runs, const char *run)
{
    for (int i = 0; run[0] != '\0' && i < HISTORY_RUNS; i++) {
        if (runs->at[i] >= 0 && strcmp(runs->name[i], run) == 0)
            return runs->at[i];
    }
    return -1;
}

CallerFilings no_filings()
{
    return CallerFilings{-1, -1, 0, -1, -1, false};
}

void fold_filing(CallerFilings *f, long at)
{
    if (f->latest_line < 0)
        f->first_line = at;
    f->latest_line = at;
    f->count++;
}

void fold_withdrawal(CallerFilings *f)
{
    f->first_line = f->latest_line = -1;
    f->count = 0;
}

bool run_took(long filed_at, long start)
{
    return start < 0 || filed_at < start;
}

bool fold_result(CallerFilings *f, const HistoryEvent *h, long start)
{
    if (f->latest_line < 0 || !run_took(f->first_line, start))
        return false;  // nothing of his was taken by this run
    bool all = run_took(f->latest_line, start);
    f->answered_line = all ? f->latest_line : f->first_line;
    f->result_line = h->at;
    f->restored = h->restored;
    if (!h->restored)
        return true;  // put back into the queue: still pending
    if (all) {
        f->first_line = f->latest_line = -1;
        f->count = 0;
    } else {
        // Filed again after the take: that filing waits for the next run.
        f->first_line = f->latest_line;
        f->count = 1;
    }
    return true;
}

bool filings_owed(const CallerFilings *f, long call)
{
    return f->latest_line >= 0 || (f->result_line >= 0 && call < f->result_line);
}

FilingPlace no_place()
{
    return FilingPlace{0, 0};
}

void place_event(FilingPlace *p, const HistoryEvent *h, long start, bool his)
{
    switch (h->kind) {
    case HISTORY_FILED:
        p->queued += his ? 1 : 0;
        break;
    case HISTORY_WITHDRAWN:
        if (his)
            p->queued = 0;
        break;
    case HISTORY_RUN:
        if (h->finishes[0] != '\0')
            break;  // it takes nothing the doors filed since the take it finishes
        p->in_run += p->queued;
        p->queued = 0;
        break;
    case HISTORY_RESULT:
        // A log that names no run's start: it took, and answered, all.
        if (h->restored && run_took(LONG_MAX, start))
            p->queued = 0;
        if (!h->restored)
            p->queued += p->in_run;
        p->in_run = 0;
        break;
    default:
        break;
    }
}

namespace {

// One caller's filings of the request request_standing reads.
struct StandingSlot {
    CallerKey key;
    FilingPlace place;
};

struct Standing {
    const Caller *who;
    CallerKey who_key;
    bool who_known;
    RequestKey key;
    unsigned hash;
    StandingSlot slot[STANDING_CALLERS];
    int slots;
    FilingPlace crowd;  // the callers past the table, as one
    RequestStanding *out;
};

bool same_request(const RequestKey *a, const RequestKey *b)
{
    return a->len == b->len && memcmp(a->text, b->text, a->len) == 0;
}

// The slot of caller key (empty: the callers the log cannot tell apart,
// all one), or the crowd when the table is full.
FilingPlace *standing_place(Standing *s, const CallerKey *key)
{
    for (int i = 0; i < s->slots; i++) {
        if (strcmp(s->slot[i].key.text, key->text) == 0)
            return &s->slot[i].place;
    }
    if (s->slots == STANDING_CALLERS)
        return &s->crowd;
    StandingSlot *n = &s->slot[s->slots++];
    n->key = *key;
    n->place = no_place();
    return &n->place;
}

bool follow_standing(const HistoryEvent *h, long start, void *ctx)
{
    Standing *s = static_cast<Standing *>(ctx);
    if (h->kind == HISTORY_RUN || h->kind == HISTORY_RESULT) {
        if (h->kind == HISTORY_RESULT && !same_request(&h->request, &s->key))
            return true;
        for (int i = 0; i < s->slots; i++)
            place_event(&s->slot[i].place, h, start, false);
        place_event(&s->crowd, h, start, false);
        return true;
    }
    if ((h->kind != HISTORY_FILED && h->kind != HISTORY_WITHDRAWN) ||
        !same_request(&h->request, &s->key))
        return true;
    s->out->known = true;
    place_event(standing_place(s, &h->caller), h, start, true);
    return true;
}

bool standing_wanted(bool, unsigned hash, void *ctx)
{
    return hash == static_cast<const Standing *>(ctx)->hash;
}

}  // namespace

bool request_standing(const DoorConfig *cfg, const char *path, const Caller *who,
                      const char *line, size_t len, RequestStanding *out)
{
    Standing s;  // some 4 KB
    s.who = who;
    s.who_known = caller_key(who, &s.who_key);
    request_key(cfg, line, len, &s.key);
    s.hash = result_hash(line, len, false);
    s.slots = 0;
    s.crowd = no_place();
    s.out = out;
    *out = RequestStanding{false, no_place(), 0, 0};
    HistoryReader reader = {follow_standing, &s, nullptr, standing_wanted, nullptr, nullptr};
    if (!fold_history(cfg, path, &reader))
        return false;
    for (int i = 0; i < s.slots; i++) {
        const StandingSlot *t = &s.slot[i];
        if (s.who_known && strcmp(t->key.text, s.who_key.text) == 0) {
            out->mine = t->place;
            continue;
        }
        out->others_queued += t->place.queued;
        out->others_in_run += t->place.in_run;
    }
    out->others_queued += s.crowd.queued;
    out->others_in_run += s.crowd.in_run;
    return true;
}

unsigned result_hash(const char *text, size_t len, bool escaped)
{
    // Two running sums (Fletcher's), an add a byte each.
    constexpr size_t ROOM = sizeof(LogEntry{}.line) - 1;  // bytes read back at most
    unsigned sum = 0, placed = 0;
    size_t n = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < len && n < ROOM; i++, n++) {
        unsigned c = p[i];
        if (c == '\\' && escaped) {
            int e = log_escape_at(text, len, i);
            if (e >= 0) {
                c = static_cast<unsigned>(e);
                i += 3;
            }
        }
        if (c == 0)
            break;  // the line read back ends here
        // ascii_upper without a branch: most of a log's bytes are hashed here.
        c -= (c - 'a' < 26u) << 5;
        sum += c;
        placed += sum;
    }
    return (placed * 2654435761u) ^ (sum * 40503u) ^ static_cast<unsigned>(n);
}

// The mark of a field of len bytes from its eight middle bytes.
static unsigned mark_of(const char *field, size_t len)
{
    constexpr size_t SPAN = 8;
    unsigned char middle[SPAN] = {};
    size_t from = len > SPAN ? (len - SPAN) / 2 : 0;
    size_t n = len - from < SPAN ? len - from : SPAN;
    memcpy(middle, field + from, n);
    unsigned mark = static_cast<unsigned>(len) * 0x9e3779b1u;
    // Letters folded with their case; other bytes may fold together too,
    // which makes no mark of one request differ.
    for (size_t i = 0; i < SPAN; i++)
        mark = (mark ^ (middle[i] | 0x20u)) * 16777619u;
    return mark;
}

// True when byte c stands in a field as escape_text writes it: printable
// ASCII but the backslash.
static bool plain_byte(unsigned c)
{
    return c >= 0x20 && c < 0x7f && c != '\\';
}

// True when the escape at field[i] (of len bytes) is one the log's
// writer writes: of a byte that is not plain, and not a zero byte, which
// would end the line read back.
static bool written_escape(const char *field, size_t len, size_t i)
{
    static const char BACKSLASH[] = "\\x5C";  // most of a log's escapes: its lines' paths
    if (len - i >= 4 && memcmp(field + i, BACKSLASH, 4) == 0)
        return true;
    int e = log_escape_at(field, len, i);
    return e > 0 && !plain_byte(static_cast<unsigned>(e));
}

bool line_mark(const char *field, size_t len, unsigned *mark)
{
    constexpr uint64_t ONES = 0x0101010101010101u;
    constexpr uint64_t LOWS = 0x7f7f7f7f7f7f7f7fu;
    size_t i = 0;
    // A word at a time: no byte below 0x20, none of 0x7F and above, and
    // each backslash the start of an escape the writer writes. The bytes
    // of an escape after its backslash are plain, wherever the words cut.
    for (; std::endian::native == std::endian::little && len - i >= 8; i += 8) {
        uint64_t w;
        memcpy(&w, field + i, sizeof w);
        uint64_t d = w ^ (ONES * 0x7f);
        if ((((w - ONES * 0x20) & ~w) | ((d - ONES) & ~d) | w) & ~LOWS)
            return false;
        uint64_t b = w ^ (ONES * '\\');
        uint64_t backslashes = ~(((b & LOWS) + LOWS) | b | LOWS);  // exact: one bit each
        while (backslashes != 0) {
            size_t at = i + static_cast<size_t>(std::countr_zero(backslashes)) / 8;
            if (!written_escape(field, len, at))
                return false;
            backslashes &= backslashes - 1;
        }
    }
    for (; i < len; i++) {
        unsigned c = static_cast<unsigned char>(field[i]);
        if (c == '\\' ? !written_escape(field, len, i) : !plain_byte(c))
            return false;
    }
    *mark = mark_of(field, len);
    return true;
}

unsigned restore_line_mark(const char *line, size_t len)
{
    char field[4 * DOS_LINE_MAX + 1];  // each byte escaped at most in four
    size_t n = escape_text(field, sizeof field, line, len, true);
    return mark_of(field, n);
}

// The event names the quick look tells apart.
enum QuickEvent { QUICK_OTHER, QUICK_START, QUICK_FILED, QUICK_RESULT };

static QuickEvent quick_event(const char *event, size_t n)
{
    auto is = [&](const char *name, size_t size) { return n == size - 1 && memcmp(event, name, n) == 0; };
    if (is(LOG_START, sizeof LOG_START))
        return QUICK_START;
    // A withdrawal is a caller's line about his filing: read as one.
    if (is(LOG_FILED, sizeof LOG_FILED) || is(LOG_WITHDRAWN, sizeof LOG_WITHDRAWN) ||
        is(LOG_COUNTED, sizeof LOG_COUNTED))
        return QUICK_FILED;
    if (is(LOG_RESTORED, sizeof LOG_RESTORED) || is(LOG_RESTORE_FAILED, sizeof LOG_RESTORE_FAILED))
        return QUICK_RESULT;
    return QUICK_OTHER;
}

// True when the USER field (len bytes at text) may be that of a line of
// caller c: his key, or, for a caller without one, no key (his name is
// compared once the line is read).
static bool may_be_his(const Caller *c, const char *text, size_t len)
{
    if (len == 0)
        return false;
    if (len == 1 && text[0] == '-')
        return c->user[0] == '\0';
    // A field without an escape is the key as it stands.
    if (memchr(text, '\\', len) == nullptr)
        return len < CALLER_USER_SIZE && memcmp(text, c->user, len) == 0 && c->user[len] == '\0';
    char user[CALLER_USER_SIZE];
    if (!read_log_user(text, len, user, sizeof user))
        return false;
    return strcmp(user, c->user) == 0;
}

// True when the len bytes at text, one log line, may be an event the
// reader keeps; most lines of a long log are looked at no further than
// their event.
static bool worth_reading(const HistoryReader *r, const char *text, size_t len)
{
    size_t tab[6];  // after TIME, NODE, USER, NAME, EVENT and DETAIL
    // TIME is a stamp of OS_STAMP_SIZE - 1 bytes as the log writes it, and
    // NODE and USER a few digits: each byte of those looked at is cheaper
    // than a call for each tab.
    size_t found = 0;
    size_t i = len >= OS_STAMP_SIZE && text[OS_STAMP_SIZE - 1] == '\t' ? OS_STAMP_SIZE - 1 : 0;
    for (; found < 3 && i < len; i++) {
        if (text[i] == '\t')
            tab[found++] = i;
    }
    if (found != 3)
        return false;
    const char *user = text + tab[1] + 1;
    size_t user_len = tab[2] - tab[1] - 1;
    bool nobody = user_len == 1 && user[0] == '-';  // a restore run's lines
    // Most lines of a long log are another caller's, and end here.
    if (r->only != nullptr && !nobody && !may_be_his(r->only, user, user_len))
        return false;
    if (split_log_tabs(text + tab[2] + 1, len - tab[2] - 1, tab + 3, 3) != 3)
        return false;
    for (int k = 3; k < 6; k++)
        tab[k] += tab[2] + 1;
    QuickEvent q = quick_event(text + tab[3] + 1, tab[4] - tab[3] - 1);
    if (q == QUICK_OTHER || (q == QUICK_FILED && r->only != nullptr && nobody &&
                             !may_be_his(r->only, user, user_len)))
        return false;
    if (q == QUICK_START)
        return true;
    if (q == QUICK_RESULT && r->any_result != nullptr)
        *r->any_result = true;
    unsigned mark;
    if (q == QUICK_RESULT && r->may_be_marked != nullptr &&
        line_mark(text + tab[5] + 1, len - tab[5] - 1, &mark) && !r->may_be_marked(mark, r->ctx))
        return false;
    return r->may_be_wanted == nullptr ||
           r->may_be_wanted(q == QUICK_FILED,
                            result_hash(text + tab[5] + 1, len - tab[5] - 1, true), r->ctx);
}

struct Fold {
    const DoorConfig *cfg;
    HistoryReader *reader;
    HistoryRuns runs;
    long at;
};

static bool fold_line(const char *text, size_t len, void *ctx)
{
    Fold *f = static_cast<Fold *>(ctx);
    long at = f->at++;
    LogEntry e;
    HistoryEvent h;
    if (!worth_reading(f->reader, text, len) || !parse_log_line(text, len, &e))
        return true;
    read_history_event(f->cfg, &e, at, &h);
    const Caller *only = f->reader->only;
    switch (h.kind) {
    case HISTORY_OTHER:
        return true;
    case HISTORY_RUN: {
        // A start that finishes a cut-short take answers as that take's.
        long took = h.finishes[0] != '\0' ? run_start(&f->runs, h.finishes) : -1;
        if (took < 0)
            took = h.at;
        note_run(&f->runs, &h, took);
        return f->reader->each(&h, took, f->reader->ctx);
    }
    case HISTORY_CALL:
    case HISTORY_FILED:
    case HISTORY_WITHDRAWN:
    case HISTORY_COUNTED:
        if (only != nullptr && !same_caller(only, &e.caller))
            return true;
        return f->reader->each(&h, -1, f->reader->ctx);
    case HISTORY_RESULT:
        return f->reader->each(&h, run_start(&f->runs, h.run), f->reader->ctx);
    }
    return true;
}

static void start_fold(Fold *f, const DoorConfig *cfg, HistoryReader *reader)
{
    f->cfg = cfg;
    f->reader = reader;
    f->at = 0;
    f->runs.next = 0;
    for (long &at : f->runs.at)
        at = -1;
}

static bool keep_latest_run(const HistoryEvent *h, long, void *ctx)
{
    if (h->kind == HISTORY_RUN)
        copy_text(static_cast<char *>(ctx), RUN_NAME_SIZE, h->run, strlen(h->run));
    return true;
}

bool latest_run(const DoorConfig *cfg, const char *path, char *name)
{
    name[0] = '\0';
    HistoryReader reader = {keep_latest_run, name, nullptr, nullptr, nullptr, nullptr};
    return fold_history(cfg, path, &reader);
}

bool fold_history(const DoorConfig *cfg, const char *path, HistoryReader *reader)
{
    Fold f;
    start_fold(&f, cfg, reader);
    return scan_log_lines(path, fold_line, &f);
}

bool fold_history_fd(const DoorConfig *cfg, int fd, HistoryReader *reader)
{
    Fold f;
    start_fold(&f, cfg, reader);
    return scan_log_fd(fd, fold_line, &f);
}
