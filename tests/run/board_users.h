// The people of a shared board, for the tests of links and races: `bbs`
// owns the board, `cosysop` shares its group `bbsgrp`. A run as root sees
// them as accounts (bound over /etc/passwd and /etc/group in the run's own
// mount namespace); a run as one of them takes on that user's ids.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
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

namespace boardusers {

inline constexpr uid_t kBbs = 1100;
inline constexpr uid_t kCosysop = 1300;
inline constexpr gid_t kBbsGroup = 1200;  // bbsgrp: bbs and cosysop

inline const qxtest::RunOptions::Identity kAsBbs{kBbs, kBbs, {kBbs, kBbsGroup}};
inline const qxtest::RunOptions::Identity kAsCosysop{kCosysop, kCosysop, {kCosysop, kBbsGroup}};

inline const qxtest::RunOptions::Accounts kAccounts{
    "root:x:0:0:root:/root:/bin/sh\n"
    "bbs:x:1100:1100::/home/bbs:/bin/sh\n"
    "cosysop:x:1300:1300::/home/cosysop:/bin/sh\n",
    "root:x:0:\n"
    "bbs:x:1100:\n"
    "bbsgrp:x:1200:bbs,cosysop\n"
    "cosysop:x:1300:\n"};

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

inline qxtest::RunOptions optionsFor(Runner runner) {
    qxtest::RunOptions options;
    options.withAccounts(kAccounts);
    if (runner == Runner::bbs) {
        options.as(kAsBbs);
    }
    return options;
}

// Root gives files other owners, and root alone can bind the accounts.
#define BOARDUSERS_NEED_ROOT()                                                             \
    do {                                                                                   \
        QXHIST_SKIP_UNDER_WINE("owners and links are the POSIX layer's");                  \
        if (::geteuid() != 0) {                                                            \
            GTEST_SKIP() << "needs root to make the board's users and give files to them " \
                            "(CI runs it as root)";                                        \
        }                                                                                  \
        QXHIST_NEEDS_ACCOUNTS();                                                           \
    } while (false)

inline void own(const std::filesystem::path& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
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
inline void sharedBoard(const qxtest::Scratch& scratch, bool sticky = false) {
    writeFile(scratch.path(qxtest::kHistory), qxtest::encode(qxtest::workedExampleDay()), 0664,
              kBbs, kBbsGroup);
    writeFile(scratch.path(qxtest::kReport), qxtest::kOldScreen, 0664, kBbs, kBbsGroup);
    makeDirectory(scratch.dir(), sticky ? 03775 : 02775, kBbs, kBbsGroup);  // chowned, not made
}

inline constexpr const char* kProtectedHardlinks = "/proc/sys/fs/protected_hardlinks";

// fs.protected_hardlinks set for the test, and back to what it was after.
// Tests running side by side take turns, so that none restores a value
// another one set.
class ProtectedHardlinks {
  public:
    explicit ProtectedHardlinks(const std::string& value)
        : lock_(::open("/tmp/qxhist-protected-hardlinks.lock",
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (lock_ >= 0) {
            ::flock(lock_, LOCK_EX);
        }
        std::ifstream in(kProtectedHardlinks);
        std::getline(in, old_);
        if (old_.empty() || !set(value)) {
            why_ = std::string("fs.protected_hardlinks cannot be set here (") +
                   std::strerror(errno) + "), so no user can plant the link";
        }
    }
    ~ProtectedHardlinks() {
        if (why_.empty()) {
            set(old_);
        }
        if (lock_ >= 0) {
            ::close(lock_);
        }
    }
    ProtectedHardlinks(const ProtectedHardlinks&) = delete;
    ProtectedHardlinks& operator=(const ProtectedHardlinks&) = delete;
    // Empty when it was set.
    const std::string& unavailable() const { return why_; }

  private:
    static bool set(const std::string& value) {
        const int fd = ::open(kProtectedHardlinks, O_WRONLY | O_CLOEXEC);
        const bool done = fd >= 0 && ::write(fd, value.data(), value.size()) ==
                                         static_cast<ssize_t>(value.size());
        if (fd >= 0) {
            ::close(fd);
        }
        return done;
    }
    int lock_;
    std::string old_;
    std::string why_;
};

// `act` done in a child process as `who`, as a user on the machine would:
// its result, 0 or the errno value it failed with, or 126 when the child
// could not become `who`.
template <class Act>
int actAs(const qxtest::RunOptions::Identity& who, Act act) {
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
        pid_ = ::fork();
        if (pid_ == 0) {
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
              while (::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) ==
                     0) {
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

inline Home bbsHome(const qxtest::Scratch& scratch) {
    Home home{scratch.dir().parent_path() / "home-bbs", {}, {}};
    home.profile = home.dir / ".profile";
    home.secret = home.dir / "private.txt";
    makeDirectory(home.dir, 0755, kBbs, kBbs);
    writeFile(home.profile, kProfile, 0644, kBbs, kBbs);
    writeFile(home.secret, kSecret, 0600, kBbs, kBbs);
    return home;
}

}  // namespace boardusers
