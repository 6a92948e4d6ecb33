// SPDX-License-Identifier: BSD-2-Clause
// The operating-system services the door uses, and nothing else. Every
// call that reaches the operating system lives behind these functions.
// Failures set errno, as the C library does.
#ifndef VOLTRIEV_PLATFORM_H
#define VOLTRIEV_PLATFORM_H

#include <cerrno>
#include <cstddef>

// ---- Errors, paths, and the table of system calls ----

// A read or write that would block, or that a signal cut short: wait and
// try again.
constexpr long OS_AGAIN = -2;

// True where the host itself takes DOS paths, looking names up ignoring
// case: the door then hands its paths over as they are.
#ifdef _WIN32
constexpr bool OS_DOS_PATHS = true;
#else
constexpr bool OS_DOS_PATHS = false;
#endif

// The errno of a handle that a shared file system no longer knows (NFS's
// and FUSE's ESTALE; a value no call gives where the host has none).
#ifdef _WIN32
constexpr int OS_ESTALE = 0x7eee;
#else
constexpr int OS_ESTALE = ESTALE;
#endif

// The system calls behind these functions stand in one table, by name, so
// that a test can put a function of its own in place of one of them (to
// fail it, cut it short, or stop the process there). A replacement has the
// signature of the call it replaces; null puts the real call back.
typedef void (*OsSyscallPtr)(void);

// Puts fn in place of the call name. False when no call has that name.
bool os_set_syscall(const char *name, OsSyscallPtr fn);

// The function now in place of the call name (the real call when none was
// put there), or null when no call has that name.
OsSyscallPtr os_get_syscall(const char *name);

// The name of the call after name in the table, the first for null, or
// null after the last.
const char *os_next_syscall(const char *name);

// One read of at most size bytes. Returns the bytes read, 0 at the end of
// the file, OS_AGAIN when it would block or a signal cut it short, or -1
// on an error.
long os_read(int fd, void *buf, size_t size);

// One write of at most size bytes. Returns the bytes written, OS_AGAIN
// when it would block or a signal cut it short, or -1 on an error.
long os_write(int fd, const void *buf, size_t size);

// One write of at most size bytes to the pipe fd without waiting, whatever
// the descriptor's own mode. Returns the bytes written, OS_AGAIN when the
// pipe takes nothing now or a signal cut it short, OS_NO_NOWAIT when the
// host cannot write this line without waiting (nothing was written), or
// -1 on an error.
long os_write_now(int fd, const void *buf, size_t size);

// What os_write_now returns where only a waiting write is to be had.
constexpr long OS_NO_NOWAIT = -3;

// Sends at most size bytes on the connected socket fd without waiting.
// Returns the bytes sent, OS_AGAIN when nothing can be sent now or a
// signal cut it short, or -1 on an error.
long os_send(int fd, const void *buf, size_t size);

// ---- The process: its start, stop signals, clock and identity ----

// Prepares the process for a run: a broken pipe and an over-long file give
// errors instead of ending it, a hang-up or a request to terminate or
// interrupt sets the stop flag instead (cutting a blocked read short), and
// a standard descriptor that is not open is opened on the null device, so
// that no file opened later takes its place. Returns false when that
// cannot be done.
bool os_start_process();

// True once a hang-up, terminate, interrupt or quit signal has arrived.
bool os_stop_requested();

// Forgets a stop signal that came: for a tool that has acted on it and
// must still finish its bookkeeping (a later signal stops that too).
void os_clear_stop();

// Marks the start (hold true) and end (false) of work that a stop must let
// finish: an append to the batch file. On POSIX nothing is held: the stop
// handler only sets the flag, and no call of an append is cut short by it.
// On Windows a closing console waits for the work to end.
void os_hold_stops(bool hold);

// Room for os_utc_stamp's text, its zero byte included.
constexpr size_t OS_STAMP_SIZE = 21;

// Writes the time now in UTC as YYYY-MM-DDTHH:MM:SSZ into buf
// (OS_STAMP_SIZE bytes). False when the clock cannot be read.
bool os_utc_stamp(char *buf);

// Milliseconds on a clock that only goes forward, from some fixed start.
long long os_now_ms();

// A moment in the host's local time, as its C library reads the time
// zone (TZ included).
struct OsLocalTime {
    int year, month, day;  // month and day from 1
    int hour, minute;
};

// The local time of utc_secs (seconds since 1970 in UTC) into *t. False
// when the C library cannot tell it.
bool os_local_time(long long utc_secs, OsLocalTime *t);

// The seconds since 1970 in UTC of local time t (a day or minute past its
// end counts on into the next, as mktime has it), or -1.
long long os_local_seconds(const OsLocalTime *t);

// This process's id.
long os_process_id();

// The value of the environment variable name, or null when it is not set.
const char *os_getenv(const char *name);

// True when a process of id pid is running (or may be: one this user may
// not signal counts as running).
bool os_process_alive(long pid);

// Fills the size bytes at buf from the operating system's random source.
// False when it cannot be read.
bool os_random_bytes(void *buf, size_t size);

// ---- The caller's line: terminals, sockets, waits, reads and writes ----

// The descriptor of the connected socket that handle (an inherited
// descriptor, or on Windows a SOCKET) names, ready for os_read, os_write
// and os_wait; -1 when handle names no open socket. The handle is checked,
// never trusted.
int os_socket_line(long long handle);

// True when the descriptors a and b stand for the same open file (the
// caller's socket on standard error, say).
bool os_same_file(int a, int b);

// True when fd is a terminal or another character device.
bool os_is_char_device(int fd);

// How output written to a descriptor may wait.
enum OsOutputKind {
    OS_OUT_PIPE,   // a pipe: os_write_now may write it without waiting
    OS_OUT_FILE,   // a regular file or a device that is not a terminal
                   // (the null device): a write never waits for a reader
    OS_OUT_LINE,   // a terminal, a socket, or what is not known: it may wait
};

// What kind of output fd is.
OsOutputKind os_output_kind(int fd);

// A terminal's settings, kept while the door changes them.
struct OsTerminalSave {
    alignas(8) unsigned char bytes[128];
    bool saved;  // bytes hold settings to put back
};

// When fd is a terminal that processes output (a pty adds a CR before
// every LF the door sends, which already has its own), turns that
// processing off, keeping the settings in save. Otherwise changes nothing
// (save->saved is false). With also_input (fd is the door's input too) and
// the terminal echoing typed bytes itself, which would now send RETURN
// back as a bare LF, its echo, line editing and CR mapping go off as well:
// bytes reach the door as typed, one at a time, signals still work, and
// the door echoes and edits the line itself; true then.
bool os_terminal_raw_output(int fd, bool also_input, OsTerminalSave *save);

// Puts back the settings os_terminal_raw_output kept, if it kept any.
void os_terminal_restore(int fd, OsTerminalSave *save);

// The window size of the terminal on fd: true with *rows and *cols when
// fd is a terminal that knows its size (neither 0).
bool os_window_size(int fd, int *rows, int *cols);

// What a wait for a descriptor came to.
enum OsWait {
    OS_READY,    // fd can be read (output: written), or has met its end
    OS_TIMEOUT,  // nothing happened within the time allowed
    OS_STOPPED,  // the stop flag is set
    OS_FAILED,   // the wait itself failed
};

// Waits until fd can be read (for_output false) or written, at most
// timeout_ms milliseconds (negative: no limit). A stop signal ends the
// wait; one that arrived before the call is never missed.
OsWait os_wait(int fd, bool for_output, long timeout_ms);

// True when fd can be read (for_output false) or written at once, without
// any wait; the stop flag does not matter here.
bool os_ready_now(int fd, bool for_output);

// Bytes that a pipe or terminal takes in one write once it reports room.
constexpr size_t OS_LINE_CHUNK = 4096;

// With interval_ms > 0, starts a timer that cuts a blocked write short
// every interval_ms milliseconds: the write then returns what it had
// written, or OS_AGAIN when nothing. With 0, stops it. False when the
// host has no such timer or it could not be set (then no write is cut
// short). Nothing but writes may block while it runs: a wait for input
// would end early as well.
bool os_write_ticks(long interval_ms);

// ---- Files and folders ----

// Reads up to size bytes of a file, retrying when a signal cuts the read
// short. Returns the bytes read, 0 at the end of the file, -1 on an error.
long os_read_file(int fd, void *buf, size_t size);

// What os_stat and os_fstat tell of a file.
struct OsFileInfo {
    unsigned long long dev;   // the device and file number together name
    unsigned long long ino;   // the file, whatever path leads to it
    long long size;           // bytes
    bool regular;             // a regular file
    bool directory;           // a directory
    unsigned mode;            // permission bits (0 where the host has none)
    unsigned long owner;      // user and group that own it (0 where none)
    unsigned long group;
    unsigned long links;      // hard links to it (1 where the host has none)
    bool symlink;             // a symbolic link (os_lstat only)
};

// Information about the file at host, following links. False on failure.
bool os_stat(const char *host, OsFileInfo *info);

// Information about the open file fd. False on failure.
bool os_fstat(int fd, OsFileInfo *info);

// Information about the file at host itself: a symbolic link is not
// followed. False on failure.
bool os_lstat(const char *host, OsFileInfo *info);

// True when something, even a dangling link, stands at host.
bool os_exists(const char *host);

// The kinds of file system os_fs_info tells apart: a disk of this machine,
// or one another machine may share (NFS, SMB/CIFS, or FUSE, whose server
// may be anywhere).
enum OsFsKind { OS_FS_UNKNOWN, OS_FS_LOCAL, OS_FS_NFS, OS_FS_SMB, OS_FS_FUSE };

// Room for a mount's folder, type and options in OsFsInfo.
constexpr size_t OS_MOUNT_DIR_SIZE = 1024;
constexpr size_t OS_MOUNT_TYPE_SIZE = 64;
constexpr size_t OS_MOUNT_OPTIONS_SIZE = 1024;

// What the system tells of the file system that holds a folder.
struct OsFsInfo {
    OsFsKind kind;
    char type[OS_MOUNT_TYPE_SIZE];        // as the system names it: "ext4",
                                          // "nfs4", "cifs", "fuse.glusterfs"
    char dir[OS_MOUNT_DIR_SIZE];          // the folder it is mounted on
    char options[OS_MOUNT_OPTIONS_SIZE];  // its mount and file system
                                          // options, comma-separated
    long kernel_major, kernel_minor;      // the running kernel's version
                                          // (0 where the host has none)
};

// Fills info for the file system of the folder dir. Where the kind alone
// is known (the mount table cannot be read, or a mount's fields do not fit
// their room) type, dir and options are empty. False when dir cannot be
// looked at.
bool os_fs_info(const char *dir, OsFsInfo *info);

// The kind of file system that holds the open file fd, from one call:
// OS_FS_UNKNOWN where the host cannot tell.
OsFsKind os_fs_kind(int fd);

// The errno of a file that is not used because its file system may serve
// this machine stale names or sizes (see os_fs_info); no system's own.
constexpr int OS_ESTALE_FS = 0x7eef;

// What os_may asks for, or-ed together.
constexpr int OS_MAY_READ = 1;
constexpr int OS_MAY_WRITE = 2;
constexpr int OS_MAY_ENTER = 4;

// True when this process may do what (OS_MAY_*) with the file at host;
// otherwise false with errno saying why.
bool os_may(const char *host, int what);

// Writes the current working directory into buf (size bytes). False on
// failure.
bool os_current_dir(char *buf, size_t size);

// Calls take(name, ctx) for each entry of the directory dir until it
// returns true. Returns false when the directory cannot be read.
bool os_scan_dir(const char *dir, bool (*take)(const char *name, void *ctx),
                 void *ctx);

// Opens the regular file at host for reading; never blocks in the open.
// Anything but a regular file is refused (EISDIR for a directory, ENODEV
// for a device, a pipe or a socket). Without follow, a symbolic link as the
// last component is refused too (ELOOP). Returns the descriptor or -1.
int os_open_read(const char *host, bool follow = true);

// Opens the regular file at host for appending; with create, creates it
// and fails with EEXIST when it exists already. Read access is asked for
// too and done without when refused; *readable says which. Never blocks in
// the open, and never follows a symbolic link as the last component
// (ELOOP); anything else but a regular file is refused as by os_open_read.
// Returns the descriptor or -1.
int os_open_append(const char *host, bool create, bool *readable);

// Opens the existing regular file at host for writing in place (no
// append), never following a symbolic link as the last component.
// Returns the descriptor or -1.
int os_open_write(const char *host);

// Writes the size bytes of buf at offset off of fd, which was opened by
// os_open_write. Returns the bytes written or -1.
long os_pwrite(int fd, const void *buf, size_t size, long long off);

// Room for a user or group name.
constexpr size_t OS_NAME_SIZE = 64;

// The name of the user (group) numbered id, into buf (size bytes). False
// when it has none, or the host has no such names.
bool os_user_name(unsigned long id, char *buf, size_t size);
bool os_group_name(unsigned long id, char *buf, size_t size);

// Makes the directory host, or finds it made. False on failure.
bool os_make_dir(const char *host);

// Makes a new folder that only this user may enter, under the system's
// folder for temporary files, named "voltriev-run-" and a random part;
// its host path into path (size bytes). False, with errno set, when it
// cannot.
bool os_make_private_dir(char *path, size_t size);

// Removes the empty folder host. False, with errno set, when it cannot.
bool os_remove_dir(const char *host);

// Gives the open file fd the permission bits, owner and group of like
// (as os_stat gives them), where they differ. False, with errno set
// (EPERM where this process may not give that owner), when it cannot;
// true where the host keeps none.
bool os_copy_owner(int fd, const OsFileInfo *like);

// Removes the name host (a file, not a directory). False on failure.
bool os_remove(const char *host);

// Takes the exclusive advisory lock on the open file fd, waiting for it
// until until_ms on os_now_ms's clock (-1: as long as it takes). A free
// lock costs one call. False when locking failed, with errno ETIMEDOUT when
// another held it past until_ms, EINTR when a stop signal ended the wait.
bool os_lock(int fd, long long until_ms);

// Sleeps for ms milliseconds, or less when a signal comes.
void os_sleep_ms(long long ms);

// Tries to take the exclusive advisory lock on fd without waiting: false,
// with errno EWOULDBLOCK, when another holds it.
bool os_try_lock(int fd);

// Reads up to size bytes of fd at offset off. Returns the bytes read or -1.
long os_pread(int fd, void *buf, size_t size, long long off);

// Writes the alen bytes of a and then the blen bytes of b at the end of the
// appending fd, with one call. Returns the bytes written or -1.
long os_append2(int fd, const void *a, size_t alen, const void *b, size_t blen);

// Cuts the file fd to size bytes. False on failure.
bool os_truncate(int fd, long long size);

// Makes the data written to fd durable. False on failure.
bool os_sync(int fd);

// Makes the entries of the directory that holds host durable (a file just
// created in it). False on failure.
bool os_sync_parent(const char *host);

// Gives the file at from the new name to, which must not exist yet: an
// existing to is never replaced (EEXIST). Where the file system can, the
// name moves in one step. Elsewhere a second name is made and the first
// removed, so that a process killed in between leaves one file under both
// names (both then show the same dev and ino). False on failure.
bool os_rename_new(const char *from, const char *to);

// Gives the file at from the second name to, which must not exist yet.
// False, with errno set (EEXIST when to exists), when it cannot.
bool os_link_new(const char *from, const char *to);

// Renames from to to in one step, replacing what stands at to: a reader
// of to finds either file, never none. False, with errno set, on failure.
bool os_replace(const char *from, const char *to);

// Closes fd. False when the close reported an error; fd is closed anyway.
bool os_close(int fd);

// ---- Other programs ----

// What os_run_program came to.
struct OsRunResult {
    int status;     // the exit status, 128 + N after signal N, -1 when not started
    long pid;       // the program's process (and group), once started; -1 before
    bool stopped;   // a stop signal came, and the program was ended
    bool watched;   // watch asked for the end, and the program was ended
};

// Called about every OS_RUN_WATCH_MS while a program runs; false asks for
// its end.
typedef bool (*OsRunWatch)(void *ctx);
constexpr long OS_RUN_WATCH_MS = 100;

// Runs the program argv[0] (a path, or a name found on PATH) with the
// arguments argv (null-terminated) in the directory dir, the NAME=VALUE
// settings of env (null-terminated) added to the environment, its
// standard input from the file in (or the null device when in is null)
// and its standard output and error
// appended to the file out, with the descriptor keep (or -1) left open in
// it, so that a lock held through keep lasts as long as the program. It
// runs in a process group of its own (on Windows, a job object), which is
// ended whole. Waits for it to end; a stop signal ends
// it first (asked, then forced after OS_RUN_GRACE_MS), and so does watch
// (or null) with ctx when it returns false; once it has ended, what is
// left of its group (what it started in the background) is ended the
// same way. False, with errno set, when it
// could not be started.
// With out_limit of 0 or more, out gains at most that many bytes of the
// program's output, then one line, "(N more bytes of output thrown
// away)"; the output is still read to its end, so the program never
// blocks on it (on Windows, the limit is not kept).
bool os_run_program(const char *const *argv, const char *dir, const char *const *env,
                    const char *in, const char *out, int keep, OsRunResult *result,
                    OsRunWatch watch = nullptr, void *ctx = nullptr, long long out_limit = -1);

// Ends the process group pgid (one os_run_program started) at once. True
// when it is gone, or was; false with errno set where the host cannot
// (Windows ends a run's job when its holder goes).
bool os_end_group(long pgid);

// How long a program run by os_run_program has to end once asked.
constexpr long OS_RUN_GRACE_MS = 5000;

#endif
