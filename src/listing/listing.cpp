// SPDX-License-Identifier: BSD-2-Clause
#include "listing.h"

#include "../base/console.h"
#include "../base/hostpath.h"
#include "../base/text.h"
#include "../platform/platform.h"

#include <cstdio>
#include <cstring>

static_assert(SCREENS_SIZE - 1 + 6 + LISTING_NAME_CHARS + 4 < VDIRFILE_SIZE,
              "the longest listing path fits VDIRFILE");

void build_listing_path(const DoorConfig *cfg, const char *vdir,
                        char *vdirfile, size_t size)
{
    copy_text(vdirfile, size, cfg->SCREENS, strlen(cfg->SCREENS));
    append_text(vdirfile, size, "\\FILES");
    size_t have = strlen(vdirfile);
    copy_text(vdirfile + have, size - have, vdir,
              strnlen(vdir, LISTING_NAME_CHARS));
    append_text(vdirfile, size, ".BBS");
}

// Bytes of a listing read at a time; a line longer than this is searched
// in pieces of it.
constexpr size_t FIND_BLOCK_SIZE = 128 * 1024;

// The longest word a glob is matched against; a longer one never matches.
constexpr size_t FIND_WORD_MAX = 255;




// Splits the glob of t into its runs between stars, and the bits that
// stand for their bytes.
static void make_glob(Term *t)
{
    memset(t->glob_bits, 0, sizeof t->glob_bits);
    t->runs = 0;
    t->too_long = false;
    t->starts_starred = t->len > 0 && t->folded[0] == '*';
    t->ends_starred = t->len > 0 && t->folded[t->len - 1] == '*';
    size_t bit = 0;
    for (size_t i = 0; i < t->len;) {
        if (t->folded[i] == '*') {
            i++;
            continue;
        }
        size_t j = i;
        while (j < t->len && t->folded[j] != '*')
            j++;
        if (bit + (j - i) > GLOB_BITS_MAX) {
            t->too_long = true;
            return;
        }
        t->run_at[t->runs] = static_cast<unsigned char>(bit);
        t->run_len[t->runs] = static_cast<unsigned char>(j - i);
        t->runs++;
        for (; i < j; i++, bit++) {
            for (int c = 0; c < 256; c++) {
                if (t->folded[i] == '?' || ascii_lower(static_cast<unsigned char>(c)) == t->folded[i])
                    t->glob_bits[c] |= 1ull << bit;
            }
        }
    }
}

// How often byte c (lower case) stands in a listing's text, roughly: a
// space most, then the letters as English uses them, digits and the
// punctuation of names and dates; any other byte seldom.
static int byte_rank(unsigned char c)
{
    static const char LETTERS[] = "etaoinsrhldcumfpgwybvkxjqz";  // most used first
    if (c == ' ')
        return 100;
    if (const char *at = c != '\0' ? strchr(LETTERS, c) : nullptr)
        return 90 - static_cast<int>(at - LETTERS);
    if (c >= '0' && c <= '9')
        return 80;
    if (c == '.' || c == '-' || c == '/' || c == ':')
        return 70;
    return c < 0x80 ? 20 : 10;
}

// Chooses the stretch of bytes every match of t holds and the two of them
// it is looked for by.
static void choose_literal(Term *t)
{
    t->lit_at = t->lit_len = 0;
    for (size_t i = 0; i < t->len;) {
        size_t j = i;
        while (j < t->len && !(t->glob && (t->folded[j] == '*' || t->folded[j] == '?')))
            j++;
        if (j - i > t->lit_len) {
            t->lit_at = i;
            t->lit_len = j - i;
        }
        i = j + 1;
    }
    t->rare = t->rare2 = 0;
    const unsigned char *lit = t->folded + t->lit_at;
    for (size_t i = 1; i < t->lit_len; i++) {
        if (byte_rank(lit[i]) < byte_rank(lit[t->rare]))
            t->rare = i;
    }
    t->rare2 = t->rare == 0 && t->lit_len > 1 ? 1 : 0;
    for (size_t i = 0; i < t->lit_len; i++) {
        if (i != t->rare && byte_rank(lit[i]) < byte_rank(lit[t->rare2]))
            t->rare2 = i;
    }
}

void make_term(Term *t, const char *s, size_t len, bool wildcards)
{
    t->len = len < sizeof t->folded ? len : sizeof t->folded;
    t->glob = false;
    for (size_t i = 0; i < t->len; i++) {
        t->folded[i] = ascii_lower(static_cast<unsigned char>(s[i]));
        t->glob = t->glob || (wildcards && (s[i] == '*' || s[i] == '?'));
    }
    for (int c = 0; c < 256; c++)
        t->word[c] = c == '\\' || is_name_byte(static_cast<unsigned char>(c));
    if (wildcards)
        make_glob(t);  // a term without wildcards can be matched as one too
    choose_literal(t);
}

// True when run r of the glob of t stands at w (its bytes there).
static bool run_at(const Term *t, int r, const unsigned char *w)
{
    for (size_t j = 0; j < t->run_len[r]; j++) {
        if ((t->glob_bits[w[j]] & (1ull << (t->run_at[r] + j))) == 0)
            return false;
    }
    return true;
}

// Where run r of the glob of t first ends in the n bytes at w (the place
// after it), or 0 when it is not there: one pass, shift-and.
static size_t run_end(const Term *t, int r, const unsigned char *w, size_t n)
{
    unsigned long long first = 1ull << t->run_at[r];
    unsigned long long last = first << (t->run_len[r] - 1);
    unsigned long long mine = (last << 1) - first;  // the run's own bits
    unsigned long long d = 0;
    for (size_t i = 0; i < n; i++) {
        d = ((d << 1) | first) & t->glob_bits[w[i]] & mine;
        if ((d & last) != 0)
            return i + 1;
    }
    return 0;
}

// True when the n bytes of w match the glob of t: * any run of bytes, ?
// any one byte. The runs between stars are placed leftmost, one after
// another (the first at the start unless a star leads, the last at the
// end unless one ends the glob), which finds a match whenever there is
// one, each byte looked at about once per run.
static bool glob_match(const Term *t, const unsigned char *w, size_t n)
{
    if (t->too_long)
        return false;
    int first = 0, last = t->runs;  // the runs still to place: [first, last)
    size_t from = 0, to = n;        // where they may stand
    if (t->runs == 0)
        return t->starts_starred || n == 0;  // stars alone, or nothing
    if (!t->starts_starred) {
        if (n < t->run_len[0] || !run_at(t, 0, w))
            return false;
        from = t->run_len[0];
        first = 1;
        if (t->runs == 1 && !t->ends_starred)
            return n == t->run_len[0];  // no star at all
    }
    if (!t->ends_starred && last > first) {
        size_t k = t->run_len[last - 1];
        if (to - from < k || !run_at(t, last - 1, w + to - k))
            return false;
        to -= k;
        last--;
    }
    for (int r = first; r < last; r++) {
        if (to - from < t->run_len[r])
            return false;
        size_t end = run_end(t, r, w + from, to - from);
        if (end == 0)
            return false;
        from += end;
    }
    return true;
}

// True when the word of w to end (bytes of line) matches the glob.
static bool word_matches(const Term *t, const unsigned char *line, size_t w, size_t end)
{
    return end - w <= FIND_WORD_MAX && glob_match(t, line + w, end - w);
}

// True when a word of the n bytes at line (one line, or a piece of a long
// one) matches the glob, only shown bytes counted: a hidden stretch ends a
// word as any other byte does.
static bool line_matches_glob(const Term *t, const unsigned char *line, size_t n)
{
    size_t word = n;  // where the open word began; n when none is open
    for (size_t piece = 0; piece < n; piece += PIECE_SIZE) {
        size_t end = n - piece < PIECE_SIZE ? n : piece + PIECE_SIZE;
        const void *zero = memchr(line + piece, '\0', end - piece);
        size_t shown = zero != nullptr
                           ? static_cast<size_t>(static_cast<const unsigned char *>(zero) - line)
                           : end;
        for (size_t i = piece; i < shown; i++) {
            if (t->word[line[i]]) {
                if (word == n)
                    word = i;
            } else if (word != n) {
                if (word_matches(t, line, word, i))
                    return true;
                word = n;
            }
        }
        if (shown < end && word != n) {
            if (word_matches(t, line, word, shown))
                return true;
            word = n;
        }
    }
    return word != n && word_matches(t, line, word, n);
}

// True when the term's bytes at c, found in the line that starts at ls,
// are all shown: no zero byte before them in their piece.
static bool shown_at(const unsigned char *buf, size_t ls, size_t c, size_t m)
{
    size_t piece = ls + (c - ls) / PIECE_SIZE * PIECE_SIZE;
    return memchr(buf + piece, '\0', c + m - piece) == nullptr;
}

// True when the shown byte before c, which starts a piece's match in the
// line that starts at ls, belongs to a word: a byte the previous piece's
// zero hides ends the word there.
static bool word_goes_on_before(const Term *t, const unsigned char *buf, size_t ls, size_t c)
{
    if (c == ls || !t->word[buf[c - 1]])
        return false;
    if ((c - ls) % PIECE_SIZE != 0)
        return true;  // in the same piece, which shown_at found shown up to c
    return memchr(buf + c - PIECE_SIZE, '\0', PIECE_SIZE) == nullptr;
}

// The volume a scan is of: its AUTHDIRS word.
struct Scan {
    const char *word;
    size_t word_len;
};

// Notes the line of n bytes at offset of the listing of v as a match.
// False when the look-up has what it needs.
static bool take_hit(Hits *hits, const Scan *v, long long offset, size_t n)
{
    if (hits->kept < FIND_SHOWN_MAX)
        hits->shown[hits->kept++] = Hit{v->word, v->word_len, offset, n};
    hits->count++;
    return !hits->first_only;
}

// Starts the look for the term's stretch in the end bytes of buf: its
// rarest byte, in both cases, by memchr.
static void start_literal(const Term *t, NextBytes *rares, const unsigned char *buf, size_t end)
{
    unsigned char c = t->folded[t->lit_at + t->rare];
    unsigned char cases[2] = {c, ascii_upper(c)};
    start_next_bytes(rares, reinterpret_cast<const char *>(buf), end, cases,
                     cases[0] == cases[1] ? 1 : 2);
}

// The first c of [from, end - lit_len] where the term's stretch stands,
// case aside, or end: its rarest byte found by memchr, its next rarest
// compared, then the rest.
static size_t next_literal(const Term *t, NextBytes *rares, const unsigned char *buf,
                           size_t from, size_t end)
{
    const unsigned char *lit = t->folded + t->lit_at;
    size_t m = t->lit_len;
    for (size_t p = next_byte(rares, from + t->rare); p < end; p = next_byte(rares, p + 1)) {
        size_t c = p - t->rare;
        if (c + m > end)
            break;
        if (ascii_lower(buf[c + t->rare2]) != lit[t->rare2])
            continue;
        size_t k = 0;
        while (k < m && ascii_lower(buf[c + k]) == lit[k])
            k++;
        if (k == m)
            return c;
    }
    return end;
}

// Scans the whole lines in the first end bytes of buf (the listing's bytes
// from offset base) for a plain term. False when the look-up is done.
static bool scan_plain(const Term *t, const unsigned char *buf, size_t end, long long base,
                       const Scan *v, Hits *hits)
{
    size_t m = t->len;
    size_t i = 0;
    NextBytes rares;
    start_literal(t, &rares, buf, end);
    while (i + m <= end) {
        size_t c = next_literal(t, &rares, buf, i, end);
        if (c + m > end)
            break;
        i = c + 1;
        if (c + m < end && t->word[buf[c + m]])
            continue;
        const char *lf = find_last(reinterpret_cast<const char *>(buf), '\n', c);
        size_t ls = lf != nullptr ? static_cast<size_t>(lf - reinterpret_cast<const char *>(buf)) + 1 : 0;
        if (!shown_at(buf, ls, c, m) || word_goes_on_before(t, buf, ls, c))
            continue;
        const void *next = memchr(buf + c + m, '\n', end - c - m);
        size_t le = next != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(next) - buf) + 1
                                    : end;
        if (!take_hit(hits, v, base + static_cast<long long>(ls), le - ls))
            return false;
        i = le;
    }
    return true;
}

// The same for a glob, line by line: only the lines that hold its
// stretch, when it has one.
static bool scan_glob(const Term *t, const unsigned char *buf, size_t end, long long base,
                      const Scan *v, Hits *hits)
{
    size_t ls = 0;
    NextBytes rares;
    if (t->lit_len > 0)
        start_literal(t, &rares, buf, end);
    while (ls < end) {
        if (t->lit_len > 0) {
            size_t c = next_literal(t, &rares, buf, ls, end);
            if (c == end)
                break;
            const char *lf = find_last(reinterpret_cast<const char *>(buf) + ls, '\n', c - ls);
            if (lf != nullptr)
                ls = static_cast<size_t>(lf - reinterpret_cast<const char *>(buf)) + 1;
        }
        const void *lf = memchr(buf + ls, '\n', end - ls);
        size_t le = lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - buf) + 1
                                  : end;
        if (line_matches_glob(t, buf + ls, le - ls) &&
            !take_hit(hits, v, base + static_cast<long long>(ls), le - ls))
            return false;
        ls = le;
    }
    return true;
}

// The place of the first byte of [from, to) of buf that is no word byte
// of t, or to.
static size_t first_break(const Term *t, const unsigned char *buf, size_t from, size_t to)
{
    while (from < to && t->word[buf[from]])
        from++;
    return from;
}

// The place after the last byte of [from, to) of buf that is no word byte
// of t, or from.
static size_t after_last_break(const Term *t, const unsigned char *buf, size_t from, size_t to)
{
    while (to > from && t->word[buf[to - 1]])
        to--;
    return to;
}

// Scans the open listing fd of volume for the term, in blocks that end at
// a line's end. A line longer than a block is scanned a block at a time,
// and a word that runs over a block's end is skipped whole: its tail is
// never taken for a word. False when the look-up is done.
bool scan_listing(int fd, const Term *t, const char *word, size_t word_len, Hits *hits)
{
    const Scan v = {word, word_len};
    static_assert(FIND_BLOCK_SIZE > 2 * PIECE_SIZE, "a block holds several pieces");
    unsigned char buf[FIND_BLOCK_SIZE];
    size_t have = 0;        // bytes in buf
    long long base = 0;     // the listing's offset of buf[0]
    bool more = true;
    bool mid_line = false;  // buf starts inside a line longer than a block
    while (more || have > 0) {
        if (hits->gone != nullptr && hits->gone()) {
            hits->stopped = true;
            return false;
        }
        if (more) {
            long got = os_read_file(fd, buf + have, sizeof buf - have);
            if (got > 0)
                have += static_cast<size_t>(got);
            else
                more = false;  // the end, or an error: what was read is searched
        }
        const char *lf = find_last(reinterpret_cast<const char *>(buf), '\n', have);
        size_t end = lf != nullptr ? static_cast<size_t>(lf - reinterpret_cast<const char *>(buf)) + 1
                                   : 0;
        bool cut = end == 0 && have == sizeof buf && more;  // a line longer than the block
        if (end == 0 && (cut || !more))
            end = have;
        if (end == 0)
            continue;
        // A line begun in an earlier block starts with the rest of a word
        // cut there; a line that goes on past this block, with the start
        // of one.
        size_t from = mid_line ? first_break(t, buf, 0, end) : 0;
        size_t to = cut ? after_last_break(t, buf, from, end) : end;
        bool go_on = from >= to || (t->glob ? scan_glob(t, buf + from, to - from,
                                                        base + static_cast<long long>(from), &v, hits)
                                            : scan_plain(t, buf + from, to - from,
                                                         base + static_cast<long long>(from), &v, hits));
        if (!go_on)
            return false;
        mid_line = cut;
        memmove(buf, buf + end, have - end);
        have -= end;
        base += static_cast<long long>(end);
    }
    return true;
}

// Opens the listing of the AUTHDIRS word w (n bytes): -1 when it has none.
int open_listing(const DoorConfig *cfg, const char *w, size_t n)
{
    char vdir[VDIR_SIZE];
    char path[VDIRFILE_SIZE];
    copy_text(vdir, sizeof vdir, w, n);
    build_listing_path(cfg, vdir, path, sizeof path);
    return open_dos_read(path);
}

void find_listed(const DoorConfig *cfg, const char *name, size_t len, const char *vol,
                 size_t vol_len, ListedIn *in, const VolumeGate *gate)
{
    Term t;
    make_term(&t, name, len, false);
    in->own = false;
    in->others[0] = '\0';
    in->count = 0;
    Hits hits;
    const char *p = cfg->AUTHDIRS;
    const char *w;
    size_t n;
    while (next_authdirs_word(&p, &w, &n)) {
        bool asked = same_volume_number(w, n, vol, vol_len);
        // Hints name only what a caller may type as a volume number.
        if (!asked && (n > 3 || !is_digits(w, n) || !gate_open(gate, w, n)))
            continue;
        if (asked && in->own)
            continue;
        int fd = open_listing(cfg, w, n);
        if (fd < 0)
            continue;
        hits.kept = 0;
        hits.count = 0;
        hits.first_only = true;
        hits.gone = nullptr;  // a look-up of one name, a few blocks
        hits.stopped = false;
        (void)scan_listing(fd, &t, w, n, &hits);
        (void)os_close(fd);  // only read from
        if (hits.count == 0)
            continue;
        if (asked) {
            in->own = true;
            continue;
        }
        if (in->count < HINT_VOLUMES_MAX) {
            if (in->count > 0)
                append_text(in->others, sizeof in->others, " ");
            size_t have = strlen(in->others);
            copy_text(in->others + have, sizeof in->others - have, w, n);
        }
        in->count++;
    }
}

void say_not_listed(const char *name, const char *vol, const ListedIn *in)
{
    write_text("\n");
    write_text(name);
    write_text(" is not in the listing of volume ");
    write_text(vol);
    if (in->count == 0) {
        write_text(".\n");
        return;
    }
    write_text(in->count == 1 ? "; it is in volume " : "; it is in volumes ");
    int shown = in->count < HINT_VOLUMES_MAX ? in->count : HINT_VOLUMES_MAX;
    const char *p = in->others;
    const char *w;
    size_t n;
    for (int i = 0; i < shown && next_authdirs_word(&p, &w, &n); i++) {
        if (i > 0)
            write_text(i == shown - 1 && in->count <= HINT_VOLUMES_MAX ? " and " : ", ");
        write_bytes(w, n);
    }
    write_text(in->count > HINT_VOLUMES_MAX ? " and others.\n" : ".\n");
}
