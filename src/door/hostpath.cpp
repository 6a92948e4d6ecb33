#include "hostpath.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool same_dos_name(const char *a, const char *b, size_t blen)
{
    size_t i = 0;

    for (; i < blen; i++) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y || x == '\0')
            return false;
    }
    return a[i] == '\0';
}

// Appends the component comp (len bytes) to host, which holds n bytes of
// the path resolved so far, spelt as it stands in the directory when it
// exists only under another case. Returns the new length, or 0 when the
// result does not fit.
static size_t add_component(char *host, size_t n, size_t size,
                            const char *comp, size_t len)
{
    struct stat st;

    if (n + len + 1 > size)
        return 0;
    memcpy(host + n, comp, len);
    host[n + len] = '\0';
    bool dots = (len == 1 && comp[0] == '.') ||
                (len == 2 && comp[0] == '.' && comp[1] == '.');
    if (dots || lstat(host, &st) == 0)
        return n + len;

    // Look for the name under another case in the directory so far.
    host[n] = '\0';
    DIR *dir = opendir(n == 0 ? "." : host);
    memcpy(host + n, comp, len);
    if (dir == nullptr)
        return n + len;
    struct dirent *entry;
    while ((entry = readdir(dir)) != nullptr) {
        if (same_dos_name(entry->d_name, comp, len)) {
            memcpy(host + n, entry->d_name, len);
            break;
        }
    }
    closedir(dir);
    return n + len;
}

bool resolve_dos_path(const char *dos, char *host, size_t size)
{
    size_t n = 0;
    const char *p = dos;

    if (size == 0)
        return false;
    host[0] = '\0';
    while (*p != '\0') {
        if (*p == '\\' || *p == '/') {
            if (n + 2 > size)
                return false;
            host[n++] = '/';
            host[n] = '\0';
            p++;
            continue;
        }
        size_t len = strcspn(p, "\\/");
        n = add_component(host, n, size, p, len);
        if (n == 0)
            return false;
        p += len;
    }
    return true;
}

// Opens the DOS path dos with flags: as written first, and through the
// case-blind lookup when that finds nothing.
static int open_dos(const char *dos, int flags, int create_flags)
{
    char host[HOST_PATH_SIZE];
    size_t i = 0;

    for (; dos[i] != '\0' && i < sizeof host - 1; i++)
        host[i] = dos[i] == '\\' ? '/' : dos[i];
    if (dos[i] != '\0')
        return -1;
    host[i] = '\0';
    int fd = open(host, flags | O_CLOEXEC);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR))
        return fd;
    if (!resolve_dos_path(dos, host, sizeof host))
        return -1;
    return open(host, flags | create_flags | O_CLOEXEC, 0666);
}

int open_dos_read(const char *dos)
{
    struct stat st;

    int fd = open_dos(dos, O_RDONLY, 0);
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

int open_dos_append(const char *dos)
{
    int fd = open_dos(dos, O_RDWR | O_APPEND, O_CREAT);
    if (fd < 0 && errno == EACCES)
        fd = open_dos(dos, O_WRONLY | O_APPEND, O_CREAT);
    return fd;
}

size_t read_some(int fd, void *buf, size_t size)
{
    for (;;) {
        ssize_t got = read(fd, buf, size);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            return 0;
    }
}
