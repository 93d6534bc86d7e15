// How the new screen takes the old one's place: what it keeps (owner, group,
// bits, ACLs, extended attributes, hard links), where it is written in place,
// and names it must not write through. (What a killed run or a power cut may
// leave: crash_test.cpp.)
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "boards.h"
#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

// Whoever runs it, the screen keeps what it had: owner and group (written in
// place when the runner may not give them), bits, ACL entries, attributes,
// and every hard link.
struct KeptCase {
    const char* name;
    gid_t group;
    unsigned mode;
    std::optional<RunOptions::Identity> runner;  // unset: root
    bool hardLink = false;
    bool acl = true;              // the report has an ACL entry
    bool directoryAcl = false;    // the directory has a default ACL
    gid_t setGroupDirectory = 0;  // the directory's group, set-group-id, when not 0
};

class TheNewScreenKeepsWhatTheOldOneHad : public ::testing::TestWithParam<KeptCase> {};

}  // namespace

TEST_P(TheNewScreenKeepsWhatTheOldOneHad, Case) {
    QXHIST_NEEDS_ROOT();
    if (::system("setfacl --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
    }
    const KeptCase& c = GetParam();
    if (!c.runner) {
        QXHIST_NEEDS_ACCOUNTS();
    }
    Scratch scratch;
    boardOwnedBy(scratch, 1000, c.group, c.mode);
    // Only the co-sysop's case is a board others write: he needs the group's
    // write bit to make the new file. Elsewhere only the board's user
    // writes it, so that what is kept is all each case is about.
    fs::permissions(scratch.dir(), fs::perms(c.group == 1000 ? 0755 : 0775));
    if (c.setGroupDirectory != 0) {
        own(scratch.dir(), 1000, c.setGroupDirectory);
        ::chmod(scratch.dir().c_str(), 02755);
    }
    const std::string report = scratch.path(kReport);
    ::chmod(report.c_str(), c.mode);  // again: the change of owner cleared any set-id bits
    if (c.acl) {
        ASSERT_EQ(::system(("setfacl -m u:3000:rw " + report).c_str()), 0);
    }
    if (c.directoryAcl) {
        ASSERT_EQ(::system(("setfacl -d -m u:3000:rw " + scratch.dir().string()).c_str()), 0);
    }
    ASSERT_EQ(::setxattr(report.c_str(), "user.board", "main", 4, 0), 0);
    const fs::path other = scratch.path("TODAY.ANS");
    if (c.hardLink) {
        fs::create_hard_link(report, other);
    }
    const auto acl = [&] {
        const std::string listing = scratch.dir().parent_path() / "acl";
        EXPECT_EQ(::system(("getfacl -n --omit-header " + report + " >" + listing).c_str()), 0);
        std::ifstream in(listing);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string aclBefore = acl();
    const struct stat before = statOf(report);

    const auto result = run(scratch, c.runner ? RunOptions().as(*c.runner) : asRoot());
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
    const struct stat after = statOf(report);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(acl(), aclBefore);
    char value[16] = {};
    EXPECT_EQ(::getxattr(report.c_str(), "user.board", value, sizeof value), 4);
    EXPECT_STREQ(value, "main");
    if (c.hardLink) {
        EXPECT_EQ(scratch.read("TODAY.ANS"), workedExampleScreen());
        EXPECT_EQ(statOf(other).st_ino, after.st_ino);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replacement, TheNewScreenKeepsWhatTheOldOneHad,
    ::testing::Values(
        KeptCase{.name = "root in the board's directory",
                 .group = 1000,
                 .mode = 0640,
                 .runner = std::nullopt},
        KeptCase{.name = "the board's own run", .group = 1000, .mode = 0640, .runner = kBoard},
        KeptCase{.name = "a co-sysop of the board's group",
                 .group = 2000,
                 .mode = 0664,
                 .runner = RunOptions::Identity{3000, 3000, {2000}}},
        KeptCase{.name = "a hard-linked report",
                 .group = 1000,
                 .mode = 0644,
                 .runner = std::nullopt,
                 .hardLink = true},
        KeptCase{.name = "set-id bits", .group = 1000, .mode = 06755, .runner = kBoard},
        KeptCase{.name = "no ACL, though the directory has a default one",
                 .group = 1000,
                 .mode = 0644,
                 .runner = kBoard,
                 .acl = false,
                 .directoryAcl = true},
        KeptCase{.name = "root, set-id bits", .group = 1000, .mode = 06755, .runner = std::nullopt},
        KeptCase{.name = "a set-group-id directory of another group",
                 .group = 1000,
                 .mode = 02664,
                 .runner = kBoard,
                 .setGroupDirectory = 3000},
        KeptCase{.name = "root, a set-group-id directory of another group",
                 .group = 1000,
                 .mode = 02664,
                 .runner = std::nullopt,
                 .setGroupDirectory = 3000}),
    CaseName());

// A report the user may write, in a directory it may not: written in place,
// as a plain write would.
TEST(Replacement, AWritableReportInALockedDirectoryIsWrittenInPlace) {
    QXHIST_SKIP_UNDER_WINE("Wine refuses a prefix of another user, and as root it ignores modes");
    Scratch scratch;
    scratch.write(kHistory, encode(workedExampleDay()));
    scratch.write(kReport, kOldScreen + kOldScreen + kOldScreen,
                  0666);  // longer than nothing, shorter than new
    const ino_t inode = statOf(scratch.path(kReport)).st_ino;
    fs::permissions(scratch.dir(), fs::perms(0555));
    const auto result = run(scratch, RunOptions().asUnprivileged());
    fs::permissions(scratch.dir(), fs::perms(0777));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
    EXPECT_EQ(statOf(scratch.path(kReport)).st_ino, inode);
    EXPECT_EQ(scratch.entries(), kBoth);
}

namespace {

// Names that lead somewhere they should not: the documented number, and the
// board's files as they were.
struct ForbiddenNameCase {
    const char* name;
    std::function<void(const Scratch&)> make;
    int status;
};

class ReportNamesThatMustNotBeWritten : public ::testing::TestWithParam<ForbiddenNameCase> {};

}  // namespace

TEST_P(ReportNamesThatMustNotBeWritten, Case) {
    QXHIST_SKIP_UNDER_WINE("links and modes are the POSIX layer's");
    const ForbiddenNameCase& c = GetParam();
    const std::string history = encode(workedExampleDay());
    Scratch scratch;
    scratch.write(kHistory, history);
    c.make(scratch);
    const std::set<std::string> before = scratch.entries();
    const auto result = run(scratch);
    EXPECT_EQ(result.status, c.status) << result.out;
    EXPECT_TRUE(isFailureMessage(result.out, c.status)) << result.out;
    EXPECT_EQ(scratch.read(kHistory), history);
    EXPECT_EQ(scratch.entries(), before);
    if (fs::is_regular_file(scratch.path(kReport)) &&
        !fs::equivalent(scratch.path(kReport), scratch.path(kHistory))) {
        EXPECT_EQ(scratch.read(kReport), kOldScreen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ProcessState, ReportNamesThatMustNotBeWritten,
    ::testing::Values(
        ForbiddenNameCase{
            .name = "report links into a missing directory",
            .make =
                [](const Scratch& s) { fs::create_symlink("screens/today.ans", s.path(kReport)); },
            .status = 3},
        ForbiddenNameCase{
            .name = "report links to the history",
            .make = [](const Scratch& s) { fs::create_symlink(kHistory, s.path(kReport)); },
            .status = 5},
        ForbiddenNameCase{
            .name = "report is a hard link of the history",
            .make =
                [](const Scratch& s) { fs::create_hard_link(s.path(kHistory), s.path(kReport)); },
            .status = 5},
        ForbiddenNameCase{.name = "report has no write bit at all",
                          .make = [](const Scratch& s) { s.write(kReport, kOldScreen, 0444); },
                          .status = 5}),
    CaseName());

}  // namespace qxtest
