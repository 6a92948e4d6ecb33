// SPDX-License-Identifier: BSD-2-Clause
// The batch file's entries as the sysop's tools read them: its requests,
// duplicates marked, and its other lines, kept by where they stand. The
// queue listing and the take share them (voltriev-queue and voltriev-run);
// this is the tools' model and may allocate.
#ifndef VOLTRIEV_ENTRIES_H
#define VOLTRIEV_ENTRIES_H

#include "../base/config.h"
#include "../base/restore_line.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Exit statuses of the queue tool.
constexpr int QUEUE_CLEAN = 0;       // nothing needs attention
constexpr int QUEUE_ATTENTION = 1;   // other lines, or a Ctrl-Z inside
constexpr int QUEUE_FAILED = 2;      // nothing could be read, or taken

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

struct Counts {
    long requests = 0, volumes = 0, duplicates = 0, others = 0;
    long no_volume = 0;  // requests without a volume number: no volume of their own
};

// A line of a taken batch file that the run file does not hold.
struct LeftOutLine {
    long number;          // its line number in the batch file
    bool earlier_config;  // a restore line of other settings: queued again
    std::string text;     // without its line end and Ctrl-Z bytes
};

// Requests looked at ahead of the one being worked on, so that the memory
// they need is on its way by then: a queue of a million requests is far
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

// Reads the batch file fd of size bytes, a block at a time, into q, each
// request equal to one before it marked its duplicate. False when it
// cannot be read.
bool parse_queue(const DoorConfig &cfg, int fd, long long size, Queue *q);

// parse_queue, a failure reported on stderr against path.
bool read_queue(const DoorConfig &cfg, int fd, long long size, Queue *q, const char *path,
                const char *tool);

// A request's place in the run (see VOLUME_KEYS).
unsigned volume_key(const Request &r);

// The requests in the order of the run: by volume key, in filing order
// within each volume (a counting sort, which keeps that order), or as
// filed with keep_order. Indexes into q.requests.
std::vector<uint32_t> run_order(const Queue &q, bool keep_order);

Counts count(const Queue &q);

// True when q holds what the sysop should look at: other lines, requests
// without a volume, a Ctrl-Z before later lines, a last line without end.
bool needs_attention(const Queue &q, const Counts &c);

// True when the line numbered n is the torn last line of q.
bool is_torn_line(const Queue &q, long n);

// The volume's digits as written (buf: VOL_SIZE bytes at least).
void volume_text(const Request &r, char *buf, size_t size);

// The volume as the sysop reads it: "volume 007", or "no volume".
void volume_label(const Request &r, char *buf, size_t size);

// The text of another line, read back from the file fd: without its CR
// and its Ctrl-Z bytes. False when it cannot be read.
bool other_text(int fd, const Other &o, std::string *text);

// Prints the "!" lines and the counts that end a listing or a take.
void print_summary(const Queue &q, const Counts &c);

// The lines of q that a take leaves out of the run file, read back from
// fd: each that is no request, but for blank lines, labels and a torn
// tail, which are no one's request. False when one cannot be read.
bool collect_left_out(int fd, const Queue &q, std::vector<LeftOutLine> *left);

// The "!" line that names l to the sysop, its text escaped.
std::string left_out_note(const LeftOutLine &l);

// Reads the lines of the taken batch file at host (a host path) that a
// take leaves out of the run file. False, with errno set, when it cannot
// be read.
bool read_left_out(const DoorConfig &cfg, const char *host, std::vector<LeftOutLine> *left);

// The batch file's host path, made absolute for the sysop to read, or its
// DOS path when it cannot be resolved: into host (size bytes), or returned.
void batch_host(const DoorConfig &cfg, char *host, size_t size);
std::string batch_host_shown(const DoorConfig &cfg);

// Says that there is no batch file yet, and so what; returns QUEUE_CLEAN.
int say_no_batch_file(const DoorConfig &cfg, const char *so);

// True when the batch file's folder exists; otherwise says so on stderr
// under the name tool ("the batch file's folder ... does not exist").
bool batch_folder_found(const DoorConfig &cfg, const char *tool);

// Says on stderr "TOOL: WHAT PATH: the errno's text"; returns
// QUEUE_FAILED.
int fail(const char *tool, const char *what, const char *path);

// one when n is 1, else many.
const char *plural(long n, const char *one, const char *many);

#endif
