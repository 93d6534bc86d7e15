// How the new screen takes the old one's place: what it keeps (owner, group,
// bits, ACLs, extended attributes, hard links), where it is written in place,
// names it must not write through, and what a killed run leaves.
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

namespace fs = std::filesystem;
using qxtest::asRoot;
using qxtest::boardOwnedBy;
using qxtest::encode;
using qxtest::kBoth;
using qxtest::kHistory;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::own;
using qxtest::RunOptions;
using qxtest::Scratch;
using qxtest::statOf;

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
    fs::permissions(scratch.dir(), fs::perms(c.group == 1000 ? 0755 : 0775));
    if (c.setGroupDirectory != 0) {
        own(scratch.dir(), 1000, c.setGroupDirectory);
        ::chmod(scratch.dir().c_str(), 02775);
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

    const auto result = qxtest::run(scratch, c.runner ? RunOptions().as(*c.runner) : asRoot());
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
    const struct stat after = statOf(report);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(acl(), aclBefore);
    char value[16] = {};
    EXPECT_EQ(::getxattr(report.c_str(), "user.board", value, sizeof value), 4);
    EXPECT_STREQ(value, "main");
    if (c.hardLink) {
        EXPECT_EQ(scratch.read("TODAY.ANS"), qxtest::workedExampleScreen());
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
        KeptCase{
            .name = "the board's own run", .group = 1000, .mode = 0640, .runner = qxtest::kBoard},
        KeptCase{.name = "a co-sysop of the board's group",
                 .group = 2000,
                 .mode = 0664,
                 .runner = RunOptions::Identity{3000, 3000, {2000}}},
        KeptCase{.name = "a hard-linked report",
                 .group = 1000,
                 .mode = 0644,
                 .runner = std::nullopt,
                 .hardLink = true},
        KeptCase{.name = "set-id bits", .group = 1000, .mode = 06755, .runner = qxtest::kBoard},
        KeptCase{.name = "no ACL, though the directory has a default one",
                 .group = 1000,
                 .mode = 0644,
                 .runner = qxtest::kBoard,
                 .acl = false,
                 .directoryAcl = true},
        KeptCase{.name = "root, set-id bits", .group = 1000, .mode = 06755, .runner = std::nullopt},
        KeptCase{.name = "a set-group-id directory of another group",
                 .group = 1000,
                 .mode = 02664,
                 .runner = qxtest::kBoard,
                 .setGroupDirectory = 3000},
        KeptCase{.name = "root, a set-group-id directory of another group",
                 .group = 1000,
                 .mode = 02664,
                 .runner = std::nullopt,
                 .setGroupDirectory = 3000}),
    qxtest::CaseName());

// A report the user may write, in a directory it may not: written in place,
// as a plain write would.
TEST(Replacement, AWritableReportInALockedDirectoryIsWrittenInPlace) {
    QXHIST_SKIP_UNDER_WINE("Wine refuses a prefix of another user, and as root it ignores modes");
    Scratch scratch;
    scratch.write(kHistory, encode(qxtest::workedExampleDay()));
    scratch.write(kReport, kOldScreen + kOldScreen + kOldScreen,
                  0666);  // longer than nothing, shorter than new
    const ino_t inode = statOf(scratch.path(kReport)).st_ino;
    fs::permissions(scratch.dir(), fs::perms(0555));
    const auto result = qxtest::run(scratch, RunOptions().asUnprivileged());
    fs::permissions(scratch.dir(), fs::perms(0777));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
    EXPECT_EQ(statOf(scratch.path(kReport)).st_ino, inode);
    EXPECT_EQ(scratch.entries(), kBoth);
}

// Whatever kills a run, SIGKILL included, the report is the old screen or the
// new one, and no temporary file is left from the scan or the writes: the
// file has no name until the screen is complete.
TEST(Replacement, NoTemporaryFileOutlivesAKilledRun) {
    QXHIST_SKIP_UNDER_WINE("SIGKILL is a Unix matter");
    std::mt19937 random(20261222);
    int killedEarly = 0;
    int completed = 0;
    int killedWhileNamed = 0;
    Scratch scratch;
    // A sparse history: the scan takes long enough to be killed anywhere.
    qxtest::writeSparseHistory(scratch, 48u << 20);
    // Kill moments spread over a whole run's length, its end included; the
    // first run after the file's creation is slower, so the second is timed.
    ASSERT_EQ(qxtest::run(scratch).status, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(qxtest::run(scratch).status, 0);
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    constexpr int kRuns = 60;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        scratch.write(kReport, kOldScreen);
        const auto delay = std::chrono::microseconds(random() % (length.count() + 1));
        const auto result = qxtest::run(scratch, RunOptions().whileItRuns([&](pid_t pid) {
            std::this_thread::sleep_for(delay);
            ::kill(pid, SIGKILL);
        }));
        const std::string report = scratch.read(kReport);
        if (result.exited) {
            // Done before the kill came: a complete run.
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_EQ(report, qxtest::workedExampleScreen());
        } else {
            EXPECT_EQ(result.status, SIGKILL);
            EXPECT_TRUE(report == kOldScreen || report == qxtest::workedExampleScreen()) << report;
        }
        // The one trace a kill may leave: the finished screen under its hidden
        // name, killed in the moment between naming it and the rename. A file
        // left from anywhere earlier (the scan) would not hold all of it.
        for (const std::string& name : scratch.entries()) {
            if (kBoth.count(name) == 0) {
                EXPECT_TRUE(name.starts_with(".QX-HIST.ANS.")) << name;
                EXPECT_EQ(scratch.read(name), qxtest::workedExampleScreen()) << name;
                EXPECT_EQ(report, kOldScreen) << "a named file left after the rename";
                fs::remove(scratch.path(name));
                ++killedWhileNamed;
            }
        }
        (result.exited ? completed : killedEarly) += 1;
    }
    std::printf("%d runs killed at random (%d between naming and rename), %d completed first\n",
                killedEarly, killedWhileNamed, completed);
    EXPECT_GT(killedEarly, kRuns / 4) << "the kills came too late to show anything";
}

// After the rename the directory is synced, so that a power cut cannot bring
// back the old screen after a run that said it was done.
TEST(Replacement, TheDirectoryIsSyncedAfterTheRename) {
    QXHIST_SKIP_UNDER_WINE("strace sees Wine's system calls");
    QXHIST_SKIP_WITHOUT_STRACE();
    Scratch scratch;
    scratch.write(kHistory, encode(qxtest::workedExampleDay()));
    scratch.write(kReport, kOldScreen);
    const std::string trace = scratch.dir().parent_path() / "trace";
    const auto result = qxtest::run(
        scratch, RunOptions().under({qxtest::strace(), "-o", trace, "-e",
                                     "trace=openat,rename,renameat,renameat2,fsync", "--"}));
    ASSERT_EQ(result.status, 0) << result.err;
    std::ifstream in(trace);
    std::string directoryFd;
    bool renamed = false;
    bool syncedAfter = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("O_DIRECTORY") != std::string::npos &&
            line.find("\".\"") != std::string::npos) {
            directoryFd = line.substr(line.rfind(' ') + 1);
        } else if ((line.starts_with("rename(") || line.starts_with("renameat(") ||
                    line.starts_with("renameat2(")) &&
                   line.find("\"QX-HIST.ANS\"") != std::string::npos && line.ends_with("= 0")) {
            renamed = true;
        } else if (renamed && !directoryFd.empty() &&
                   line.starts_with("fsync(" + directoryFd + ")")) {
            syncedAfter = true;
        }
    }
    EXPECT_FALSE(directoryFd.empty()) << "the directory was never opened";
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(syncedAfter);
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
    const std::string history = encode(qxtest::workedExampleDay());
    Scratch scratch;
    scratch.write(kHistory, history);
    c.make(scratch);
    const std::set<std::string> before = scratch.entries();
    const auto result = qxtest::run(scratch);
    EXPECT_EQ(result.status, c.status) << result.out;
    EXPECT_TRUE(qxtest::isFailureMessage(result.out, c.status)) << result.out;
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
    qxtest::CaseName());
