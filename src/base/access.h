// SPDX-License-Identifier: BSD-2-Clause
// The sysop's access rules (--access FILE): which volumes callers of a
// level may ask for, and how many requests may wait and be filed in a
// day. One rule a line:
//   volume V level N     volume V (compared as a number) for level N or more
//   pending N [level L]  at most N requests waiting at once
//   per-day N [level L]  at most N requests filed in any 24 hours
// with # comments and blank lines; N in pending and per-day is 1 to
// ACCESS_LIMIT_MAX, a level 0 to LEVEL_MAX, cosysop or sysop. A limit with
// a level applies to callers of that level or more, the highest that
// matches winning.
#ifndef VOLTRIEV_ACCESS_H
#define VOLTRIEV_ACCESS_H

#include "caller.h"
#include "restore_line.h"

#include <cstddef>

// Rules of each kind kept at most; more are refused as a bad line.
constexpr int ACCESS_VOLUMES_MAX = 256;
constexpr int ACCESS_LIMITS_MAX = 32;

// The largest N of pending and per-day.
constexpr long ACCESS_LIMIT_MAX = 10000;

// The longest access file read, in bytes.
constexpr size_t ACCESS_FILE_MAX = 64 * 1024;

// Room for why a line is bad, or a rule as it is kept.
constexpr size_t ACCESS_WHY_SIZE = 96;

struct AccessVolume {
    char vol[VOL_SIZE];  // as written, 1 to 3 digits
    long level;
};

struct AccessLimit {
    long most;   // 1 to ACCESS_LIMIT_MAX
    long level;  // from this level on; 0 for every caller
};

struct AccessRules {
    AccessVolume volume[ACCESS_VOLUMES_MAX];
    int volumes;
    AccessLimit pending[ACCESS_LIMITS_MAX];
    int pendings;
    AccessLimit per_day[ACCESS_LIMITS_MAX];
    int per_days;
};

// No rules at all.
void clear_access(AccessRules *r);

// What one line of an access file was.
enum AccessLine {
    ACCESS_LINE_NONE,  // blank, or a comment
    ACCESS_LINE_RULE,  // a rule, now in r
    ACCESS_LINE_BAD,   // neither
};

// Reads one line (len bytes at text, a CR LF or LF after it not counted)
// into r. said (ACCESS_WHY_SIZE bytes) tells what is wrong with a bad
// line, and a rule as it is kept ("volume 5 level 100", "pending 3",
// "per-day 10 level sysop").
AccessLine add_access_line(AccessRules *r, const char *text, size_t len, char *said);

// Reads the access file at the host path path into r, from no rules.
// False on its first bad line (*line its number from 1) or when it cannot
// be read whole (*line 0, errno set), with why saying what.
bool read_access_file(const char *path, AccessRules *r, long *line, char *why);

// True when a caller of level may ask for the volume of len digits at vol.
bool volume_open_to(const AccessRules *r, const char *vol, size_t len, long level);

// True when no volume rule of r closes a volume to a caller of level.
bool all_volumes_open_to(const AccessRules *r, long level);

// The limit of limits (count of them) at level: the most of the rule of
// the highest level at or below it; 0 when none applies.
long access_limit(const AccessLimit *limits, int count, long level);

// A caller's gate to the volumes: the rules (null: every volume) and his
// level.
struct VolumeGate {
    const AccessRules *rules;
    long level;
};

// True when gate (null: no gate) lets its caller ask for the volume.
bool gate_open(const VolumeGate *gate, const char *vol, size_t len);

#endif
