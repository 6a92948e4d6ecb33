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

// Opens the DOS path dos for reading and returns the descriptor, or -1.
// A directory is not opened.
int open_dos_read(const char *dos);

// Opens the DOS path dos for appending, creating the file when it does not
// exist under any case; read access is asked for too and dropped when
// refused. Returns the descriptor, or -1.
int open_dos_append(const char *dos);

// Reads up to size bytes of fd into buf, retrying when a signal cuts the
// read short. Returns the bytes read; 0 at the end of the file and on a
// read error, which the door takes as the end of the file.
size_t read_some(int fd, void *buf, size_t size);

#endif
