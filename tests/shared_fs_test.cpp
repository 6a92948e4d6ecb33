// SPDX-License-Identifier: BSD-2-Clause
// The file systems the batch file and the log may live on: what the door
// makes of each kind and its settings, what the system tells of a real
// folder, and a shared file system's stale handles, which end no wait by
// a count of tries.
#include "base/config.h"
#include "base/shared_fs.h"
#include "base/text.h"
#include "batch/batch_file.h"
#include "case_name.h"
#include "e2e_util.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

OsFsInfo info_of(OsFsKind kind, const char *type, const char *options, long major = 6,
                 long minor = 1)
{
    OsFsInfo info = {kind, "", "/srv/board", "", major, minor};
    copy_text(info.type, sizeof info.type, type, strlen(type));
    copy_text(info.options, sizeof info.options, options, strlen(options));
    return info;
}

struct JudgeCase {
    const char *name;
    OsFsInfo info;
    GlusterCaches gluster;
    bool stale, attention;
    const char *said;  // a part of what the sysop is told
    friend void PrintTo(const JudgeCase &c, std::ostream *os) { *os << c.name; }
};

const GlusterCaches TUNED = {true, true, true, true, false};
const GlusterCaches UNREAD = {false, false, false, false, false};

class Judge : public testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, AsItsKindAndSettingsSay)
{
    const JudgeCase &c = GetParam();
    FsJudgement j;
    judge_fs_info(c.info, c.gluster, &j);
    EXPECT_EQ(j.stale, c.stale);
    EXPECT_EQ(j.attention, c.attention);
    EXPECT_NE(std::string(j.why).find(c.said), std::string::npos) << j.why;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Judge,
    testing::Values(
        JudgeCase{"LocalDisk", info_of(OS_FS_LOCAL, "ext4", "rw,relatime"), UNREAD, false, false,
                  ""},
        JudgeCase{"Nfs", info_of(OS_FS_NFS, "nfs4", "rw,vers=4.2,local_lock=none"), UNREAD,
                  false, false, "not tested here"},
        JudgeCase{"NfsLocalLock", info_of(OS_FS_NFS, "nfs", "rw,vers=3,local_lock=flock"),
                  UNREAD, false, true, "local_lock"},
        JudgeCase{"NfsLocalLockAll", info_of(OS_FS_NFS, "nfs", "rw,local_lock=all"), UNREAD,
                  false, true, "local_lock"},
        JudgeCase{"Smb", info_of(OS_FS_SMB, "cifs", "rw,vers=3.1.1,cache=strict"), UNREAD,
                  false, false, "not tested here"},
        JudgeCase{"SmbNobrl", info_of(OS_FS_SMB, "cifs", "rw,nobrl,vers=3.0"), UNREAD, false,
                  true, "nobrl"},
        // A word that only starts like the option is not it.
        JudgeCase{"SmbNobrlLike", info_of(OS_FS_SMB, "cifs", "rw,nobrlx"), UNREAD, false, false,
                  "not tested here"},
        JudgeCase{"SmbBeforeLinux55", info_of(OS_FS_SMB, "cifs", "rw", 5, 4), UNREAD, false,
                  true, "before 5.5"},
        JudgeCase{"SmbOnLinux55", info_of(OS_FS_SMB, "cifs", "rw", 5, 5), UNREAD, false, false,
                  "not tested here"},
        JudgeCase{"GlusterDefaults", info_of(OS_FS_FUSE, "fuse.glusterfs", "rw"),
                  GlusterCaches{true, false, false, false, true}, true, true,
                  "entry-timeout=0,attribute-timeout=0,negative-timeout=0"},
        JudgeCase{"GlusterTimeoutsButStatPrefetch", info_of(OS_FS_FUSE, "fuse.glusterfs", "rw"),
                  GlusterCaches{true, true, true, true, true}, true, true, "stat-prefetch off"},
        JudgeCase{"GlusterOneTimeoutLeft", info_of(OS_FS_FUSE, "fuse.glusterfs", "rw"),
                  GlusterCaches{true, true, false, true, false}, true, true, "stat-prefetch"},
        JudgeCase{"GlusterAsTheGuideSays", info_of(OS_FS_FUSE, "fuse.glusterfs", "rw"), TUNED,
                  false, false, "as tested here"},
        JudgeCase{"GlusterUnread", info_of(OS_FS_FUSE, "fuse.glusterfs", "rw"), UNREAD, true,
                  true, "cannot be read"},
        JudgeCase{"OtherFuse", info_of(OS_FS_FUSE, "fuse.sshfs", "rw"), TUNED, false, false,
                  "not tested here"},
        JudgeCase{"FuseOfNoKnownKind", info_of(OS_FS_FUSE, "", ""), UNREAD, true, true,
                  "cannot be read from the mount table"}),
    CaseName());

// A real folder: its kind, its type and the mount that holds it, the
// longest of those above it.
TEST(FileSystem, OfARealFolder)
{
    ScratchDir dir;
    dir.put("sub/keep", "");
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
    OsFsInfo info;
    ASSERT_TRUE(os_fs_info((dir.path + "/sub").c_str(), &info));
    EXPECT_NE(info.kind, OS_FS_UNKNOWN);
    EXPECT_NE(info.type[0], '\0');
    std::string mount = info.dir;
    ASSERT_FALSE(mount.empty());
    EXPECT_TRUE(mount == "/" || std::string(real).rfind(mount + "/", 0) == 0) << mount;
    if (access("/dev/shm", W_OK) == 0) {
        ASSERT_TRUE(os_fs_info("/dev/shm", &info));
        EXPECT_EQ(info.kind, OS_FS_LOCAL);
        EXPECT_STREQ(info.type, "tmpfs");
        EXPECT_STREQ(info.dir, "/dev/shm");
    }
    EXPECT_FALSE(os_fs_info((dir.path + "/none").c_str(), &info));
}

// A shared file system that serves stale handles for a while: each try
// is made again, far more often than any fixed count would allow, until
// the lock is had; the line is then filed whole.
int stale_left;
OsSyscallPtr real_flock;
int stale_flock(int fd, int how)
{
    if (stale_left > 0) {
        stale_left--;
        errno = ESTALE;
        return -1;
    }
    return reinterpret_cast<int (*)(int, int)>(real_flock)(fd, how);
}

TEST(FileSystem, StaleHandlesEndNoWaitByCount)
{
    ScratchDir dir;
    char was[PATH_MAX];
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    DoorConfig cfg;
    init_config(&cfg);
    copy_literal(cfg.BATCH, sizeof cfg.BATCH, "RESTORE.BAT");
    real_flock = os_get_syscall("flock");
    ASSERT_TRUE(os_set_syscall("flock", reinterpret_cast<OsSyscallPtr>(stale_flock)));
    stale_left = 300;
    const char line[] = "tape restore \\BBS\\FILES\\A.ZIP C:\\RESTORE\\ /P/V=1\r\n";
    AppendResult filed =
        append_batch_line(&cfg, line, sizeof line - 1, nullptr, nullptr, os_now_ms() + 30000);
    int left = stale_left;
    stale_left = 0;
    ASSERT_TRUE(os_set_syscall("flock", real_flock));
    ASSERT_EQ(chdir(was), 0);
    EXPECT_EQ(filed, APPEND_FILED);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(dir.get("RESTORE.BAT"), line);
}

}  // namespace
