// Boards that belong to someone: the accounts a root run looks owners up in,
// and directories given to their users. Shared by the root and replacement
// tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

namespace qxtest {

inline const RunOptions::Identity kBoard{1000, 1000, {}};

// The accounts a root run looks the board's owner up in: the board's user
// 1000 (also in group 2000, the sysops'), a co-sysop 3000; uid 4000 has none.
inline const RunOptions::Accounts kAccounts{
    "root:x:0:0:root:/root:/bin/sh\n"
    "board:x:1000:1000::/srv/bbs:/bin/sh\n"
    "cosysop:x:3000:3000::/srv/bbs:/bin/sh\n",
    "root:x:0:\n"
    "board:x:1000:\n"
    "sysops:x:2000:board\n"
    "cosysop:x:3000:\n"};

// A run as root, with those accounts.
inline RunOptions asRoot() {
    return RunOptions().withAccounts(kAccounts);
}

inline struct stat statOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

inline void own(const std::filesystem::path& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}

// A board directory that belongs to its user: history and old report too.
inline void boardOwnedBy(const Scratch& scratch, uid_t uid, gid_t gid, unsigned reportMode) {
    scratch.write(kHistory, encode(workedExampleDay()));
    scratch.write(kReport, kOldScreen, reportMode);
    own(scratch.dir(), uid, gid);
    own(scratch.path(kHistory), uid, gid);
    own(scratch.path(kReport), uid, gid);
    std::filesystem::permissions(scratch.dir(), std::filesystem::perms(0755));
}

}  // namespace qxtest
