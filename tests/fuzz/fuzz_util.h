// SPDX-License-Identifier: BSD-2-Clause
// Small helpers shared by the fuzz targets.
#ifndef VOLTRIEV_FUZZ_UTIL_H
#define VOLTRIEV_FUZZ_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// A file in memory holding bytes, positioned at its start.
inline int memory_file(const std::string &bytes)
{
    int fd = memfd_create("fuzz", 0);
    // A short write counts as a failure too: a target running on part of its input would check the
    // wrong bytes.
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        abort();
    // The write left the offset at the end, where a reader would see an empty file.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Rewinds first, so the whole content comes back wherever earlier writes left the offset.
inline std::string file_bytes(int fd)
{
    std::string out;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// Calls abort() so that the fuzzer records a crash; unlike assert, it still works under NDEBUG.
#define FUZZ_CHECK(cond)                                                      \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__,    \
                    __LINE__);                                                \
            abort();                                                          \
        }                                                                     \
    } while (0)

#endif
