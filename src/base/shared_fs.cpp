// SPDX-License-Identifier: BSD-2-Clause
#include "shared_fs.h"

#include "text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Whether the comma-separated options hold option whole.
static bool has_option(const char *options, const char *option)
{
    size_t n = strlen(option);
    // A hit inside a longer option is passed over and the search goes on behind it, so "nobrl" is
    // not found in "nobrlx". The option must not be empty, since the search moves on by its
    // length.
    for (const char *p = options; (p = strstr(p, option)) != nullptr; p += n) {
        bool starts = p == options || p[-1] == ',';
        if (starts && (p[n] == '\0' || p[n] == ','))
            return true;
    }
    return false;
}

static void say(FsJudgement *j, const char *text)
{
    copy_text(j->why, sizeof j->why, text, strlen(text));
}

// Sets every verdict from the facts it is given and reads no files itself. A stale verdict is what
// makes fs_fit_for_shared_file refuse a folder, while attention alone does not.
void judge_fs_info(const OsFsInfo &info, const GlusterCaches &gluster, FsJudgement *j)
{
    j->info = info;
    j->shared = info.kind != OS_FS_LOCAL && info.kind != OS_FS_UNKNOWN;
    j->stale = false;
    j->attention = false;
    // A local or unknown file system matches no branch below, so its why stays empty.
    j->why[0] = '\0';
    const char *opts = info.options;
    if (info.kind == OS_FS_NFS) {
        j->attention = has_option(opts, "local_lock=flock") || has_option(opts, "local_lock=all");
        say(j, j->attention ? "NFS with local_lock: flock is kept on this machine only, so "
                              "doors on other machines may write at once: mount without it"
                            : "NFS: flock is sent to the server as a byte-range lock; not "
                              "tested here");
    } else if (info.kind == OS_FS_SMB) {
        // A major version of 0 means the kernel is not known and does not count as old. 4.19 and
        // 5.4 are old; 5.5 and 6.0 are not.
        bool old = info.kernel_major > 0 &&
                   (info.kernel_major < 5 || (info.kernel_major == 5 && info.kernel_minor < 5));
        j->attention = has_option(opts, "nobrl") || old;
        // When both causes hold, nobrl is the one named.
        say(j, has_option(opts, "nobrl") ? "SMB/CIFS with nobrl: locks are not sent to the "
                                           "server: mount without it"
               : old ? "SMB/CIFS on Linux before 5.5: flock is not sent to the server"
                     : "SMB/CIFS: flock is sent to the server; not tested here");
    } else if (info.kind == OS_FS_FUSE && strcmp(info.type, "fuse.glusterfs") == 0) {
        // One cache left on, or caches that could not be read, is enough to make the mount stale.
        j->stale = !gluster.known || !gluster.entry_timeout_0 || !gluster.attribute_timeout_0 ||
                   !gluster.negative_timeout_0 || gluster.md_cache;
        j->attention = j->stale;
        say(j, !gluster.known ? "GlusterFS whose .meta cannot be read: its caches are unknown, so "
                                "nothing is filed there"
               : j->stale ? "GlusterFS that may serve this machine stale names and sizes: mount "
                            "with -o entry-timeout=0,attribute-timeout=0,negative-timeout=0 and "
                            "set the volume's performance.stat-prefetch off; until then nothing "
                            "is filed there"
                          : "GlusterFS with no entry, attribute or negative cache and "
                            "stat-prefetch off, as tested here");
    } else if (info.kind == OS_FS_FUSE && info.type[0] == '\0') {
        // Without the mount table it may be GlusterFS's as well.
        j->stale = j->attention = true;
        say(j, "a FUSE file system whose kind cannot be read from the mount table: nothing is "
               "filed there");
    } else if (info.kind == OS_FS_FUSE) {
        // Other named FUSE kinds keep stale and attention false, so they are let through with this
        // remark only.
        say(j, "a FUSE file system: whether its lock and caches hold across machines was not "
               "tested here");
    }
}

// Reads the small file at host into buf (size bytes, ended by a zero).
// False when it cannot be read.
static bool read_small(const char *host, char *buf, size_t size)
{
    int fd = os_open_read(host);
    if (fd < 0)
        return false;
    // One byte is held back so that the zero at buf[got] fits even when buf is filled.
    long got = os_read_file(fd, buf, size - 1);
    (void)os_close(fd);  // read only
    if (got < 0)
        return false;
    buf[got] = '\0';
    return true;
}

static bool note_md_cache(const char *name, void *ctx)
{
    size_t n = strlen(name);
    constexpr char TAIL[] = "-md-cache";
    // The length test comes first so that the comparison never starts before the name:
    // "vol1-md-cache" has 13 bytes and is compared from offset 4, where the 9 bytes of TAIL begin.
    if (n >= sizeof TAIL - 1 && strcmp(name + n - (sizeof TAIL - 1), TAIL) == 0)
        *static_cast<bool *>(ctx) = true;
    return true;
}

// Reads the GlusterFS client's caches from the .meta folder of its mount
// at dir.
static void read_gluster_caches(const char *dir, GlusterCaches *g)
{
    // The longest text added to the folder is "/.meta/graphs/active", 20 bytes and the zero, which
    // the extra 32 hold.
    char path[OS_MOUNT_DIR_SIZE + 32];
    char cmdline[4096];
    *g = GlusterCaches{false, false, false, false, false};
    snprintf(path, sizeof path, "%s/.meta/cmdline", dir);
    // Leaving early keeps known false, which judge_fs_info treats as stale.
    if (!read_small(path, cmdline, sizeof cmdline))
        return;
    snprintf(path, sizeof path, "%s/.meta/graphs/active", dir);
    if (!os_scan_dir(path, note_md_cache, &g->md_cache))
        return;
    // Set only after both reads succeeded, as a partly listed folder could hide an md-cache entry.
    g->known = true;
    // The blank or quote after the 0 is part of the search, so "--entry-timeout=0.5" is not taken
    // for zero. A zero written in another way is not recognised and counts as a cache left on.
    g->entry_timeout_0 = strstr(cmdline, "--entry-timeout=0 ") != nullptr ||
                         strstr(cmdline, "--entry-timeout=0\"") != nullptr;
    g->attribute_timeout_0 = strstr(cmdline, "--attribute-timeout=0 ") != nullptr ||
                             strstr(cmdline, "--attribute-timeout=0\"") != nullptr;
    g->negative_timeout_0 = strstr(cmdline, "--negative-timeout=0 ") != nullptr ||
                            strstr(cmdline, "--negative-timeout=0\"") != nullptr;
}

bool judge_file_system(const char *dir, FsJudgement *j)
{
    OsFsInfo info;
    if (!os_fs_info(dir, &info))
        return false;
    GlusterCaches g = {false, false, false, false, false};
    // The .meta folder stands at the root of the mount, so info.dir is used and not dir, which may
    // lie deeper. For other kinds g stays all false and is not looked at.
    if (info.kind == OS_FS_FUSE && strcmp(info.type, "fuse.glusterfs") == 0)
        read_gluster_caches(info.dir, &g);
    judge_fs_info(info, g, j);
    return true;
}

void folder_of(const char *host, char *dir, size_t size)
{
    // "/a/b" gives "/a" and "b" gives ".". For "/b" the part before the slash is empty, so the
    // root needs its own case.
    const char *slash = strrchr(host, '/');
    if (slash == nullptr)
        copy_literal(dir, size, ".");
    else if (slash == host)
        copy_literal(dir, size, "/");
    else
        copy_text(dir, size, host, static_cast<size_t>(slash - host));
}

bool fs_fit_for_shared_file(int fd, const char *host)
{
    // Only FUSE kinds can be judged stale, so the others pass without the mount being looked up.
    if (os_fs_kind(fd) != OS_FS_FUSE)
        return true;
    char dir[OS_MOUNT_DIR_SIZE];
    FsJudgement j;
    folder_of(host, dir, sizeof dir);
    // A FUSE folder that cannot be judged may be GlusterFS's as well.
    if (judge_file_system(dir, &j) && !j.stale)
        return true;
    // Set last, after the calls that may change errno themselves, so the caller can tell this
    // refusal from other errors.
    errno = OS_ESTALE_FS;
    return false;
}
