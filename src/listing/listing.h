// SPDX-License-Identifier: BSD-2-Clause
// The listings of the volumes: where they stand, and which lines of them
// hold a name.
//
// An open volume is a word of AUTHDIRS; a searched volume is an open one
// whose listing (SCREENS\FILES<word>.BBS) can be opened. A listing line
// matches a term when one of its words does, case-blind (ASCII); a word is
// a run of the bytes a plain file name may hold, backslash included, and
// only the bytes the pager would show count (nothing of a piece after a
// zero byte). A term with * or ? is a glob within one word.
#ifndef VOLTRIEV_LISTING_H
#define VOLTRIEV_LISTING_H

#include "../base/access.h"
#include "../base/config.h"
#include "../base/text.h"

#include <cstddef>

constexpr size_t VDIRFILE_SIZE = 82;

// Characters of the typed directory name that go into its listing's name.
constexpr size_t LISTING_NAME_CHARS = 13;

// Writes the listing path of directory vdir into vdirfile (size bytes):
// SCREENS, "\FILES", the first 13 characters of vdir, ".BBS".
void build_listing_path(const DoorConfig *cfg, const char *vdir,
                        char *vdirfile, size_t size);

// The longest term a caller may search for.
constexpr size_t FIND_TERM_MAX = 40;

// Matching lines one search keeps to show, at most.
constexpr int FIND_SHOWN_MAX = 100;

// Volumes a hint names, at most, before "and others".
constexpr int HINT_VOLUMES_MAX = 5;

// The longest name the scan looks for: a file name of a request, which
// fits a DOS command line.
constexpr size_t TERM_BYTES_MAX = 128;

// The bytes of a glob other than its stars that its matching follows at
// once, one bit each; a glob with more never matches.
constexpr size_t GLOB_BITS_MAX = 64;

// A glob's runs of bytes between its stars, each found in one pass over a
// word (shift-and), as many at most as can stand in GLOB_BITS_MAX bytes.
constexpr int GLOB_RUNS_MAX = GLOB_BITS_MAX / 2 + 1;

// A term as the scan uses it.
struct Term {
    unsigned char folded[TERM_BYTES_MAX];  // lower-cased
    size_t len;
    bool glob;            // holds * or ?
    bool word[256];       // the bytes words are made of
    // For a glob: bit j of glob_bits[c] says that byte c stands for the
    // j-th byte of the runs, one after another.
    unsigned long long glob_bits[256];
    unsigned char run_at[GLOB_RUNS_MAX];   // each run's first bit
    unsigned char run_len[GLOB_RUNS_MAX];
    int runs;
    bool starts_starred;  // the glob begins with a star
    bool ends_starred;    // and ends with one
    bool too_long;        // more than GLOB_BITS_MAX bytes besides its stars
    // The bytes every match holds as they are (case aside): the whole of a
    // plain term, the longest stretch of a glob without * or ? (none: 0
    // bytes); looked for by the rarest of them, then the next rarest.
    size_t lit_at, lit_len;  // in folded
    size_t rare, rare2;      // in the stretch
};

// Makes the term of the len bytes of s (at most TERM_BYTES_MAX are used);
// with wildcards, * and ? in it are a glob's.
void make_term(Term *t, const char *s, size_t len, bool wildcards);

// A matching line.
struct Hit {
    const char *word;     // its volume: the word of AUTHDIRS (not zero-terminated)
    size_t word_len;
    long long offset;     // where its line starts in the listing
    size_t len;           // the line's bytes, its LF included
};

// The lines a scan found.
struct Hits {
    Hit shown[FIND_SHOWN_MAX];  // the first ones
    int kept;             // the lines in shown
    long long count;      // all matching lines
    bool first_only;      // stop at the first match
    bool (*gone)();       // when set, asked between blocks: true ends the scan
    bool stopped;         // a scan ended because gone said so
};

// Scans the open listing fd, the one of the AUTHDIRS word word (word_len
// bytes, which the hits point to), from
// its current position to its end, for lines that match t, in blocks
// that end at a line's end, adding them to hits. A read error ends the
// listing. False when hits->first_only and one was found, or hits->gone
// said the one who asked is gone (hits->stopped then).
bool scan_listing(int fd, const Term *t, const char *word, size_t word_len, Hits *hits);

// Opens the listing of the AUTHDIRS word w (n bytes): -1 when it has none.
int open_listing(const DoorConfig *cfg, const char *w, size_t n);

// Where a file name is listed, for the hint at the volume prompt.
struct ListedIn {
    bool own;          // the asked volume's listing holds the name
    char others[AUTHDIRS_SIZE];  // the first other searched volumes that hold
                                 // it, blank-separated, words of 1 to 3 digits
    int count;         // how many of them, all told
};

// Looks for the len bytes of name (a plain name: no wildcards) as a whole
// word of the listing of volume vol (vol_len digits: the AUTHDIRS words
// equal to it as a number) and of the other searched volumes that gate
// (null: every one) lets the caller ask for.
void find_listed(const DoorConfig *cfg, const char *name, size_t len, const char *vol,
                 size_t vol_len, ListedIn *in, const VolumeGate *gate = nullptr);

// Writes the hint's text for name on volume vol, as find_listed found
// it: "NAME is not in the listing of volume V; it is in volume W." (or
// volumes 2, 5 and 7; more than five: the first five "and others."), or
// with no other volume "NAME is not in the listing of volume V.".
void say_not_listed(const char *name, const char *vol, const ListedIn *in);

#endif
