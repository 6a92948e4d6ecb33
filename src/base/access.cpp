// SPDX-License-Identifier: BSD-2-Clause
#include "access.h"

#include "config.h"
#include "hostpath.h"
#include "text.h"
#include "../platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Turns the lines of an access file into an AccessRules record and answers from it whether a level
// may ask for a volume and which limit holds for it. read_access_file cuts the file into lines,
// and add_access_line splits each into words and hands them to add_volume or add_limit by the
// first one. These two check everything before they store, so a bad line leaves the record as it
// was. The record must be cleared before its first line, because the counts say which entries hold
// rules.
void clear_access(AccessRules *r)
{
    r->volumes = r->pendings = r->per_days = 0;
}

// The words of one line, blanks or tabs between them.
constexpr int ACCESS_WORDS_MAX = 5;

// The words point into the caller's text and have no zero byte after them, so each needs its
// length, and the text must outlive them.
struct Words {
    const char *at[ACCESS_WORDS_MAX];
    size_t len[ACCESS_WORDS_MAX];
    int count;   // up to ACCESS_WORDS_MAX
    bool more;   // there were more
};

// CR counts as a blank, so the CR of a CR LF line end never sticks to the last word. The sixth
// word sets more and ends the scan, with count left at 5.
static void split_words(const char *text, size_t len, Words *w)
{
    w->count = 0;
    w->more = false;
    for (size_t i = 0; i < len;) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') {
            i++;
            continue;
        }
        size_t start = i;
        while (i < len && text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
            i++;
        if (w->count == ACCESS_WORDS_MAX) {
            w->more = true;
            return;
        }
        w->at[w->count] = text + start;
        w->len[w->count] = i - start;
        w->count++;
    }
}

// The number of the n bytes at s, from min to max; -1 when it is none.
static long number_word(const char *s, size_t n, long min, long max)
{
    // More than 6 bytes are refused before any conversion, leading zeros included: 010000 may
    // pass, 0010000 may not. A value under min, such as 0 where min is 1, also gives -1.
    long long v = n <= 6 ? decimal_number(s, n, max) : -1;
    return v >= min ? static_cast<long>(v) : -1;
}

// Returns the verdict too, so that a check can set the reason and leave in one statement.
static AccessLine bad(char *why, const char *text)
{
    copy_text(why, ACCESS_WHY_SIZE, text, strlen(text));
    return ACCESS_LINE_BAD;
}

// Writes a rule as it is kept into text (size bytes).
static void volume_rule_text(const AccessVolume *v, char *text, size_t size)
{
    char level[LEVEL_TEXT_SIZE];
    caller_level_text(v->level, level, sizeof level);
    snprintf(text, size, "volume %s level %s", v->vol, level);
}

static void limit_rule_text(const char *kind, const AccessLimit *l, char *text, size_t size)
{
    char level[LEVEL_TEXT_SIZE];
    caller_level_text(l->level, level, sizeof level);
    // Level 0 is left out, so "pending 3 level 0" is told back as "pending 3", the same rule.
    if (l->level == 0)
        snprintf(text, size, "%s %ld", kind, l->most);
    else
        snprintf(text, size, "%s %ld level %s", kind, l->most, level);
}

// Reads "N [level L]" from word 1 on into a limit of kind (pending or
// per-day) in limits.
static AccessLine add_limit(const Words *w, const char *kind, AccessLimit *limits, int *count,
                            char *why)
{
    long most = w->count >= 2 ? number_word(w->at[1], w->len[1], 1, ACCESS_LIMIT_MAX) : -1;
    if (most < 0)
        return bad(why, "the number is not 1 to 10000");
    // A rule without a level is kept as level 0, so "pending 3" and "pending 5 level 0" clash as
    // duplicates below.
    long level = 0;
    if (w->count == 4 && same_word_nocase(w->at[2], w->len[2], "level")) {
        level = parse_level(w->at[3], w->len[3]);
        if (level < 0)
            return bad(why, "the level is not 0 to 65535, cosysop or sysop");
    } else if (w->count != 2 || w->more) {
        // Three words, such as "pending 3 level", end here as well, and so does a comment after a
        // rule: "pending 3 # note" has four words, but the third is not "level".
        return bad(why, "words after the number other than \"level L\"");
    }
    for (int i = 0; i < *count; i++) {
        if (limits[i].level == level)
            return bad(why, "a second rule of this kind for the same level");
    }
    if (*count == ACCESS_LIMITS_MAX)
        return bad(why, "more rules of this kind than the door keeps (32)");
    // The count goes up only after the entry is filled and its text is made from it.
    limits[*count] = {most, level};
    limit_rule_text(kind, &limits[*count], why, ACCESS_WHY_SIZE);
    (*count)++;
    return ACCESS_LINE_RULE;
}

static AccessLine add_volume(AccessRules *r, const Words *w, char *why)
{
    if (w->count != 4 || w->more || !same_word_nocase(w->at[2], w->len[2], "level"))
        return bad(why, "a volume rule reads \"volume V level N\"");
    if (!is_volume_number(w->at[1], w->len[1]) || w->len[1] == 0)
        return bad(why, "the volume is not 1 to 3 digits");
    long level = parse_level(w->at[3], w->len[3]);
    if (level < 0)
        return bad(why, "the level is not 0 to 65535, cosysop or sysop");
    for (int i = 0; i < r->volumes; i++) {
        const AccessVolume *v = &r->volume[i];
        // Compared as numbers, so 007 after 7 is a duplicate. volume_open_to relies on this, as it
        // stops at the first match.
        if (same_volume_number(v->vol, strlen(v->vol), w->at[1], w->len[1]))
            return bad(why, "a second rule for this volume");
    }
    if (r->volumes == ACCESS_VOLUMES_MAX)
        return bad(why, "more volume rules than the door keeps (256)");
    AccessVolume *v = &r->volume[r->volumes++];
    // The digits are kept as written, so the text made from the rule shows 007 and not 7.
    copy_text(v->vol, sizeof v->vol, w->at[1], w->len[1]);
    v->level = level;
    volume_rule_text(v, why, ACCESS_WHY_SIZE);
    return ACCESS_LINE_RULE;
}

AccessLine add_access_line(AccessRules *r, const char *text, size_t len, char *why)
{
    Words w;
    split_words(text, len, &w);
    // The # starts a comment only at the first word of a line. why is left untouched here.
    if (w.count == 0 || w.at[0][0] == '#')
        return ACCESS_LINE_NONE;
    if (same_word_nocase(w.at[0], w.len[0], "volume"))
        return add_volume(r, &w, why);
    if (same_word_nocase(w.at[0], w.len[0], "pending"))
        return add_limit(&w, "pending", r->pending, &r->pendings, why);
    if (same_word_nocase(w.at[0], w.len[0], "per-day"))
        return add_limit(&w, "per-day", r->per_day, &r->per_days, why);
    return bad(why, "not a rule: volume, pending or per-day");
}

bool read_access_file(const char *path, AccessRules *r, long *line, char *why)
{
    // One byte more than the limit, so that a file that is too long shows as a count above
    // ACCESS_FILE_MAX instead of being cut unnoticed.
    char text[ACCESS_FILE_MAX + 1];
    clear_access(r);
    *line = 0;
    int fd = os_open_read(path);
    if (fd < 0) {
        const char *reason = open_error_text(errno);
        copy_text(why, ACCESS_WHY_SIZE, reason, strlen(reason));
        return false;
    }
    long got = os_read_file(fd, text, sizeof text);
    // Saved before the close, which may change errno.
    int err = errno;
    (void)os_close(fd);  // only read from
    if (got < 0) {
        copy_text(why, ACCESS_WHY_SIZE, strerror(err), strlen(strerror(err)));
        return false;
    }
    if (static_cast<size_t>(got) > ACCESS_FILE_MAX) {
        copy_literal(why, ACCESS_WHY_SIZE, "longer than 64 KB");
        return false;
    }
    size_t size = static_cast<size_t>(got);
    for (size_t at = 0; at < size;) {
        const char *lf = static_cast<const char *>(memchr(text + at, '\n', size - at));
        // A last line without LF runs to the end of the text.
        size_t end = lf != nullptr ? static_cast<size_t>(lf - text) : size;
        ++*line;
        // The rules of the lines before the bad one stay in r, so after false the record is only
        // part of the file.
        if (add_access_line(r, text + at, end - at, why) == ACCESS_LINE_BAD)
            return false;
        // Steps over the LF. After a last line without one this is size + 1, which ends the loop
        // too; a file that ends in LF gets no extra empty line.
        at = end + 1;
    }
    return true;
}

// The first rule for the volume decides, and a volume that no rule names is open to every level.
bool volume_open_to(const AccessRules *r, const char *vol, size_t len, long level)
{
    for (int i = 0; i < r->volumes; i++) {
        const AccessVolume *v = &r->volume[i];
        if (same_volume_number(v->vol, strlen(v->vol), vol, len))
            return level >= v->level;
    }
    return true;
}

bool all_volumes_open_to(const AccessRules *r, long level)
{
    for (int i = 0; i < r->volumes; i++) {
        if (level < r->volume[i].level)
            return false;
    }
    return true;
}

// The order of the rules does not matter. With "10 from level 0" and "3 from level 100", level 50
// gets 10 and level 100 gets 3: the higher rule wins even when it allows less.
long access_limit(const AccessLimit *limits, int count, long level)
{
    long most = 0;
    // Below every level, so that a rule for level 0 can be taken.
    long best = -1;
    for (int i = 0; i < count; i++) {
        if (limits[i].level <= level && limits[i].level > best) {
            best = limits[i].level;
            most = limits[i].most;
        }
    }
    return most;
}

bool gate_open(const VolumeGate *gate, const char *vol, size_t len)
{
    // A missing gate or missing rules open every volume; the order of the tests keeps a null from
    // being followed.
    return gate == nullptr || gate->rules == nullptr ||
           volume_open_to(gate->rules, vol, len, gate->level);
}
