// Boards that belong to someone, for the tests of roots, owners, links and
// races: the accounts a root run looks owners up in, the people of a shared
// board (`bbs` owns it, `cosysop` shares its group `bbsgrp`), directories and
// files given to them, and processes that act as them. A run as root sees
// them as accounts (bound over /etc/passwd and /etc/group in the run's own
// mount namespace); a run as one of them takes on that user's ids. Root alone
// gives files other owners and binds the accounts: QXHIST_NEEDS_ROOT() and
// QXHIST_NEEDS_ACCOUNTS().
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support.h"

namespace qxtest {

inline const RunOptions::Identity kBoard{1000, 1000, {}};

// The accounts a root run looks a board's owner up in, bound over the
// machine's own in the run's mount namespace: a board's user 1000 (also in
// group 2000, the sysops') with a sysop 3000; and the shared board's `bbs`
// with its co-sysop, both in `bbsgrp`. Uid 4000 has none.
inline const RunOptions::Accounts kAccounts{
    "root:x:0:0:root:/root:/bin/sh\n"
    "board:x:1000:1000::/srv/bbs:/bin/sh\n"
    "bbs:x:1100:1100::/home/bbs:/bin/sh\n"
    "cosysop:x:1300:1300::/home/cosysop:/bin/sh\n"
    "sysop:x:3000:3000::/srv/bbs:/bin/sh\n",
    "root:x:0:\n"
    "board:x:1000:\n"
    "bbs:x:1100:\n"
    "bbsgrp:x:1200:bbs,cosysop\n"
    "cosysop:x:1300:\n"
    "sysops:x:2000:board\n"
    "sysop:x:3000:\n"};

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

inline constexpr uid_t kBbs = 1100;
inline constexpr uid_t kCosysop = 1300;
inline constexpr gid_t kBbsGroup = 1200;  // bbsgrp: bbs and cosysop

inline const RunOptions::Identity kAsBbs{kBbs, kBbs, {kBbs, kBbsGroup}};
inline const RunOptions::Identity kAsCosysop{kCosysop, kCosysop, {kCosysop, kBbsGroup}};

// Who runs qxhist in a case: the board's user itself, or root's cron job
// (which takes on the board's user in the board's directory).
enum class Runner { bbs, root };

inline const char* nameOf(Runner runner) {
    return runner == Runner::bbs ? "run as bbs" : "run as root";
}

// The two runners, as a table's rows.
struct RunnerCase {
    const char* name;
    Runner runner;
};
inline const RunnerCase kRunners[] = {{"bbs", Runner::bbs}, {"root", Runner::root}};

inline RunOptions optionsFor(Runner runner) {
    RunOptions options;
    options.withAccounts(kAccounts);
    if (runner == Runner::bbs) {
        options.as(kAsBbs);
    }
    return options;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes, unsigned mode,
                      uid_t uid, gid_t gid) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    own(path, uid, gid);
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void makeDirectory(const std::filesystem::path& path, unsigned mode, uid_t uid, gid_t gid) {
    std::filesystem::create_directory(path);
    own(path, uid, gid);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;  // after the owner: set-id bits stay
}

inline void makeLink(const std::filesystem::path& target, const std::filesystem::path& link,
                     uid_t uid, gid_t gid) {
    std::filesystem::create_symlink(target, link);
    own(link, uid, gid);
}

// The shared board: the directory belongs to bbs and its group, set-group-id
// and group-writable, as co-sysops' boards are, and (`sticky`) with the
// sticky bit, so that members rename no one else's entries; the history and
// the old screen are bbs's.
inline void sharedBoard(const Scratch& scratch, bool sticky = false) {
    writeFile(scratch.path(kHistory), encode(workedExampleDay()), 0664, kBbs, kBbsGroup);
    writeFile(scratch.path(kReport), kOldScreen, 0664, kBbs, kBbsGroup);
    makeDirectory(scratch.dir(), sticky ? 03775 : 02775, kBbs, kBbsGroup);  // chowned, not made
}

inline constexpr const char* kProtectedHardlinks = "/proc/sys/fs/protected_hardlinks";

// What fs.protected_hardlinks was before a test set it, for a signal that
// ends the test meanwhile: the setting is the whole machine's.
inline char g_hardlinksBefore[8];
inline std::size_t g_hardlinksBeforeSize = 0;

inline void restoreHardlinksAndDie(int signal) {
    const int fd = ::open(kProtectedHardlinks, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!::write(fd, g_hardlinksBefore, g_hardlinksBeforeSize);
        ::close(fd);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

inline constexpr const char* kProtectedHardlinksLock = "/tmp/qxhist-protected-hardlinks.lock";

// fs.protected_hardlinks set for the test, and back to what it was after,
// or when SIGTERM, SIGINT or SIGHUP (a ^C) ends the test first; and when
// SIGKILL does (ctest's timeout kills with it), by a guardian process of its
// own that outlives the test. Tests running side by side take turns, so
// that none restores a value another one set: the guardian holds the turn
// until the value is back.
class ProtectedHardlinks {
  public:
    explicit ProtectedHardlinks(const std::string& value)
        : lock_(::open(kProtectedHardlinksLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (lock_ >= 0) {
            ::flock(lock_, LOCK_EX);
        }
        std::ifstream in(kProtectedHardlinks);
        std::getline(in, old_);
        if (!old_.empty()) {
            guard();
        }
        if (!old_.empty() && old_.size() < sizeof g_hardlinksBefore) {
            std::memcpy(g_hardlinksBefore, old_.data(), old_.size());
            g_hardlinksBeforeSize = old_.size();
            struct sigaction restore {};
            restore.sa_handler = restoreHardlinksAndDie;
            for (std::size_t i = 0; i < kSignals; ++i) {
                ::sigaction(kEnding[i], &restore, &before_[i]);
            }
            handling_ = true;
        }
        if (old_.empty() || !set(value)) {
            why_ = std::string("fs.protected_hardlinks cannot be set here (") +
                   std::strerror(errno) + "), so no user can plant the link";
        }
    }
    ~ProtectedHardlinks() {
        if (why_.empty()) {
            set(old_);
        }
        if (guardian_ >= 0) {
            (void)!::write(guardian_, "d", 1);  // done: the value is back
            ::close(guardian_);
        }
        if (handling_) {
            for (std::size_t i = 0; i < kSignals; ++i) {
                ::sigaction(kEnding[i], &before_[i], nullptr);
            }
        }
        if (lock_ >= 0) {
            ::close(lock_);
        }
    }
    ProtectedHardlinks(const ProtectedHardlinks&) = delete;
    ProtectedHardlinks& operator=(const ProtectedHardlinks&) = delete;
    // Empty when it was set.
    const std::string& unavailable() const { return why_; }
    // What it was, and is again after.
    const std::string& before() const { return old_; }

  private:
    // A grandchild in a session of its own (so that neither a kill of the
    // test's process tree nor a ^C to its group reaches it) that waits for
    // the test's end of a pipe to close, and puts the value back unless the
    // test said it did. Only the test holds that end: it is closed on exec,
    // and the guardian closes its copy.
    void guard() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ends[1]);
            ::setsid();
            if (::fork() != 0) {
                ::_exit(0);
            }
            for (const int signal : kEnding) {
                ::signal(signal, SIG_IGN);
            }
            char said = 0;
            while (::read(ends[0], &said, 1) < 0 && errno == EINTR) {
            }
            if (said != 'd') {
                set(old_);
            }
            ::_exit(0);  // and with it the turn, lock_ being shared
        }
        ::close(ends[0]);
        if (child < 0) {
            ::close(ends[1]);
            return;
        }
        ::waitpid(child, nullptr, 0);
        guardian_ = ends[1];
    }
    static bool set(const std::string& value) {
        const int fd = ::open(kProtectedHardlinks, O_WRONLY | O_CLOEXEC);
        const bool done = fd >= 0 && ::write(fd, value.data(), value.size()) ==
                                         static_cast<ssize_t>(value.size());
        if (fd >= 0) {
            ::close(fd);
        }
        return done;
    }
    static constexpr std::size_t kSignals = 3;
    static constexpr int kEnding[kSignals] = {SIGTERM, SIGINT, SIGHUP};
    int lock_;
    int guardian_ = -1;  // the test's end of the guardian's pipe
    std::string old_;
    std::string why_;
    bool handling_ = false;
    struct sigaction before_[kSignals] {};
};

// `act` done in a child process as `who`, as a user on the machine would:
// its result, 0 or the errno value it failed with, or 126 when the child
// could not become `who`.
template <class Act>
int actAs(const RunOptions::Identity& who, Act act) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.gid) != 0 ||
            ::setuid(who.uid) != 0) {
            ::_exit(126);
        }
        ::_exit(act() == 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `link(from, to)` done by `uid`, in no group but its own.
inline int linkAs(uid_t uid, const std::filesystem::path& from, const std::filesystem::path& to) {
    return actAs({uid, uid, {}}, [&] { return ::link(from.c_str(), to.c_str()); });
}

// `rename(from, to)` done by the co-sysop, a member of the board's group.
inline int renameAsCosysop(const std::filesystem::path& from, const std::filesystem::path& to) {
    return actAs(kAsCosysop, [&] { return ::rename(from.c_str(), to.c_str()); });
}

// A child process that races the runs until it goes out of scope: `race`,
// run in it, returns only when it fails.
class RacingChild {
  public:
    template <class Race>
    explicit RacingChild(Race race) {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Not racing on after a test that is killed.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
                ::_exit(125);
            }
            race();
            ::_exit(125);
        }
    }
    ~RacingChild() { stop(); }
    RacingChild(const RacingChild&) = delete;
    RacingChild& operator=(const RacingChild&) = delete;
    // Whether it was still racing.
    bool stop() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        const bool running = ::waitpid(pid_, &status, WNOHANG) == 0;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return running;
    }

  private:
    pid_t pid_ = -1;
};

// A process of `uid`'s, in `groups` alone, that exchanges two names as fast
// as it can, until it goes out of scope.
class Swapper : public RacingChild {
  public:
    Swapper(uid_t uid, const std::filesystem::path& one, const std::filesystem::path& other,
            const std::vector<gid_t>& groups = {})
        : RacingChild([&] {
              if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 ||
                  ::setuid(uid) != 0) {
                  ::_exit(126);
              }
              // A failed exchange is tried again a while (a loaded file system can
              // answer one with a passing error) before the swapper gives up.
              for (int failed = 0; failed < 100;) {
                  if (::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(),
                                  RENAME_EXCHANGE) == 0) {
                      failed = 0;
                  } else {
                      ++failed;
                      ::usleep(1000);
                  }
              }
          }) {}
};

// The board user's home, beside the board: what a co-sysop would like to
// write or read through a link.
struct Home {
    std::filesystem::path dir;
    std::filesystem::path profile;
    std::filesystem::path secret;
};

inline constexpr const char* kProfile = "PATH=/usr/bin:/bin\nexport PATH\n";
// 50 bytes: two whole records, so that a run that reads it completes.
inline constexpr const char* kSecret = "bbs's private notes, line 1.\nPASSWORD=hunter2-xyz!";

inline Home bbsHome(const Scratch& scratch) {
    Home home{scratch.dir().parent_path() / "home-bbs", {}, {}};
    home.profile = home.dir / ".profile";
    home.secret = home.dir / "private.txt";
    makeDirectory(home.dir, 0755, kBbs, kBbs);
    writeFile(home.profile, kProfile, 0644, kBbs, kBbs);
    writeFile(home.secret, kSecret, 0600, kBbs, kBbs);
    return home;
}

}  // namespace qxtest
