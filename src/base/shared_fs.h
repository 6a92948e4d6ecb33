// SPDX-License-Identifier: BSD-2-Clause
// The file systems the board's shared files (the batch file and the
// request log) may live on, judged by what the door relies on across
// machines: the file's lock, appends landing at the file's true end, and
// a name, a size and a read under the lock that show the last holder's
// change. A GlusterFS client that caches names or attributes breaks the
// last: a door there would file into a file the take had moved aside.
#ifndef VOLTRIEV_SHARED_FS_H
#define VOLTRIEV_SHARED_FS_H

#include "../platform/platform.h"

#include <cstddef>

// Room for a judgement's words.
constexpr size_t FS_WHY_SIZE = 320;

struct FsJudgement {
    OsFsInfo info;
    bool shared;             // another machine may share it
    bool stale;              // it may show this machine stale names and
                             // sizes under the lock: nothing is confirmed
    bool attention;          // the lock or the caches do not hold as set up
    char why[FS_WHY_SIZE];   // what the sysop is told of it ("" for a
                             // local disk)
};

// What a GlusterFS client's .meta tells of its caches.
struct GlusterCaches {
    bool known;              // .meta could be read
    bool entry_timeout_0;    // mounted with entry-timeout=0
    bool attribute_timeout_0;
    bool negative_timeout_0;
    bool md_cache;           // the volume's stat-prefetch (md-cache) is on
};

// Judges the file system info as the rules above say; gluster is read
// only for a GlusterFS mount.
void judge_fs_info(const OsFsInfo &info, const GlusterCaches &gluster, FsJudgement *j);

// Judges the file system of the folder dir: its info from the system and,
// for GlusterFS, the client's .meta (its command line and its translator
// graph). False when dir cannot be looked at.
bool judge_file_system(const char *dir, FsJudgement *j);

// The folder that holds the file at host, into dir (size bytes).
void folder_of(const char *host, char *dir, size_t size);

// Fails, with errno OS_ESTALE_FS, where the open file fd (at host) is on
// a file system that may serve stale names and sizes, judged as
// judge_file_system judges its folder, or where it is on FUSE and its
// folder cannot be judged; true elsewhere. One call on a file that is not
// on FUSE.
bool fs_fit_for_shared_file(int fd, const char *host);

#endif
