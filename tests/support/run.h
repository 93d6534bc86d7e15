// Running the qxhist under test in a scratch board, as another user, under
// a wrapper, with chosen limits, signals and descriptors.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scratch.h"

namespace qxtest {

struct RunResult;

// How a test runs the program, set one way: by the calls below, chained.
class RunOptions {
  public:
    // A user, group and supplementary groups to run as (the tests must be
    // root to choose).
    struct Identity {
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
    };
    // The account database the program sees, when set: these /etc/passwd
    // and /etc/group texts (and /etc/shadow, when given), bound over the real
    // ones in a mount namespace of the child's own (the tests must be root),
    // so that no account is made on the machine.
    struct Accounts {
        std::string passwd;
        std::string group;
        std::optional<std::string> shadow = std::nullopt;
    };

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
    // One more "NAME=value" entry.
    RunOptions& withEnvironmentEntry(std::string entry) {
        environment.push_back(std::move(entry));
        return *this;
    }
    RunOptions& withFileLimit(unsigned limit) {
        fileLimit = limit;
        return *this;
    }
    RunOptions& in(std::filesystem::path where) {
        directory = std::move(where);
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

  private:
    friend RunResult run(const Scratch& scratch, const RunOptions& options);
    RunResult runOnce(const Scratch& scratch) const;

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
    // Where the child starts, when not the board: entered by this name, as
    // `cd` would, through whatever links are on its way.
    std::optional<std::filesystem::path> directory;
    // Run under this command (its arguments end with "--" or the like).
    std::vector<std::string> wrapper;
    // Called with the child's pid while it runs.
    std::function<void(pid_t)> whileRunning;
    // Run as this user, group and supplementary groups.
    std::optional<Identity> identity;
    // Descriptors closed, and signals set to be ignored, before the exec.
    std::vector<int> closed;
    std::vector<int> ignored;
    // Signals blocked when the program starts.
    std::vector<int> blocked;
    // The account database the program sees.
    std::optional<Accounts> accounts;
    // The child's limit on the size of files it writes, when set.
    std::optional<unsigned long> fileSizeLimit;
};

struct RunResult {
    bool exited = false;  // false: killed by a signal (or by the timeout)
    int status = -1;      // exit status, or the signal number
    bool timedOut = false;
    std::string out;
    std::string err;
};

RunResult run(const Scratch& scratch, const RunOptions& options = {});

// The environment entry that preloads `libraries` (separated by blanks) into
// the program: after the sanitizers' runtime, which must come first, when
// the program is built with them.
std::string preloading(const std::string& libraries);

// How long a complete run takes: the median of five, so that one slow run on
// a loaded machine does not stand for all. Zero if a run did not end 0.
std::chrono::microseconds typicalRunLength(const Scratch& scratch, const RunOptions& options = {});

}  // namespace qxtest
