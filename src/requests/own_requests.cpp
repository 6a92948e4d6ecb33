// SPDX-License-Identifier: BSD-2-Clause
#include "own_requests.h"

#include "../base/console.h"
#include "../base/hostpath.h"
#include "../base/text.h"
#include "../batch/restore_line.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

// What the restore run last said of a request since the caller's last call.
enum OwnNews { NEWS_NONE, NEWS_RESTORED, NEWS_FAILED };

// Slots of the table that finds a request by its line: twice the requests,
// so that a search ends at a free slot soon.
constexpr int OWN_SLOTS = 2 * OWN_REQUESTS_MAX;

// Bits of the quick look-up of a line among the caller's requests.
constexpr unsigned OWN_KEY_BITS = 1u << 16;

struct OwnRequest {
    char line[DOS_LINE_MAX + 1];  // its restore line; a longer one is never filed
    bool pending;    // filed and not restored since
    OwnNews result;  // the restore run's latest word on it
    long result_at;  // the log line that said it, -1 for none
};

// The walk through the log for one caller.
struct OwnScan {
    const DoorConfig *cfg;
    const Caller *me;
    OwnRequest req[OWN_REQUESTS_MAX];
    int count;
    int slot[OWN_SLOTS];  // index + 1 into req, 0 for a free slot
    unsigned char keys[OWN_KEY_BITS / 8];  // the key bits of his requests' lines
    long untracked;     // filed requests beyond the table, counted pending
    long events;        // log lines seen, in order
    long last_start;    // the line number of his latest start, -1 for none
    long prev_start;    // of the one before it
};

// True when the restore lines a and b ask for the same file: equal, but
// for the case of the file name.
static bool same_request(const DoorConfig *cfg, const char *a, const char *b)
{
    size_t len = strlen(a);
    RestoreRequest r;
    if (strlen(b) != len)
        return false;
    if (strcmp(a, b) == 0)
        return true;
    // Equal ignoring case (which most other lines are not, early), and
    // exactly so outside the file name.
    return same_dos_name(a, b, len) && parse_restore_line(cfg, a, len, &r) &&
           memcmp(a, b, r.name) == 0 &&
           strcmp(a + r.name + r.name_len, b + r.name + r.name_len) == 0;
}

static unsigned char upper_byte(char c)
{
    return ascii_upper(static_cast<unsigned char>(c));
}

// A key of a line that every spelling of one request shares, taken in
// byte by byte: the line's length, and the sums of its bytes (letters in
// upper case) plain and weighted by their places.
struct LineKey {
    unsigned len = 0;
    unsigned sum = 0;
    unsigned placed = 0;
};

static void key_byte(LineKey *k, char c)
{
    unsigned u = upper_byte(c);
    k->sum += u;
    k->placed += u * k->len;
    k->len++;
}

// A hash of key k, for the table of requests and for s->keys.
static unsigned key_hash(const LineKey *k)
{
    return (k->placed * 2654435761u) ^ (k->sum * 40503u) ^ k->len;
}

// The hash of line's key.
static unsigned line_hash(const char *line)
{
    LineKey k;
    for (const char *c = line; *c != '\0'; c++)
        key_byte(&k, *c);
    return key_hash(&k);
}

// Takes in the first count bytes of w at once, as key_byte would one by
// one (the bytes after them are zero, and add nothing): the letters made
// upper case, their sum and their sum weighted by place (in 16-bit lanes,
// which cannot overflow here).
static void key_word(LineKey *k, unsigned long long w, unsigned count)
{
    constexpr unsigned long long LANES = 0x00ff00ff00ff00ffull;
    unsigned long long heptets = w & (0x7f * EACH_BYTE);
    unsigned long long from_a = heptets + (0x80 - 'a') * EACH_BYTE;  // top bit: at least 'a'
    unsigned long long past_z = heptets + (0x80 - 'z' - 1) * EACH_BYTE;  // top bit: past 'z'
    unsigned long long lower = (from_a ^ past_z) & ~w & (0x80 * EACH_BYTE);
    unsigned long long u = w - (lower >> 2);
    unsigned long long even = u & LANES;
    unsigned long long odd = (u >> 8) & LANES;
    unsigned long long pairs = even + odd;
    unsigned sum = static_cast<unsigned>((pairs * 0x0001000100010001ull) >> 48);
    unsigned odd_sum = static_cast<unsigned>((odd * 0x0001000100010001ull) >> 48);
    unsigned by_pair = static_cast<unsigned>((pairs * 0x0000000100020003ull) >> 48);
    k->placed += sum * k->len + 2 * by_pair + odd_sum;
    k->sum += sum;
    k->len += count;
}

// False when the escaped LINE field at text (n bytes) cannot read back as
// one of the caller's requests; true when it may, and must be read whole.
// The escapes are read as the log is read back; eight bytes are taken
// at once where none of them is a backslash or a zero byte.
static bool may_be_his_request(const OwnScan *s, const char *text, size_t n)
{
    if (n >= sizeof(LogEntry{}.line))
        return true;  // cut when read back: read it whole
    LineKey k;
    size_t i = 0;
    while (i < n) {
        unsigned long long w;
        if (std::endian::native == std::endian::little && i + 8 <= n) {
            memcpy(&w, text + i, sizeof w);
            unsigned long long stops = zero_bytes(w) | zero_bytes(w ^ ('\\' * EACH_BYTE));
            if (stops == 0) {
                key_word(&k, w, 8);
                i += 8;
                continue;
            }
            // The bytes before the first backslash or zero byte, at once.
            unsigned before = static_cast<unsigned>(std::countr_zero(stops)) / 8;
            if (before > 0) {
                key_word(&k, w & ((1ull << (8 * before)) - 1), before);
                i += before;
            }
        }
        int escaped = log_escape_at(text, n, i);
        char c = escaped >= 0 ? static_cast<char>(escaped) : text[i];
        i += escaped >= 0 ? 3 : 0;
        if (c == '\0')
            break;  // the line read back ends here
        key_byte(&k, c);
        i++;
    }
    unsigned bit = key_hash(&k) % OWN_KEY_BITS;
    return (s->keys[bit / 8] & (1u << (bit % 8))) != 0;
}

// The caller's request that line asks for, or null; with add (and room
// left), a new one for it. The table of slots is searched from the
// line's hash on.
static OwnRequest *find_request(OwnScan *s, const char *line, bool add)
{
    unsigned hash = line_hash(line);
    unsigned at = hash % OWN_SLOTS;
    for (;; at = (at + 1) % OWN_SLOTS) {
        int i = s->slot[at] - 1;
        if (i < 0)
            break;
        if (same_request(s->cfg, s->req[i].line, line))
            return &s->req[i];
    }
    if (!add || s->count == OWN_REQUESTS_MAX)
        return nullptr;
    OwnRequest *r = &s->req[s->count++];
    s->slot[at] = s->count;
    copy_text(r->line, sizeof r->line, line, strlen(line));
    unsigned bit = hash % OWN_KEY_BITS;  // its key, for may_be_his_request
    s->keys[bit / 8] = static_cast<unsigned char>(s->keys[bit / 8] | (1u << (bit % 8)));
    r->pending = false;
    r->result = NEWS_NONE;
    r->result_at = -1;
    return r;
}

// The walk through the log: his calls, his requests and their results.
static void follow_requests(OwnScan *s, const LogEntry *e, long at)
{
    if (strcmp(e->event, LOG_START) == 0 && same_caller(s->me, &e->caller)) {
        s->prev_start = s->last_start;
        s->last_start = at;
        return;
    }
    if (e->line[0] == '\0')
        return;
    if (strcmp(e->event, LOG_FILED) == 0) {
        if (!same_caller(s->me, &e->caller))
            return;
        OwnRequest *r = find_request(s, e->line, true);
        if (r == nullptr)
            s->untracked++;
        else
            r->pending = true;
        return;
    }
    bool restored = strcmp(e->event, LOG_RESTORED) == 0;
    if (!restored && strcmp(e->event, LOG_RESTORE_FAILED) != 0)
        return;
    OwnRequest *r = find_request(s, e->line, false);
    if (r == nullptr)
        return;
    if (restored)
        r->pending = false;
    r->result = restored ? NEWS_RESTORED : NEWS_FAILED;
    r->result_at = at;
}

// True when field (len bytes) is the USER field of a line the caller may
// have logged: his number, or, for a caller without one, no number (his
// name is compared once the line is read).
static bool may_be_his(const Caller *me, const char *field, size_t len)
{
    long user;
    if (!read_log_number(field, len, &user))
        return false;
    return me->user >= 0 || user >= 0 ? user == me->user : true;
}

// True when the len bytes at text, one log line, may tell of the caller's
// calls or requests; most lines of a long log are not read further, and
// none further than it takes to know (the line is read whole after).
static bool worth_reading(const OwnScan *s, const char *text, size_t len)
{
    size_t tab[6];  // the tabs after TIME, NODE, USER, NAME, EVENT and DETAIL
    if (find_log_tabs(text, len, tab, 5) != 5)
        return false;
    const char *event = text + tab[3] + 1;
    size_t n = tab[4] - tab[3] - 1;
    auto is = [&](const char *name, size_t size) { return n == size - 1 && memcmp(event, name, n) == 0; };
    if (is(LOG_START, sizeof LOG_START) || is(LOG_FILED, sizeof LOG_FILED))
        return may_be_his(s->me, text + tab[1] + 1, tab[2] - tab[1] - 1);
    if (s->count == 0 ||
        (!is(LOG_RESTORED, sizeof LOG_RESTORED) && !is(LOG_RESTORE_FAILED, sizeof LOG_RESTORE_FAILED)))
        return false;
    const char *detail_end = static_cast<const char *>(memchr(event + n + 1, '\t', len - tab[4] - 1));
    if (detail_end == nullptr)
        return false;
    size_t line_at = static_cast<size_t>(detail_end - text) + 1;
    return may_be_his_request(s, text + line_at, len - line_at);
}

static bool follow_line(const char *text, size_t len, void *ctx)
{
    OwnScan *s = static_cast<OwnScan *>(ctx);
    long at = s->events++;
    LogEntry e;
    if (worth_reading(s, text, len) && parse_log_line(text, len, &e))
        follow_requests(s, &e, at);
    return true;
}

// Writes one request as "  NAME from Volume #V", the restore line itself
// when it is not one the settings make.
static void show_request(const DoorConfig *cfg, const char *line)
{
    char name[FILENAME_SIZE];
    char vol[VOL_SIZE];
    RestoreRequest r;
    write_text("  ");
    if (!parse_restore_line(cfg, line, strlen(line), &r)) {
        write_text(line);
        write_text("\n");
        return;
    }
    copy_text(name, sizeof name, line + r.name, r.name_len);
    copy_text(vol, sizeof vol, line + r.vol, r.vol_len);
    write_text(name);
    write_text(" from Volume #");
    write_text(vol);
    write_text("\n");
}

// Shows, under heading, the requests that pick selects, OWN_LIST_LINES at
// most and then how many more; extra more are counted without a line.
static void show_list(const OwnScan *s, const char *heading, bool (*pick)(const OwnRequest *),
                      long extra)
{
    long shown = 0;
    long more = extra;
    for (int i = 0; i < s->count; i++) {
        if (!pick(&s->req[i]))
            continue;
        if (shown == 0) {
            write_text("\n");
            write_text(heading);
        }
        if (shown == OWN_LIST_LINES) {
            more++;
            continue;
        }
        show_request(s->cfg, s->req[i].line);
        shown++;
    }
    if (shown == 0 && more > 0) {
        write_text("\n");
        write_text(heading);
    }
    if (more > 0) {
        char text[48];
        snprintf(text, sizeof text, "  and %ld more\n", more);
        write_text(text);
    }
}

static bool is_pending(const OwnRequest *r) { return r->pending; }
static bool was_restored(const OwnRequest *r) { return r->result == NEWS_RESTORED; }
static bool has_failed(const OwnRequest *r) { return r->result == NEWS_FAILED; }

void show_own_requests(const DoorConfig *cfg, RequestLog *log)
{
    OwnScan s;  // some 70 KB

    if (log == nullptr || log->path == nullptr ||
        (log->caller.user < 0 && log->caller.name[0] == '\0'))
        return;
    s.cfg = cfg;
    s.me = &log->caller;
    s.count = 0;
    memset(s.slot, 0, sizeof s.slot);
    memset(s.keys, 0, sizeof s.keys);
    s.untracked = 0;
    s.events = 0;
    s.last_start = s.prev_start = -1;
    if (!scan_log_lines(log->path, follow_line, &s)) {
        if (errno != ENOENT)
            (void)sysop_note(log, "cannot read the request log", log->path, strerror(errno));
        return;
    }
    // This run's own start is the latest, unless it could not be logged;
    // what the restore run said before the call before it was told then.
    long since = log->started ? s.prev_start : s.last_start;
    for (int i = 0; i < s.count; i++) {
        if (s.req[i].result_at <= since)
            s.req[i].result = NEWS_NONE;
    }
    show_list(&s, "Your requests still waiting for the restore run:\n", is_pending, s.untracked);
    show_list(&s, "Restored since your last call:\n", was_restored, 0);
    show_list(&s, "Not restored since your last call, and queued again:\n", has_failed, 0);
}
