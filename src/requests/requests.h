// The request phase: restore requests taken from the caller and the
// restore command lines appended to the batch file.
#ifndef VOLTRIEV_REQUESTS_H
#define VOLTRIEV_REQUESTS_H

#include "../door/door.h"
#include "../platform/platform.h"

constexpr size_t FILENAME_SIZE = 82;
constexpr size_t VOL_SIZE = 4;

// Room for the longest restore command line and its CR LF.
constexpr size_t RESTORE_LINE_SIZE =
    13 + 1 + INPATH_SIZE + 1 + FILENAME_SIZE + 1 + OUTPATH_SIZE + 7 +
    VOL_SIZE + 3 + REDIRFILE_SIZE + 2;

// The longest command line a DOS shell reads whole from a batch file, CR
// LF not counted.
constexpr size_t DOS_LINE_MAX = 127;

// True when the len bytes of name form a plain name: components joined by
// single backslashes, each of letters, digits and the signs . _ - $ ~ ! #
// ' ( ) { } ^, none of periods alone.
bool is_plain_name(const char *name, size_t len);

// True when the len bytes of vol are at most 3 decimal digits.
bool is_volume_number(const char *vol, size_t len);

// Writes the restore command line for filename on volume vol, CR LF
// included, into line (size bytes, zero-terminated) and returns its length.
size_t build_restore_line(const DoorConfig *cfg, const char *filename,
                          const char *vol, char *line, size_t size);

// What became of a request handed to the batch file.
enum AppendResult {
    APPEND_FILED,    // the line is whole and durable in the file
    APPEND_FAILED,   // nothing of it is in the file
    APPEND_STOPPED,  // a stop signal came first; nothing was tried
};

// Appends the restore command line to the BATCH file, creating it when
// absent, holding the file's exclusive lock. A Ctrl-Z run at the end of the
// file is removed first, and a CR LF goes before the line when the file
// does not end with LF or its end cannot be read. The file gains the whole
// line, synced to the disk, or nothing: a short or failed write, sync or
// close cuts it back. A file moved aside before the lock was had is left
// alone and the path opened again. Stop signals wait until it is done.
AppendResult append_restore_command(const DoorConfig *cfg, const char *filename,
                                    const char *vol);

// A batch file opened by open_locked_batch.
struct LockedBatch {
    OsFileInfo held;  // the file, as it stood once locked
    bool created;     // this open created it
    bool readable;    // the descriptor can be read
    bool locked;      // the exclusive lock is held (locking may fail)
};

// Opens the batch file at DOS path batch, for appending (created when
// absent) or for reading, and waits for its exclusive advisory lock. The
// file may be moved aside meanwhile: the path must still name the file
// locked, or it is opened again, a bounded number of times. Leaves the host
// path in host (size bytes). Returns the descriptor, or -1 with errno set.
// When locking itself fails the file is returned unlocked.
int open_locked_batch(const char *batch, bool for_append, char *host, size_t size,
                      LockedBatch *got);

// The same for a line already built (len bytes, CR LF included) and the
// batch file at DOS path batch.
AppendResult append_batch_line(const char *batch, const char *line, size_t len);

// The request dialogue. A request whose restore line would be longer than
// DOS_LINE_MAX is refused like a name that is not plain. Returns PHASE_END_RUN on a refusal or at the end
// of input, PHASE_DONE when the caller has finished.
PhaseResult take_requests(const DoorConfig *cfg);

#endif
