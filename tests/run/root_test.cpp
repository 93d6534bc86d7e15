// What a root run may touch: it acts as the board's user, with that user's
// own groups, and nobody can turn it against another file, by a link to it
// or a directory link on the way.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "boards.h"
#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

// Root's cron job in a board's directory: the new screen keeps the board's
// owner, group and bits, so the board can still read it and run itself.
TEST(Replacement, RootActsAsTheBoardsUser) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    Scratch scratch;
    boardOwnedBy(scratch, 1000, 1000, 0640);
    const auto result = run(scratch, asRoot());
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
    const struct stat report = statOf(scratch.path(kReport));
    EXPECT_EQ(report.st_uid, 1000u);
    EXPECT_EQ(report.st_gid, 1000u);
    EXPECT_EQ(report.st_mode & 07777, 0640u);
    EXPECT_EQ(scratch.entries(), kBoth);

    // The board's own run can still replace it.
    scratch.write(kHistory, "");
    own(scratch.path(kHistory), 1000, 1000);
    const auto own = run(scratch, RunOptions().as(kBoard));
    EXPECT_EQ(own.status, 0) << own.out;
    EXPECT_EQ(scratch.read(kReport), allZeroScreen());
}

namespace {

// Nobody can point a root run at another file: not the board's user through
// its own directory, nor anyone through a link in a directory of root's.
struct ForeignFileCase {
    const char* name;
    bool boardsDirectory;  // else root's own (world-writable) directory
    std::string link;      // the name that is a link, planted by uid 1000
    std::string target;    // relative to the scratch root, outside the board
    bool targetExists;
    bool reportHardLinked = false;  // root's directory: a hard link instead
    gid_t boardGroup = 1000;        // the board directory's group
    uid_t targetOwner = 0;
    gid_t targetGroup = 0;
    unsigned targetMode = 0600;
};

class RootCannotBeTurnedAgainstOtherFiles : public ::testing::TestWithParam<ForeignFileCase> {};

}  // namespace

TEST_P(RootCannotBeTurnedAgainstOtherFiles, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    const ForeignFileCase& c = GetParam();
    Scratch scratch;
    const fs::path outside = scratch.dir().parent_path() / c.target;
    if (c.targetExists) {
        std::ofstream(outside, std::ios::binary) << "root:x:0:0\n";
        fs::permissions(outside, fs::perms(c.targetMode));
        own(outside, c.targetOwner, c.targetGroup);
    }
    if (c.link != kHistory) {
        scratch.write(kHistory, encode(workedExampleDay()));
    }
    if (c.reportHardLinked) {
        fs::create_hard_link(outside, scratch.path(kReport));
    } else {
        fs::create_symlink(outside, scratch.path(c.link));
        own(scratch.path(c.link), 1000, 1000);
    }
    if (c.link == kHistory) {
        scratch.write(kReport, kOldScreen);
    }
    if (c.boardsDirectory) {
        own(scratch.dir(), 1000, c.boardGroup);
        if (c.link != kHistory) {
            own(scratch.path(kHistory), 1000, 1000);
        } else {
            own(scratch.path(kReport), 1000, 1000);
        }
    }
    const std::set<std::string> before = scratch.entries();
    const auto result = run(scratch, asRoot());
    EXPECT_EQ(result.status, 5) << result.out;
    EXPECT_TRUE(isFailureMessage(result.out, 5)) << result.out;
    EXPECT_EQ(scratch.entries(), before);
    if (c.targetExists) {
        std::ifstream in(outside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root:x:0:0\n");
    } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    }
    if (c.link == kHistory) {
        EXPECT_EQ(scratch.read(kReport), kOldScreen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replacement, RootCannotBeTurnedAgainstOtherFiles,
    ::testing::Values(
        ForeignFileCase{.name = "board's report links to a root file",
                        .boardsDirectory = true,
                        .link = kReport,
                        .target = "passwd",
                        .targetExists = true},
        ForeignFileCase{.name = "board's report dangles towards root's directory",
                        .boardsDirectory = true,
                        .link = kReport,
                        .target = "created",
                        .targetExists = false},
        ForeignFileCase{.name = "board's history links to a root-only file",
                        .boardsDirectory = true,
                        .link = kHistory,
                        .target = "shadow",
                        .targetExists = true},
        ForeignFileCase{.name = "a user's report link in root's directory",
                        .boardsDirectory = false,
                        .link = kReport,
                        .target = "passwd",
                        .targetExists = true},
        ForeignFileCase{.name = "a user's dangling link in root's directory",
                        .boardsDirectory = false,
                        .link = kReport,
                        .target = "created",
                        .targetExists = false},
        ForeignFileCase{.name = "a user's history link in root's directory",
                        .boardsDirectory = false,
                        .link = kHistory,
                        .target = "shadow",
                        .targetExists = true},
        ForeignFileCase{.name = "a hard-linked report in root's directory",
                        .boardsDirectory = false,
                        .link = kReport,
                        .target = "linked",
                        .targetExists = true,
                        .reportHardLinked = true},
        // The run takes on the owner's own groups, never the directory's,
        // which the owner need not be in.
        ForeignFileCase{.name = "board left in group root, its link to a root-group file",
                        .boardsDirectory = true,
                        .link = kReport,
                        .target = "group",
                        .targetExists = true,
                        .boardGroup = 0,
                        .targetOwner = 0,
                        .targetGroup = 0,
                        .targetMode = 0664},
        ForeignFileCase{.name = "board in another group, its link to that group's file",
                        .boardsDirectory = true,
                        .link = kReport,
                        .target = "group",
                        .targetExists = true,
                        .boardGroup = 3000,
                        .targetOwner = 3000,
                        .targetGroup = 3000,
                        .targetMode = 0664}),
    CaseName());

namespace {

// A root run is its board's owner with the owner's own groups: a report in a
// group the owner is a member of keeps it by the usual rename, and an owner
// without an account, whose groups nobody can tell, is refused.
struct OwnersGroupsCase {
    const char* name;
    uid_t owner;
    gid_t group;
    int status;  // 0: replaced by rename, keeping the group
};

class RootTakesOnTheOwnersOwnGroups : public ::testing::TestWithParam<OwnersGroupsCase> {};

}  // namespace

TEST_P(RootTakesOnTheOwnersOwnGroups, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    const OwnersGroupsCase& c = GetParam();
    Scratch scratch;
    boardOwnedBy(scratch, c.owner, c.group, 0664);
    const ino_t inode = statOf(scratch.path(kReport)).st_ino;
    const auto result = run(scratch, asRoot());
    EXPECT_EQ(result.status, c.status) << result.out;
    if (c.status == 0) {
        EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
        const struct stat after = statOf(scratch.path(kReport));
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_NE(after.st_ino, inode) << "written in place: the group was not the run's";
    } else {
        EXPECT_TRUE(isFailureMessage(result.out, c.status)) << result.out;
        EXPECT_EQ(scratch.read(kReport), kOldScreen);
        EXPECT_EQ(scratch.entries(), kBoth);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replacement, RootTakesOnTheOwnersOwnGroups,
    ::testing::Values(OwnersGroupsCase{.name = "the report is in the owner's other group",
                                       .owner = 1000,
                                       .group = 2000,
                                       .status = 0},
                      OwnersGroupsCase{.name = "the owner has no account",
                                       .owner = 4000,
                                       .group = 4000,
                                       .status = 5}),
    CaseName());

// Root's own link is followed, but not through a directory link that
// another user planted on the way.
TEST(Replacement, RootFollowsNoForeignLinkOnTheWay) {
    QXHIST_NEEDS_ROOT();
    Scratch scratch;
    scratch.write(kHistory, encode(workedExampleDay()));
    const fs::path hidden = scratch.dir().parent_path() / "private";
    fs::create_directory(hidden);
    fs::permissions(hidden, fs::perms(0700));
    fs::create_symlink(hidden, scratch.path("screens"));
    own(scratch.path("screens"), 1000, 1000);
    fs::create_symlink("screens/today.ans", scratch.path(kReport));
    const auto result = run(scratch);
    EXPECT_EQ(result.status, 5) << result.out;
    EXPECT_TRUE(isFailureMessage(result.out, 5)) << result.out;
    EXPECT_TRUE(fs::is_empty(hidden));

    // The same way through links root owns works.
    own(scratch.path("screens"), 0, 0);
    const auto owned = run(scratch);
    EXPECT_EQ(owned.status, 0) << owned.out;
    EXPECT_EQ(owned.out, "");
    EXPECT_EQ(scratch.read("screens/today.ans"), workedExampleScreen());
}

}  // namespace qxtest
