// SPDX-License-Identifier: BSD-2-Clause
// Opening the DOS paths of the settings on the host file system.
#ifndef VOLTRIEV_HOSTPATH_H
#define VOLTRIEV_HOSTPATH_H

#include <cstddef>

// Room for a host path, the terminating zero byte included.
constexpr size_t HOST_PATH_SIZE = 4096;

// True when a equals the blen bytes of b ignoring the case of the ASCII
// letters, as DOS compares names.
bool same_dos_name(const char *a, const char *b, size_t blen);

// Turns the DOS path dos into a host path in host (a buffer of size bytes):
// each backslash becomes a slash, and each component that does not exist
// as written is replaced by an entry of its directory that equals it
// ignoring ASCII case (an exact match wins). A component found under
// neither spelling is kept as written. Returns false when the result does
// not fit host.
bool resolve_dos_path(const char *dos, char *host, size_t size);

// Why an open of this file failed with err, in words for the sysop: "not
// a regular file" for a device, a pipe or a socket, else the system's text.
const char *open_error_text(int err);

// Why a write under a lock failed with err, in words for the sysop: "its
// lock was held by another too long" for a wait that timed out, else the
// system's text.
const char *lock_error_text(int err);

// Opens the regular file at DOS path dos for reading and returns the
// descriptor, or -1. Anything but a regular file is not opened, and the
// open never waits.
int open_dos_read(const char *dos);

// The same, leaving the host path opened in host (size bytes). Without
// follow, a symbolic link as the last component is not opened (ELOOP),
// under either spelling.
int open_dos_read(const char *dos, char *host, size_t size, bool follow = true);

// Opens the regular file at DOS path dos for appending, creating it when
// it does not exist under any case, and leaves the host path opened in
// host (size bytes). A symbolic link as the last component, under either
// spelling, is not opened (ELOOP), and nothing is created in its place.
// The caller checks with os_fstat that what it opened is a regular file. *created tells whether this call made the file,
// *readable whether fd can be read too. Returns the descriptor, or -1.
int open_dos_append(const char *dos, char *host, size_t size, bool *created,
                    bool *readable);

// Writes the len bytes at text into a new file at host (a host path;
// never over a file that exists, never through a link), durably: the file
// and its folder synced. A file that could not be written whole is removed
// again. False, with errno the reason, when it could not.
bool write_new_file(const char *host, const char *text, size_t len);

// Writes the alen bytes at a and then the blen at b at the end of the
// appending fd, in one call when the file takes them. False when they did
// not go in whole, with errno the real reason: a write that comes up short
// is tried on, and the file system then tells why (ENOSPC when it only
// takes nothing).
bool append_whole(int fd, const char *a, size_t alen, const char *b, size_t blen);

#endif
