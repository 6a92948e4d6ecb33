// SPDX-License-Identifier: BSD-2-Clause
// The door's operating-system services on Windows. Files are opened with
// CreateFile, sharing read, write and delete, so that the queue tool can
// rename a batch file that a door holds open, and handed to the C runtime
// in binary mode. The caller's socket, from a DOOR32.SYS drop file, stands
// behind one descriptor number of its own. In this file, in order:
//   - the table of system calls that a test may stand its own in for, and
//     the errno of a Windows error;
//   - the process: Ctrl-C and the console's close, the environment, the
//     clock, random bytes;
//   - the caller's line: the socket, the console's modes and size,
//     waiting for input, reads and writes;
//   - files by path: stat, the file system a folder is on, access, the
//     current folder, a folder's names;
//   - opening, the owner and mode (none here), removal, folders, the lock
//     (LockFileEx on a byte past any data);
//   - a program run in a job object, its output kept, ended with its job;
//   - reads and writes at an offset, truncation, syncs, renames that never
//     replace, and close.
// rand_s, the system's random source, is declared only with this set.
#define _CRT_RAND_S
#include "platform.h"

#include "bounded.h"
#include "syscall_table.h"

#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// Set by the console control handler, which runs in a thread of its own.
static volatile LONG stop_flag;

// An append in progress: a closing console waits for it to end.
static volatile LONG holding;

// The descriptor number that stands for the caller's socket.
constexpr int SOCKET_FD = 1 << 20;
static SOCKET line_socket = INVALID_SOCKET;

// Wine lets a child use an inherited socket only as a handle: its socket
// calls know the sockets a process made itself, and answer WSAENOTSOCK for
// the rest. There the line is read and written as a file handle, and a
// wait for input is left to the read.
static bool socket_as_handle;

// The lock is one byte far beyond any data: a lock over the data would
// block other writers' writes on Windows, and a shared lock cannot be
// turned into an exclusive one.
constexpr DWORD LOCK_OFFSET_HIGH = 1u << 30;  // byte 2^62

// The calls this file makes on files, by name, so that a test can stand a
// function of its own in for one (os_set_syscall). Each is called through
// the macro below its entry.
static HANDLE WINAPI real_create(const char *path, DWORD access, DWORD disposition, DWORD flags)
{
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, flags, nullptr);
}

static int real_read(int fd, void *buf, unsigned size)
{
    return _read(fd, buf, size);
}

static int real_write(int fd, const void *buf, unsigned size)
{
    return _write(fd, buf, size);
}

static int real_commit(int fd)
{
    return _commit(fd);
}

static int real_chsize(int fd, long long size)
{
    return _chsize_s(fd, size);
}

static int real_close(int fd)
{
    return _close(fd);
}

static BOOL WINAPI real_move(const char *from, const char *to)
{
    // Without MOVEFILE_REPLACE_EXISTING an existing to is never replaced.
    return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH);
}

static BOOL WINAPI real_delete(const char *path)
{
    return DeleteFileA(path);
}

// Each call: the name of its index, its name in the table, and the
// function behind it.
#define HOST_SYSCALLS(X) \
    X(CREATE, "CreateFile", real_create) \
    X(READ, "read", real_read) \
    X(WRITE, "write", real_write) \
    X(COMMIT, "commit", real_commit) \
    X(CHSIZE, "chsize", real_chsize) \
    X(CLOSE, "close", real_close) \
    X(MOVE, "MoveFileEx", real_move) \
    X(DELETE, "DeleteFile", real_delete)

// Kept out of the table, as no test needs to fail them: the console and
// socket set-up, the clock, the process's own id and random bytes, the
// waits, the folder scans, and the start and wait of a run's program.
OS_DEFINE_SYSCALLS(HOST_SYSCALLS)

#define sys_create OS_CALL(CREATE, HANDLE(WINAPI *)(const char *, DWORD, DWORD, DWORD))
#define sys_read OS_CALL(READ, int (*)(int, void *, unsigned))
#define sys_write OS_CALL(WRITE, int (*)(int, const void *, unsigned))
#define sys_commit OS_CALL(COMMIT, int (*)(int))
#define sys_chsize OS_CALL(CHSIZE, int (*)(int, long long))
#define sys_close OS_CALL(CLOSE, int (*)(int))
#define sys_move OS_CALL(MOVE, BOOL(WINAPI *)(const char *, const char *))
#define sys_delete OS_CALL(DELETE, BOOL(WINAPI *)(const char *))

static BOOL WINAPI on_control(DWORD)
{
    InterlockedExchange(&stop_flag, 1);
    // Windows ends the process when this returns from a close event: let a
    // line being written finish first (bounded, as Windows allows 5 s).
    for (int waited = 0; holding != 0 && waited < 400; waited++)
        Sleep(10);
    return TRUE;
}

// errno for the last Windows error.
static int errno_of(DWORD err)
{
    switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

static HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool os_start_process()
{
    if (!SetConsoleCtrlHandler(on_control, TRUE))
        return false;
    for (int fd = 0; fd <= 2; fd++) {
        // A standard handle that is not open is opened on NUL, so that no
        // file opened later takes its place.
        if (_get_osfhandle(fd) == -1) {
            int null_fd = _open("NUL", _O_RDWR | _O_BINARY);
            if (null_fd < 0 || (null_fd != fd && _dup2(null_fd, fd) != 0))
                return false;
            if (null_fd != fd)
                (void)_close(null_fd);  // its duplicate stays as fd
        }
        // Text mode would turn LF into CR LF, CR LF into LF and stop at a
        // Ctrl-Z.
        if (_setmode(fd, _O_BINARY) == -1)
            return false;
    }
    return true;
}

bool os_stop_requested()
{
    return stop_flag != 0;
}

void os_clear_stop()
{
    InterlockedExchange(&stop_flag, 0);
}

void os_hold_stops(bool hold)
{
    InterlockedExchange(&holding, hold ? 1 : 0);
}

int os_socket_line(long long handle)
{
    WSADATA wsa;
    int type = 0;
    int len = sizeof type;

    if (handle <= 0 || WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return -1;
    SOCKET s = static_cast<SOCKET>(handle);
    u_long waiting = 0;
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &len) == 0) {
        if (type != SOCK_STREAM)
            return -1;
        socket_as_handle = false;
    } else if (WSAGetLastError() == WSAENOTSOCK && ioctlsocket(s, FIONREAD, &waiting) == 0) {
        socket_as_handle = true;  // a socket, as only a socket answers FIONREAD
    } else {
        return -1;
    }
    line_socket = s;
    return SOCKET_FD;
}

bool os_terminal_raw_output(int, bool, OsTerminalSave *save)
{
    // A Windows console or pipe adds nothing to the door's line ends.
    save->saved = false;
    return false;
}

void os_terminal_restore(int, OsTerminalSave *)
{
}

bool os_window_size(int fd, int *rows, int *cols)
{
    CONSOLE_SCREEN_BUFFER_INFO info;

    if (fd == SOCKET_FD || !GetConsoleScreenBufferInfo(handle_of(fd), &info))
        return false;
    *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    *cols = info.srWindow.Right - info.srWindow.Left + 1;
    return *rows > 0 && *cols > 0;
}

bool os_utc_stamp(char *buf)
{
    SYSTEMTIME t;

    GetSystemTime(&t);
    return snprintf(buf, OS_STAMP_SIZE, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth,
                    t.wDay, t.wHour, t.wMinute, t.wSecond) == static_cast<int>(OS_STAMP_SIZE - 1);
}

const char *os_getenv(const char *name)
{
    return getenv(name);
}

long os_process_id()
{
    return static_cast<long>(GetCurrentProcessId());
}

bool os_process_alive(long pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    (void)CloseHandle(h);  // only asked about
    return running;
}

bool os_random_bytes(void *buf, size_t size)
{
    unsigned char *p = static_cast<unsigned char *>(buf);
    for (size_t i = 0; i < size; i += sizeof(unsigned int)) {
        unsigned int word;
        if (rand_s(&word) != 0)
            return false;
        size_t n = size - i < sizeof word ? size - i : sizeof word;
        memcpy(p + i, &word, n);
    }
    return true;
}

long long os_now_ms()
{
    return static_cast<long long>(GetTickCount64());
}

bool os_same_file(int a, int b)
{
    if (a == SOCKET_FD || b == SOCKET_FD)
        return a == b;
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(handle_of(a), &x) &&
           GetFileInformationByHandle(handle_of(b), &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

bool os_is_char_device(int fd)
{
    return fd != SOCKET_FD && GetFileType(handle_of(fd)) == FILE_TYPE_CHAR;
}

// Milliseconds left of timeout_ms since start (a negative timeout: no end).
static bool time_left(DWORD start, long timeout_ms)
{
    return timeout_ms < 0 || static_cast<long>(GetTickCount() - start) < timeout_ms;
}

OsWait os_wait(int fd, bool for_output, long timeout_ms)
{
    DWORD start = GetTickCount();

    if (for_output)
        return stop_flag != 0 ? OS_STOPPED : OS_READY;
    for (;;) {
        if (stop_flag != 0)
            return OS_STOPPED;
        if (fd == SOCKET_FD && socket_as_handle)
            return OS_READY;
        if (fd == SOCKET_FD) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(line_socket, &set);
            struct timeval tick = {0, 100 * 1000};
            int got = select(0, &set, nullptr, nullptr, &tick);
            if (got > 0)
                return OS_READY;
            if (got < 0)
                return OS_FAILED;
        } else {
            HANDLE h = handle_of(fd);
            DWORD type = GetFileType(h);
            if (type == FILE_TYPE_PIPE) {
                DWORD avail = 0;
                // A pipe whose writer has gone is ready: the read sees its end.
                if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail > 0)
                    return OS_READY;
                Sleep(10);
            } else if (type == FILE_TYPE_CHAR) {
                DWORD got = WaitForSingleObject(h, 100);
                if (got == WAIT_OBJECT_0)
                    return OS_READY;
                if (got == WAIT_FAILED)
                    return OS_READY;  // NUL and other devices: the read tells
            } else {
                return OS_READY;  // a file: reads never wait
            }
        }
        if (!time_left(start, timeout_ms))
            return OS_TIMEOUT;
    }
}

bool os_ready_now(int, bool)
{
    // A Windows line is written waiting: there is nothing to ask first.
    return true;
}

long os_write_now(int, const void *, size_t)
{
    // A Windows line is written waiting.
    return OS_NO_NOWAIT;
}

OsOutputKind os_output_kind(int)
{
    return OS_OUT_LINE;  // every Windows line is written waiting
}

bool os_write_ticks(long)
{
    // No signal cuts a Windows write short.
    return false;
}

long os_read(int fd, void *buf, size_t size)
{
    int want = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);

    if (fd == SOCKET_FD && socket_as_handle) {
        DWORD got = 0;
        if (ReadFile(reinterpret_cast<HANDLE>(line_socket), buf, static_cast<DWORD>(want), &got,
                     nullptr))
            return static_cast<long>(got);
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    if (fd == SOCKET_FD) {
        int got = recv(line_socket, static_cast<char *>(buf), want, 0);
        if (got >= 0)
            return got;
        return WSAGetLastError() == WSAEWOULDBLOCK ? OS_AGAIN : -1;
    }
    int got = sys_read(fd, buf, static_cast<unsigned>(want));
    if (got >= 0)
        return got;
    return errno == EAGAIN ? OS_AGAIN : -1;
}

long os_write(int fd, const void *buf, size_t size)
{
    int want = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);

    if (fd == SOCKET_FD && socket_as_handle) {
        DWORD put = 0;
        if (WriteFile(reinterpret_cast<HANDLE>(line_socket), buf, static_cast<DWORD>(want), &put,
                      nullptr))
            return static_cast<long>(put);
        return -1;
    }
    if (fd == SOCKET_FD) {
        int put = send(line_socket, static_cast<const char *>(buf), want, 0);
        if (put >= 0)
            return put;
        return WSAGetLastError() == WSAEWOULDBLOCK ? OS_AGAIN : -1;
    }
    int put = sys_write(fd, buf, static_cast<unsigned>(want));
    if (put >= 0)
        return put;
    return errno == EAGAIN ? OS_AGAIN : -1;
}

long os_send(int fd, const void *buf, size_t size)
{
    // A Windows socket line is written as it was handed over, waiting.
    return os_write(fd, buf, size);
}

long os_read_file(int fd, void *buf, size_t size)
{
    unsigned want = size > 1u << 30 ? 1u << 30 : static_cast<unsigned>(size);
    return sys_read(fd, buf, want);
}

static void take_info(const BY_HANDLE_FILE_INFORMATION *bh, OsFileInfo *info)
{
    info->dev = bh->dwVolumeSerialNumber;
    info->ino = (static_cast<unsigned long long>(bh->nFileIndexHigh) << 32) | bh->nFileIndexLow;
    info->size = static_cast<long long>((static_cast<unsigned long long>(bh->nFileSizeHigh) << 32) |
                                        bh->nFileSizeLow);
    info->directory = (bh->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info->regular = !info->directory && (bh->dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    info->mode = (bh->dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    info->owner = 0;
    info->group = 0;
    info->links = bh->nNumberOfLinks;
    info->symlink = (bh->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// What os_stat and os_lstat share; link_itself opens a link, not its
// target.
static bool stat_path(const char *host, bool link_itself, OsFileInfo *info)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (link_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = sys_create(host, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION bh;
    bool ok = GetFileInformationByHandle(h, &bh) != 0;
    if (ok && GetFileType(h) != FILE_TYPE_DISK)
        bh.dwFileAttributes |= FILE_ATTRIBUTE_DEVICE;
    // Only asked about: nothing can be lost in the close.
    (void)CloseHandle(h);
    if (!ok) {
        errno = EIO;
        return false;
    }
    take_info(&bh, info);
    if (!link_itself)
        info->symlink = false;
    return true;
}

bool os_stat(const char *host, OsFileInfo *info)
{
    return stat_path(host, false, info);
}

bool os_lstat(const char *host, OsFileInfo *info)
{
    return stat_path(host, true, info);
}

bool os_fstat(int fd, OsFileInfo *info)
{
    BY_HANDLE_FILE_INFORMATION bh;
    HANDLE h = handle_of(fd);

    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &bh)) {
        errno = EBADF;
        return false;
    }
    if (GetFileType(h) != FILE_TYPE_DISK)
        bh.dwFileAttributes |= FILE_ATTRIBUTE_DEVICE;
    take_info(&bh, info);
    return true;
}

bool os_exists(const char *host)
{
    return GetFileAttributesA(host) != INVALID_FILE_ATTRIBUTES;
}

OsFsKind os_fs_kind(int)
{
    // Only a GlusterFS client is judged by its caches; none runs here.
    return OS_FS_UNKNOWN;
}

bool os_fs_info(const char *dir, OsFsInfo *info)
{
    *info = OsFsInfo{OS_FS_UNKNOWN, "", "", "", 0, 0};
    char root[MAX_PATH + 1];
    if (GetFileAttributesA(dir) == INVALID_FILE_ATTRIBUTES ||
        !GetVolumePathNameA(dir, root, sizeof root))
        return false;
    // A share is SMB whatever its server runs; a drive letter mapped to one
    // says so too.
    info->kind = GetDriveTypeA(root) == DRIVE_REMOTE || (root[0] == '\\' && root[1] == '\\')
                     ? OS_FS_SMB
                     : OS_FS_LOCAL;
    char type[OS_MOUNT_TYPE_SIZE];
    if (GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, type, sizeof type))
        copy_text(info->type, sizeof info->type, type, strlen(type));
    copy_text(info->dir, sizeof info->dir, root, strlen(root));
    return true;
}

bool os_may(const char *host, int what)
{
    int mode = ((what & OS_MAY_READ) ? 4 : 0) | ((what & OS_MAY_WRITE) ? 2 : 0);
    return _access(host, mode) == 0;
}

bool os_current_dir(char *buf, size_t size)
{
    return _getcwd(buf, static_cast<int>(size)) != nullptr;
}

bool os_scan_dir(const char *dir, bool (*take)(const char *name, void *ctx), void *ctx)
{
    char pattern[MAX_PATH + 4];
    WIN32_FIND_DATAA found;

    copy_text(pattern, sizeof pattern, dir, strlen(dir));
    append_text(pattern, sizeof pattern, "\\*");
    HANDLE h = FindFirstFileA(pattern, &found);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    do {
        if (take(found.cFileName, ctx))
            break;
    } while (FindNextFileA(h, &found));
    // Only read from.
    (void)FindClose(h);
    return true;
}

// Opens host with access and disposition and hands the handle to the C
// runtime with flags. Anything but a file on a disk is refused.
// A link as the last component is refused (ELOOP) unless follow.
static int open_file(const char *host, DWORD access, DWORD disposition, int flags,
                     bool follow = false)
{
    HANDLE h = sys_create(host, access, disposition,
                          FILE_ATTRIBUTE_NORMAL | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION bh;
    if (!follow && GetFileInformationByHandle(h, &bh) &&
        (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        (void)CloseHandle(h);  // nothing was read or written through it
        errno = ELOOP;
        return -1;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        (void)CloseHandle(h);  // nothing was read or written through it
        errno = ENODEV;
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        (void)CloseHandle(h);  // nothing was read or written through it
        errno = EMFILE;
    }
    return fd;
}

int os_open_read(const char *host, bool follow)
{
    return open_file(host, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, follow);
}

// A read or write at offset off of a file.
static OVERLAPPED at_offset(long long off)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(off & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(off >> 32);
    return at;
}

int os_open_write(const char *host)
{
    return open_file(host, GENERIC_WRITE, OPEN_EXISTING, _O_WRONLY);
}

long os_pwrite(int fd, const void *buf, size_t size, long long off)
{
    OVERLAPPED at = at_offset(off);
    DWORD put = 0;
    DWORD want = size > 1u << 30 ? 1u << 30 : static_cast<DWORD>(size);
    if (!WriteFile(handle_of(fd), buf, want, &put, &at)) {
        errno = errno_of(GetLastError());
        return -1;
    }
    return static_cast<long>(put);
}

bool os_end_group(long)
{
    errno = ENOSYS;  // a run's job object is ended when the run that holds it goes
    return false;
}

bool os_copy_owner(int, const OsFileInfo *)
{
    return true;  // a new file inherits the folder's rights; there is no owner to give
}

bool os_remove(const char *host)
{
    if (sys_delete(host))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

int os_open_append(const char *host, bool create, bool *readable)
{
    DWORD disposition = create ? CREATE_NEW : OPEN_EXISTING;

    *readable = true;
    int fd = open_file(host, GENERIC_READ | GENERIC_WRITE, disposition, _O_APPEND);
    if (fd < 0 && errno == EACCES) {
        *readable = false;
        fd = open_file(host, GENERIC_WRITE, disposition, _O_APPEND | _O_WRONLY);
    }
    return fd;
}

void os_sleep_ms(long long ms)
{
    Sleep(static_cast<DWORD>(ms));
}

bool os_lock(int fd, long long until_ms)
{
    OVERLAPPED at = {};
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    DWORD how = LOCKFILE_EXCLUSIVE_LOCK | (until_ms < 0 ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    for (;;) {
        if (LockFileEx(handle_of(fd), how, 0, 1, 0, &at))
            return true;
        if (until_ms < 0 || GetLastError() != ERROR_LOCK_VIOLATION) {
            errno = ENOLCK;
            return false;
        }
        if (os_stop_requested()) {
            errno = EINTR;
            return false;
        }
        if (os_now_ms() >= until_ms) {
            errno = ETIMEDOUT;
            return false;
        }
        os_sleep_ms(20);
    }
}

bool os_user_name(unsigned long, char *, size_t)
{
    return false;  // files carry no owner number here
}

bool os_group_name(unsigned long, char *, size_t)
{
    return false;
}

bool os_make_dir(const char *host)
{
    if (_mkdir(host) == 0)
        return true;
    DWORD attrs = GetFileAttributesA(host);
    return errno == EEXIST && attrs != INVALID_FILE_ATTRIBUTES &&
           (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool os_make_private_dir(char *path, size_t size)
{
    char tmp[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof tmp, tmp);
    unsigned char r[6];
    if (n == 0 || n > MAX_PATH || !os_random_bytes(r, sizeof r)) {
        errno = ENOENT;
        return false;
    }
    int len = snprintf(path, size, "%svoltriev-run-%02x%02x%02x%02x%02x%02x", tmp, r[0], r[1],
                       r[2], r[3], r[4], r[5]);
    if (len < 0 || static_cast<size_t>(len) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    // The folder of temporary files is the user's own; a name that stands
    // is never taken.
    if (CreateDirectoryA(path, nullptr))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

bool os_remove_dir(const char *host)
{
    if (RemoveDirectoryA(host))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

bool os_try_lock(int fd)
{
    OVERLAPPED at = {};
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at))
        return true;
    errno = GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : ENOLCK;
    return false;
}

// Appends arg to the command line cmd (size bytes), quoted where the C
// runtime needs it to split it so. False when it does not fit.
static bool add_argument(char *cmd, size_t size, const char *arg)
{
    size_t n = strlen(cmd);
    auto put = [&](char c) {
        if (n + 1 >= size)
            return false;
        cmd[n++] = c;
        cmd[n] = '\0';
        return true;
    };
    if (n > 0 && !put(' '))
        return false;
    // cmd takes a quoted word as a program's name only: quote only what
    // must be.
    if (*arg != '\0' && strpbrk(arg, " \t\"") == nullptr) {
        for (const char *p = arg; *p != '\0'; p++) {
            if (!put(*p))
                return false;
        }
        return true;
    }
    if (!put('"'))
        return false;
    for (const char *p = arg; *p != '\0'; p++) {
        size_t slashes = 0;
        while (p[slashes] == '\\')
            slashes++;
        bool before_quote = p[slashes] == '"' || p[slashes] == '\0';
        for (size_t i = 0; i < (before_quote ? 2 * slashes : slashes); i++) {
            if (!put('\\'))
                return false;
        }
        p += slashes;
        if (*p == '\0')
            break;
        if ((*p == '"' && !put('\\')) || !put(*p))
            return false;
    }
    return put('"');
}

// Opens the program's standard input (in, or the null device) and its
// output, appended to out, as handles it inherits. False, with errno set,
// when one cannot be opened.
static bool open_program_handles(const char *in, const char *out, HANDLE *log, HANDLE *null)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    *log = CreateFileA(out, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    *null = CreateFileA(in != nullptr ? in : "NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherit, OPEN_EXISTING, 0, nullptr);
    if (*log != INVALID_HANDLE_VALUE && *null != INVALID_HANDLE_VALUE)
        return true;
    if (*log != INVALID_HANDLE_VALUE)
        (void)CloseHandle(*log);  // opened for this run only
    if (*null != INVALID_HANDLE_VALUE)
        (void)CloseHandle(*null);
    errno = EACCES;
    return false;
}

// A job object that holds a program and all it starts, ended whole and at
// its close, or null where none can be had (the program then runs alone).
static HANDLE make_job()
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return job;
    (void)CloseHandle(job);  // holds nothing yet
    return nullptr;
}

// Waits for the program process to end, ending it (and its job, when it
// has one) once watch asks or a stop signal comes. False when the wait
// itself fails.
static bool wait_program(HANDLE process, HANDLE job, OsRunWatch watch, void *ctx,
                         OsRunResult *result)
{
    long long asked = -1;
    for (;;) {
        DWORD waited = WaitForSingleObject(process, OS_RUN_WATCH_MS);
        if (waited == WAIT_OBJECT_0)
            return true;
        if (waited == WAIT_FAILED) {
            errno = EIO;
            return false;
        }
        if (asked < 0 && watch != nullptr && !watch(ctx)) {
            result->watched = true;
            asked = os_now_ms();
        }
        if (stop_flag && asked < 0) {
            result->stopped = true;
            asked = os_now_ms();
        }
        if (asked >= 0 && job != nullptr)
            (void)TerminateJobObject(job, 128 + 15);  // it may have just ended
        else if (asked >= 0)
            (void)TerminateProcess(process, 128 + 15);
    }
}

// The command line of argv into cmd (size bytes), and env put into this
// process's environment for the child to inherit. False, with errno set,
// when they do not fit or cannot be set.
static bool prepare_program(const char *const *argv, const char *const *env, char *cmd,
                            size_t size)
{
    cmd[0] = '\0';
    for (size_t i = 0; argv[i] != nullptr; i++) {
        if (!add_argument(cmd, size, argv[i])) {
            errno = E2BIG;
            return false;
        }
    }
    for (size_t i = 0; env[i] != nullptr; i++) {
        if (_putenv(env[i]) != 0)
            return false;
    }
    return true;
}

bool os_run_program(const char *const *argv, const char *dir, const char *const *env,
                    const char *in, const char *out, int keep, OsRunResult *result,
                    OsRunWatch watch, void *ctx, long long /* out_limit: not kept here */)
{
    char cmd[32768];  // the longest command line Windows takes
    result->status = -1;
    result->pid = -1;
    result->stopped = result->watched = false;
    if (!prepare_program(argv, env, cmd, sizeof cmd))
        return false;
    HANDLE log, null;
    if (!open_program_handles(in, out, &log, &null))
        return false;
    // The lock lasts as long as this process holds it; keep stays ours.
    (void)keep;
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = null;
    start.hStdOutput = log;
    start.hStdError = log;
    PROCESS_INFORMATION proc = {};
    HANDLE job = make_job();
    BOOL made = CreateProcessA(nullptr, cmd, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                               dir, &start, &proc);
    // The child has its own handles to them now.
    (void)CloseHandle(log);
    (void)CloseHandle(null);
    if (!made) {
        if (job != nullptr)
            (void)CloseHandle(job);  // holds nothing
        errno = ENOENT;
        return false;
    }
    if (job != nullptr && !AssignProcessToJobObject(job, proc.hProcess)) {
        (void)CloseHandle(job);  // the program runs alone, as without one
        job = nullptr;
    }
    result->pid = static_cast<long>(proc.dwProcessId);
    (void)ResumeThread(proc.hThread);  // it cannot fail on a thread this process made suspended
    (void)CloseHandle(proc.hThread);  // only the process is waited for
    bool ended = wait_program(proc.hProcess, job, watch, ctx, result);
    int why = errno;
    DWORD code = 0;
    bool known = ended && GetExitCodeProcess(proc.hProcess, &code);
    (void)CloseHandle(proc.hProcess);  // its exit code is read, or nothing more can be learnt
    if (job != nullptr) {
        (void)TerminateJobObject(job, 128 + 15);  // what it left running goes with it
        (void)CloseHandle(job);
    }
    if (!ended) {
        errno = why;
        return false;
    }
    result->status = known ? static_cast<int>(code & 0xff) : -1;
    return true;
}

long os_pread(int fd, void *buf, size_t size, long long off)
{
    OVERLAPPED at = at_offset(off);
    DWORD got = 0;
    DWORD want = size > 1u << 30 ? 1u << 30 : static_cast<DWORD>(size);
    if (!ReadFile(handle_of(fd), buf, want, &got, &at)) {
        DWORD err = GetLastError();
        if (err == ERROR_HANDLE_EOF)
            return 0;
        errno = err == ERROR_ACCESS_DENIED ? EBADF : EIO;
        return -1;
    }
    return static_cast<long>(got);
}

long os_append2(int fd, const void *a, size_t alen, const void *b, size_t blen)
{
    char joined[512];

    // One write where it fits; the caller holds the exclusive lock, so two
    // writes cannot interleave with another door's either.
    if (alen > 0 && alen + blen <= sizeof joined) {
        memcpy(joined, a, alen);
        memcpy(joined + alen, b, blen);
        return os_write(fd, joined, alen + blen);
    }
    long first = alen > 0 ? os_write(fd, a, alen) : 0;
    if (first < 0 || static_cast<size_t>(first) < alen)
        return first;
    long second = os_write(fd, b, blen);
    return second < 0 ? -1 : first + second;
}

bool os_truncate(int fd, long long size)
{
    return sys_chsize(fd, size) == 0;
}

bool os_sync(int fd)
{
    return sys_commit(fd) == 0;
}

bool os_sync_parent(const char *)
{
    // Windows keeps a folder's entries with the file system's own journal;
    // there is no handle to sync.
    return true;
}

bool os_rename_new(const char *from, const char *to)
{
    if (sys_move(from, to))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

bool os_link_new(const char *from, const char *to)
{
    if (CreateHardLinkA(to, from, nullptr))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

bool os_replace(const char *from, const char *to)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

bool os_close(int fd)
{
    if (fd == SOCKET_FD && socket_as_handle)
        return CloseHandle(reinterpret_cast<HANDLE>(line_socket)) != 0;
    if (fd == SOCKET_FD)
        return closesocket(line_socket) == 0;
    return sys_close(fd) == 0;
}
