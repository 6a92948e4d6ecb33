// SPDX-License-Identifier: BSD-2-Clause
// The batch file: the restore lines the doors append to it under its lock,
// and how its bytes are read back. The door's writer and the queue tool's
// reader share these rules, so they cannot disagree on what a line is.
#ifndef VOLTRIEV_BATCH_FILE_H
#define VOLTRIEV_BATCH_FILE_H

#include "../base/config.h"

#include <cstddef>

// What became of a request handed to the batch file.
enum AppendResult {
    APPEND_FILED,    // the line is whole and durable in the file
    APPEND_FAILED,   // nothing of it is in the file
    APPEND_STOPPED,  // a stop signal came first; nothing was written
    APPEND_REFUSED,  // the check under the lock refused it; nothing was written
};

// The end of the batch file as one door's last append left it.
struct BatchMark {
    bool set;                // a line was added, under the lock
    unsigned long long dev;  // to this file
    unsigned long long ino;
    long long size;          // which was then this long
    unsigned char last;      // and ended with this byte
};

// Appends line (len bytes, CR LF included) to the BATCH file of cfg,
// creating it when absent, holding the file's exclusive lock. The file must
// be a regular file reached without a symbolic link. Before the line:
//   - a Ctrl-Z run at the end of the file is removed;
//   - an unterminated last line that may be a restore line cut short is
//     made a DOS label (its first byte becomes ':'), synced, so that DOS
//     neither runs it nor opens its redirection;
//   - a CR LF goes first when the file does not end with LF (or its end
//     cannot be read).
// The file gains the whole line, synced to the disk, or nothing: a failed
// or short write or sync cuts it back, and a file this call created is
// removed again. A file moved aside before the lock was had is left alone
// and the path opened again.
//
// The wait for the lock ends at lock_until (see open_locked_batch): the
// line is then not filed (APPEND_FAILED, errno ETIMEDOUT).
//
// With hook, hook->filed runs once the line is durable, still under the
// lock (the door logs its filing there, so that the log's order is the
// batch file's).
//
// With mark, the call remembers there what its line left at the file's
// end, and the next call given the same mark reads that end again only
// when the file is no longer the one it wrote, or has another size: only
// a write since can have changed what it wrote there.
// What runs under the lock once a line is filed.
struct FiledHook {
    void (*filed)(void *ctx);
    void *ctx;
};

// What runs under the lock before anything is written, once the file is
// open as fd (size bytes; readable tells whether it may be read) and
// locked: false refuses the line (nothing is written, APPEND_REFUSED); it
// may also put other bytes in the line's place (*line and *len), and none
// at all writes nothing (APPEND_FILED, hook not run).
struct BatchCheck {
    bool (*ready)(void *ctx, int fd, long long size, bool readable, const char **line,
                  size_t *len);
    void *ctx;
};

AppendResult append_batch_line(const DoorConfig *cfg, const char *line, size_t len,
                               BatchMark *mark, const FiledHook *hook, long long lock_until,
                               const BatchCheck *check = nullptr);

// A batch file opened by open_locked_batch, as it stood once locked.
struct LockedBatch {
    long long size;          // bytes
    unsigned long long dev;  // the file, whatever name it has
    unsigned long long ino;
    unsigned long links;     // its hard links
    bool created;            // this open created it
    bool readable;           // the descriptor can be read
    bool locked;             // the exclusive lock is held (locking may fail)
};

// Opens the batch file at DOS path batch, for appending (created when
// absent) or for reading, never through a symbolic link (ELOOP), and waits
// for its exclusive advisory lock. The file may be moved aside meanwhile:
// the path must still name the file locked, or it is opened again; a
// stale handle from a shared file system is tried again too, until
// lock_until on os_now_ms's clock (-1: for as long as it takes), never by
// a count.
// Leaves the host path in host (size bytes). Returns the descriptor, or -1
// with errno set (ETIMEDOUT when another held the lock past lock_until,
// OS_ESTALE_FS on a file system that may show stale names and sizes,
// which is judged unless the file is on the device fit_dev names, judged
// fit before). When locking itself fails (or a stop signal ends the wait)
// the file is returned unlocked.
int open_locked_batch(const char *batch, bool for_append, char *host, size_t size,
                      LockedBatch *got, long long lock_until,
                      const unsigned long long *fit_dev = nullptr);

// The end of the len bytes of a batch file less its trailing Ctrl-Z run.
size_t batch_data_end(const char *bytes, size_t len);

// Where the unterminated last line of the first end bytes of a batch file
// starts; end itself when they end with LF (or are empty).
size_t batch_tail_start(const char *bytes, size_t end);

#endif
