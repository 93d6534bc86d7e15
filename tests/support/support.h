// Shared test helpers: building history records, the screens they should give,
// scratch directories, and running the built qxhist in one.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qxtest {

inline const std::string kHistory = "HISTORY.DAT";
inline const std::string kReport = "QX-HIST.ANS";
// The two files a board directory holds after a run, complete or failed.
inline const std::set<std::string> kBoth{kHistory, kReport};
// A report that a run found in place, for the cases that must keep it.
inline const std::string kOldScreen = "the screen callers saw before\r\n";

struct Day {
    std::string date;                       // stored characters, at most 8
    std::array<std::uint16_t, 8> counts{};  // calls, newusers, posts, email, ULs, DLs, UL kb, DL kb
    int dateLength = -1;                    // -1: the length of `date`
};

// The 25 stored bytes of one day.
std::string encode(const Day& day);
std::string encode(const std::vector<Day>& days);

// The worked example: 01/02/96 with 7, 0, 12, 3, 2, 15, 340, 1234.
Day workedExampleDay();
// Its report file, written out byte for byte.
std::string workedExampleScreen();
// The report file of an all-zero record (an empty history gives it too).
std::string allZeroScreen();

// The screen as a terminal shows it: escape sequences removed, split at CR LF.
std::vector<std::string> visibleLines(const std::string& screen);

// A fresh directory, removed with everything in it at the end of the test.
// Writable by the unprivileged user, so runs may drop to it.
class Scratch {
  public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    void write(const std::string& name, const std::string& bytes, unsigned mode = 0644) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Every entry of the directory, hidden ones included.
    std::set<std::string> entries() const;
    // A copy of `file` beside the board, where the unprivileged user can
    // reach it (the build tree may be in a directory it cannot enter).
    std::string reachable(const std::string& file) const;

  private:
    std::filesystem::path root_;
    std::filesystem::path dir_;
};

struct RunOptions {
    std::vector<std::string> args;
    // Run as uid/gid 65534 when the tests run as root, so that file
    // permissions are enforced; otherwise as ourselves.
    bool unprivileged = false;
    std::optional<mode_t> umask;
    std::chrono::seconds timeout{60};
    // Standard input for the run; /dev/null when unset.
    std::optional<int> input;
    // Added to the child's environment, "NAME=value" each.
    std::vector<std::string> environment;
    // The child's limit on open file descriptors, when set.
    std::optional<unsigned> fileLimit;
    // Removes the (empty) board directory after the child has entered it.
    bool removeDirectory = false;
    // Run under this command (its arguments end with "--" or the like).
    std::vector<std::string> wrapper;
    // Called with the child's pid while it runs.
    std::function<void(pid_t)> whileRunning;
    // Run as this user, group and supplementary groups (the tests must be
    // root to choose).
    struct Identity {
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
    };
    std::optional<Identity> identity;
    // Descriptors closed, and signals set to be ignored, before the exec.
    std::vector<int> closed;
    std::vector<int> ignored;
    // Signals blocked when the program starts.
    std::vector<int> blocked;
    // The account database the program sees, when set: these /etc/passwd
    // and /etc/group texts, bound over the real ones in a mount namespace of
    // the child's own (the tests must be root), so that no account is made
    // on the machine.
    struct Accounts {
        std::string passwd;
        std::string group;
    };
    std::optional<Accounts> accounts;
    // The child's limit on the size of files it writes, when set.
    std::optional<unsigned long> fileSizeLimit;

    RunOptions& as(Identity who) {
        identity = std::move(who);
        return *this;
    }
    RunOptions& closing(std::vector<int> fds) {
        closed = std::move(fds);
        return *this;
    }
    RunOptions& withAccounts(Accounts database) {
        accounts = std::move(database);
        return *this;
    }
    RunOptions& blocking(std::vector<int> signals) {
        blocked = std::move(signals);
        return *this;
    }
    RunOptions& ignoring(std::vector<int> signals) {
        ignored = std::move(signals);
        return *this;
    }
    RunOptions& withFileSizeLimit(unsigned long bytes) {
        fileSizeLimit = bytes;
        return *this;
    }

    RunOptions& withArgs(std::vector<std::string> a) {
        args = std::move(a);
        return *this;
    }
    RunOptions& withInput(int fd) {
        input = fd;
        return *this;
    }
    RunOptions& under(std::vector<std::string> command) {
        wrapper = std::move(command);
        return *this;
    }
    RunOptions& withEnvironment(std::vector<std::string> e) {
        environment = std::move(e);
        return *this;
    }
    RunOptions& withFileLimit(unsigned limit) {
        fileLimit = limit;
        return *this;
    }
    RunOptions& inRemovedDirectory() {
        removeDirectory = true;
        return *this;
    }
    RunOptions& asUnprivileged() {
        unprivileged = true;
        return *this;
    }
    RunOptions& withUmask(mode_t mask) {
        umask = mask;
        return *this;
    }
    RunOptions& withTimeout(std::chrono::seconds t) {
        timeout = t;
        return *this;
    }
    RunOptions& whileItRuns(std::function<void(pid_t)> f) {
        whileRunning = std::move(f);
        return *this;
    }
};

struct RunResult {
    bool exited = false;  // false: killed by a signal (or by the timeout)
    int status = -1;      // exit status, or the signal number
    bool timedOut = false;
    std::string out;
    std::string err;
};

RunResult run(const Scratch& scratch, const RunOptions& options = {});

// The failure message for an error number, with whatever location follows.
bool isFailureMessage(const std::string& out, int errorNumber);

// Why runs cannot be given accounts of their own here (RunOptions::accounts),
// or empty when they can.
std::string accountsUnavailable();

// Skips a test whose runs need accounts of their own, saying why.
#define QXHIST_NEEDS_ACCOUNTS()                                                      \
    do {                                                                             \
        if (const std::string why = ::qxtest::accountsUnavailable(); !why.empty()) { \
            GTEST_SKIP() << why;                                                     \
        }                                                                            \
    } while (false)

// True when the program under test is the Windows build, run through Wine.
bool underWine();

// The strace found when configuring; empty when there was none.
std::string strace();

// Skips a test that needs strace when it is not installed.
#define QXHIST_SKIP_WITHOUT_STRACE()                                    \
    do {                                                                \
        if (::qxtest::strace().empty()) {                               \
            GTEST_SKIP() << "strace is not installed (Debian: strace)"; \
        }                                                               \
    } while (false)

// True when the program under test is a Linux build for another
// architecture, run through qemu-user.
bool underQemu();

// Skips a test that Wine cannot express, saying why.
#define QXHIST_SKIP_UNDER_WINE(reason)                                  \
    do {                                                                \
        if (::qxtest::underWine()) {                                    \
            GTEST_SKIP() << "not expressible under Wine: " << (reason); \
        }                                                               \
    } while (false)

// Skips a test that qemu-user cannot express, saying why.
#define QXHIST_SKIP_UNDER_QEMU(reason)                                       \
    do {                                                                     \
        if (::qxtest::underQemu()) {                                         \
            GTEST_SKIP() << "not expressible under qemu-user: " << (reason); \
        }                                                                    \
    } while (false)

// Waits until `predicate` holds, for at most `limit`.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit);

}  // namespace qxtest
