// How the new screen takes the old one's place: what it keeps (owner, group,
// bits, ACLs, extended attributes, hard links), where it is written in place,
// what a root run may touch, and the process state a caller hands over
// (closed descriptors, ignored signals, a file-size limit, late signals).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;
using qxtest::encode;
using qxtest::kBoth;
using qxtest::kHistory;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::RunOptions;
using qxtest::Scratch;

namespace {

const RunOptions::Identity kBoard{1000, 1000, {}};

// The accounts a root run looks the board's owner up in: the board's user
// 1000 (also in group 2000, the sysops'), a co-sysop 3000; uid 4000 has none.
const RunOptions::Accounts kAccounts{
    "root:x:0:0:root:/root:/bin/sh\n"
    "board:x:1000:1000::/srv/bbs:/bin/sh\n"
    "cosysop:x:3000:3000::/srv/bbs:/bin/sh\n",
    "root:x:0:\n"
    "board:x:1000:\n"
    "sysops:x:2000:board\n"
    "cosysop:x:3000:\n"};

// A run as root, with those accounts.
RunOptions asRoot() {
    return RunOptions().withAccounts(kAccounts);
}

#define QXHIST_NEEDS_ROOT()                                                               \
    do {                                                                                  \
        QXHIST_SKIP_UNDER_WINE("owners, modes and links are the POSIX layer's");          \
        if (::geteuid() != 0) {                                                           \
            GTEST_SKIP() << "needs root to give files other owners (CI runs it as root)"; \
        }                                                                                 \
    } while (false)

struct stat statOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

void own(const fs::path& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}

// A board directory that belongs to its user: history and old report too.
void boardOwnedBy(const Scratch& scratch, uid_t uid, gid_t gid, unsigned reportMode) {
    scratch.write(kHistory, encode(qxtest::workedExampleDay()));
    scratch.write(kReport, kOldScreen, reportMode);
    own(scratch.dir(), uid, gid);
    own(scratch.path(kHistory), uid, gid);
    own(scratch.path(kReport), uid, gid);
    fs::permissions(scratch.dir(), fs::perms(0755));
}

std::string preload(const std::string& library) {
    const std::string runtime = QXHIST_SANITIZER_RUNTIME;
    return "LD_PRELOAD=" + (runtime.empty() ? library : runtime + " " + library);
}

bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'T';
}

// Runs qxhist stopped right after `call` on `name` succeeds; `act` runs
// then, and the run goes on once it returns.
qxtest::RunResult runPausedAfter(const Scratch& scratch, const std::string& call,
                                 const std::string& name, const std::function<void(pid_t)>& act,
                                 RunOptions options = {}) {
    options.environment.push_back(preload(scratch.reachable(QXHIST_PAUSE_PRELOAD)));
    options.environment.push_back("QXPAUSE_AFTER=" + call);
    options.environment.push_back("QXPAUSE_NAME=" + name);
    bool paused = false;
    const auto result = qxtest::run(scratch, options.whileItRuns([&](pid_t pid) {
        paused = qxtest::waitFor([&] { return stopped(pid); }, std::chrono::seconds(20));
        if (paused) {
            act(pid);
        }
        ::kill(pid, SIGCONT);
    }));
    EXPECT_TRUE(paused) << "the run never stopped after " << call << " of " << name;
    return result;
}

}  // namespace

// Root's cron job in a board's directory: the new screen keeps the board's
// owner, group and bits, so the board can still read it and run itself.
TEST(Replacement, RootActsAsTheBoardsUser) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    Scratch scratch;
    boardOwnedBy(scratch, 1000, 1000, 0640);
    const auto result = qxtest::run(scratch, asRoot());
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
    const struct stat report = statOf(scratch.path(kReport));
    EXPECT_EQ(report.st_uid, 1000u);
    EXPECT_EQ(report.st_gid, 1000u);
    EXPECT_EQ(report.st_mode & 07777, 0640u);
    EXPECT_EQ(scratch.entries(), kBoth);

    scratch.write(kHistory, encode(qxtest::Day{"02/02/96", {1}}));
    own(scratch.path(kHistory), 1000, 1000);
    const auto own = qxtest::run(scratch, RunOptions().as(kBoard));
    EXPECT_EQ(own.status, 0) << own.out;
    EXPECT_NE(scratch.read(kReport), qxtest::workedExampleScreen());
}

// Whoever runs it, the screen keeps what it had: owner and group (written in
// place when the runner may not give them), bits, ACL entries, attributes,
// and every hard link.
TEST(Replacement, TheNewScreenKeepsWhatTheOldOneHad) {
    QXHIST_NEEDS_ROOT();
    if (::system("setfacl --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
    }
    struct Case {
        const char* name;
        gid_t group;
        unsigned mode;
        std::optional<RunOptions::Identity> runner;  // unset: root
        bool hardLink;
        bool acl = true;              // the report has an ACL entry
        bool directoryAcl = false;    // the directory has a default ACL
        gid_t setGroupDirectory = 0;  // the directory's group, set-group-id, when not 0
    };
    const Case cases[] = {
        {"root in the board's directory", 1000, 0640, std::nullopt, false},
        {"the board's own run", 1000, 0640, kBoard, false},
        {"a co-sysop of the board's group", 2000, 0664, RunOptions::Identity{3000, 3000, {2000}},
         false},
        {"a hard-linked report", 1000, 0644, std::nullopt, true},
        {"set-id bits", 1000, 06755, kBoard, false},
        {"no ACL, though the directory has a default one", 1000, 0644, kBoard, false, false, true},
        {"root, set-id bits", 1000, 06755, std::nullopt, false},
        {"a set-group-id directory of another group", 1000, 02664, kBoard, false, true, false,
         3000},
        {"root, a set-group-id directory of another group", 1000, 02664, std::nullopt, false, true,
         false, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.runner && !qxtest::accountsUnavailable().empty()) {
            std::printf("skipped, %s: %s\n", c.name, qxtest::accountsUnavailable().c_str());
            continue;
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
            ::system(("getfacl -n --omit-header " + report + " >" + listing).c_str());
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
}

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

// Nobody can point a root run at another file: not the board's user through
// its own directory, nor anyone through a link in a directory of root's.
TEST(Replacement, RootCannotBeTurnedAgainstOtherFiles) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    struct Case {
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
    const Case cases[] = {
        {"board's report links to a root file", true, kReport, "passwd", true},
        {"board's report dangles towards root's directory", true, kReport, "created", false},
        {"board's history links to a root-only file", true, kHistory, "shadow", true},
        {"a user's report link in root's directory", false, kReport, "passwd", true},
        {"a user's dangling link in root's directory", false, kReport, "created", false},
        {"a user's history link in root's directory", false, kHistory, "shadow", true},
        {"a hard-linked report in root's directory", false, kReport, "linked", true, true},
        // The run takes on the owner's own groups, never the directory's,
        // which the owner need not be in.
        {"board left in group root, its link to a root-group file", true, kReport, "group", true,
         false, 0, 0, 0, 0664},
        {"board in another group, its link to that group's file", true, kReport, "group", true,
         false, 3000, 3000, 3000, 0664},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path outside = scratch.dir().parent_path() / c.target;
        if (c.targetExists) {
            std::ofstream(outside, std::ios::binary) << "root:x:0:0\n";
            fs::permissions(outside, fs::perms(c.targetMode));
            own(outside, c.targetOwner, c.targetGroup);
        }
        if (c.link != kHistory) {
            scratch.write(kHistory, encode(qxtest::workedExampleDay()));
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
        const auto result = qxtest::run(scratch, asRoot());
        EXPECT_EQ(result.status, 5) << result.out;
        EXPECT_TRUE(qxtest::isFailureMessage(result.out, 5)) << result.out;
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
}

// A root run is its board's owner with the owner's own groups: a report in a
// group the owner is a member of keeps it by the usual rename, and an owner
// without an account, whose groups nobody can tell, is refused.
TEST(Replacement, RootTakesOnTheOwnersOwnGroups) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    {
        SCOPED_TRACE("the report is in the owner's other group");
        Scratch scratch;
        boardOwnedBy(scratch, 1000, 2000, 0664);
        const ino_t inode = statOf(scratch.path(kReport)).st_ino;
        const auto result = qxtest::run(scratch, asRoot());
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
        const struct stat after = statOf(scratch.path(kReport));
        EXPECT_EQ(after.st_gid, 2000u);
        EXPECT_NE(after.st_ino, inode) << "written in place: the group was not the run's";
    }
    {
        SCOPED_TRACE("the owner has no account");
        Scratch scratch;
        boardOwnedBy(scratch, 4000, 4000, 0664);
        const auto result = qxtest::run(scratch, asRoot());
        EXPECT_EQ(result.status, 5) << result.out;
        EXPECT_TRUE(qxtest::isFailureMessage(result.out, 5)) << result.out;
        EXPECT_EQ(scratch.read(kReport), kOldScreen);
        EXPECT_EQ(scratch.entries(), kBoth);
    }
}

// Root's own link is followed, but not through a directory link that
// another user planted on the way.
TEST(Replacement, RootFollowsNoForeignLinkOnTheWay) {
    QXHIST_NEEDS_ROOT();
    Scratch scratch;
    scratch.write(kHistory, encode(qxtest::workedExampleDay()));
    const fs::path hidden = scratch.dir().parent_path() / "private";
    fs::create_directory(hidden);
    fs::permissions(hidden, fs::perms(0700));
    fs::create_symlink(hidden, scratch.path("screens"));
    own(scratch.path("screens"), 1000, 1000);
    fs::create_symlink("screens/today.ans", scratch.path(kReport));
    const auto result = qxtest::run(scratch);
    EXPECT_EQ(result.status, 5) << result.out;
    EXPECT_TRUE(fs::is_empty(hidden));

    // The same way through links root owns works.
    own(scratch.path("screens"), 0, 0);
    EXPECT_EQ(qxtest::run(scratch).status, 0);
    EXPECT_EQ(scratch.read("screens/today.ans"), qxtest::workedExampleScreen());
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
    std::ofstream(scratch.path(kHistory), std::ios::binary).close();
    fs::resize_file(scratch.path(kHistory), 25ull * (48u << 20));
    std::ofstream(scratch.path(kHistory), std::ios::binary | std::ios::app)
        << encode(qxtest::workedExampleDay());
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
        EXPECT_TRUE(report == kOldScreen || report == qxtest::workedExampleScreen()) << report;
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

// What the caller hands over: closed descriptors, ignored signals, a limit
// on file size, and signals that come once the screen is in place.
TEST(ProcessState, TheCallersStateIsRespected) {
    QXHIST_SKIP_UNDER_WINE("descriptors, signals and limits are the POSIX layer's");
    const std::string history = encode(qxtest::workedExampleDay());
    {
        SCOPED_TRACE("standard output closed, no history");
        Scratch scratch;
        const auto result = qxtest::run(scratch, RunOptions().closing({STDOUT_FILENO}));
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(scratch.read(kReport), "");
        EXPECT_EQ(scratch.entries(), std::set<std::string>{kReport});
    }
    {
        SCOPED_TRACE("a file-size limit");
        Scratch scratch;
        scratch.write(kHistory, history);
        scratch.write(kReport, kOldScreen);
        const auto result = qxtest::run(scratch, RunOptions().withFileSizeLimit(0));
        EXPECT_TRUE(result.exited) << "killed by signal " << result.status;
        EXPECT_EQ(result.status, 101);
        EXPECT_TRUE(qxtest::isFailureMessage(result.out, 101)) << result.out;
        EXPECT_EQ(scratch.read(kReport), kOldScreen);
        EXPECT_EQ(scratch.entries(), kBoth);
    }
}

// Signals at exact moments: the run is stopped just after it opens the
// history, or just after its rename, signalled, and let go on.
TEST(ProcessState, SignalsAtExactMomentsAreHandledAsDocumented) {
    QXHIST_SKIP_UNDER_WINE("signals are the POSIX layer's");
    QXHIST_SKIP_UNDER_QEMU(
        "the helper that stops the run is a library of this machine's architecture, which "
        "the emulated program cannot preload");
    const std::string history = encode(qxtest::workedExampleDay());
    {
        SCOPED_TRACE("standard error closed, a break noted");
        Scratch scratch;
        scratch.write(kHistory, history);
        const auto result = runPausedAfter(
            scratch, "open", kHistory, [](pid_t pid) { ::kill(pid, SIGINT); },
            RunOptions().closing({STDERR_FILENO}));
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
        EXPECT_EQ(scratch.entries(), kBoth);
    }
    {
        // The report would take the closed descriptor 2 (in a directory the
        // user may not list, nothing else is opened first), and the break
        // mark of a failing run would land on the old screen.
        SCOPED_TRACE("standard error closed, a break noted, then a failure");
        Scratch scratch;
        scratch.write(kHistory, (history + history).substr(0, 37));  // a partial record
        scratch.write(kReport, kOldScreen, 0666);
        fs::permissions(scratch.dir(), fs::perms(0333));
        const auto result = runPausedAfter(
            scratch, "open", kHistory, [](pid_t pid) { ::kill(pid, SIGINT); },
            RunOptions().closing({STDERR_FILENO}).asUnprivileged());
        fs::permissions(scratch.dir(), fs::perms(0777));
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(scratch.read(kReport), kOldScreen);
        EXPECT_EQ(scratch.entries(), kBoth);
    }
    {
        // Blocked by the caller, an interrupt is the caller's, not a break.
        SCOPED_TRACE("caller blocks SIGINT");
        Scratch scratch;
        scratch.write(kHistory, history);
        const auto result = runPausedAfter(
            scratch, "open", kHistory, [](pid_t pid) { ::kill(pid, SIGINT); },
            RunOptions().blocking({SIGINT}));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
    }
    for (const int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(std::string("caller ignores ") + strsignal(sig));
        Scratch scratch;
        scratch.write(kHistory, history);
        scratch.write(kReport, kOldScreen);
        const auto result = runPausedAfter(
            scratch, "open", kHistory, [&](pid_t pid) { ::kill(pid, sig); },
            RunOptions().ignoring({sig}));
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
    }
    struct Late {
        int sig;
        int status;
        const char* err;
    };
    for (const Late& late :
         {Late{SIGTERM, 0, ""}, Late{SIGHUP, 0, ""}, Late{SIGINT, 255, "^C\r\n"}}) {
        SCOPED_TRACE(std::string("just after the rename: ") + strsignal(late.sig));
        Scratch scratch;
        scratch.write(kHistory, history);
        scratch.write(kReport, kOldScreen);
        const auto result =
            runPausedAfter(scratch, "rename", kReport, [&](pid_t pid) { ::kill(pid, late.sig); });
        EXPECT_TRUE(result.exited) << "killed by signal " << result.status;
        EXPECT_EQ(result.status, late.status);
        EXPECT_EQ(result.err, late.err);
        EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
        EXPECT_EQ(scratch.entries(), kBoth);
    }
}

// Names that lead somewhere they should not: the documented number, and the
// board's files as they were.
TEST(ProcessState, ReportNamesThatMustNotBeWritten) {
    QXHIST_SKIP_UNDER_WINE("links and modes are the POSIX layer's");
    const std::string history = encode(qxtest::workedExampleDay());
    struct Case {
        const char* name;
        std::function<void(const Scratch&)> make;
        int status;
    };
    const Case cases[] = {
        {"report links into a missing directory",
         [](const Scratch& s) { fs::create_symlink("screens/today.ans", s.path(kReport)); }, 3},
        {"report links to the history",
         [](const Scratch& s) { fs::create_symlink(kHistory, s.path(kReport)); }, 5},
        {"report is a hard link of the history",
         [](const Scratch& s) { fs::create_hard_link(s.path(kHistory), s.path(kReport)); }, 5},
        {"report has no write bit at all",
         [](const Scratch& s) { s.write(kReport, kOldScreen, 0444); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
}
