#include "run.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "conditions.h"

namespace fs = std::filesystem;

namespace qxtest {

namespace {

// What the child wrote, read once it has ended. Not read to end of file: a
// process it started may hold the pipe open (Wine's servers do).
std::string drain(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

[[noreturn]] void childFails(const char* what) {
    const std::string message = std::string("child: ") + what + ": " + std::strerror(errno) + "\n";
    (void)!::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(127);
}

}  // namespace

RunResult RunOptions::runOnce(const Scratch& scratch) const {
    const RunOptions& options = *this;
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string binary = scratch.binary();
    std::vector<std::string> argv = options.wrapper;
    // What runs the program: nothing, Wine or qemu-user, with its settings.
    const std::vector<std::string> emulator QXHIST_WRAPPER_COMMAND;
    const std::vector<std::string> emulatorEnvironment QXHIST_WRAPPER_ENVIRONMENT;
    argv.insert(argv.end(), emulator.begin(), emulator.end());
    argv.push_back(binary);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::vector<char*> cargv;
    for (std::string& arg : argv) {
        cargv.push_back(arg.data());
    }
    cargv.push_back(nullptr);
    const std::string dir =
        options.directory ? options.directory->string() : scratch.dir().string();

    // The accounts the child is to see, written beside the board.
    const std::string passwdFile = (scratch.dir().parent_path() / "accounts-passwd").string();
    const std::string groupFile = (scratch.dir().parent_path() / "accounts-group").string();
    const std::string shadowFile = (scratch.dir().parent_path() / "accounts-shadow").string();
    const bool bindsShadow = options.accounts && options.accounts->shadow;
    if (options.accounts) {
        std::ofstream(passwdFile) << options.accounts->passwd;
        std::ofstream(groupFile) << options.accounts->group;
    }
    if (bindsShadow) {
        std::ofstream(shadowFile) << *options.accounts->shadow;
        ::chmod(shadowFile.c_str(), 0640);
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::close(err[0]);
        ::close(err[1]);
        const int input = options.input ? *options.input : ::open("/dev/null", O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        if (input != STDIN_FILENO) {
            ::close(input);
        }
        // The test runner may have blocked or ignored signals; start clean.
        sigset_t mask;
        sigemptyset(&mask);
        for (const int sig : options.blocked) {
            sigaddset(&mask, sig);
        }
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        if (options.umask) {
            ::umask(*options.umask);
        }
        if (options.unprivileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                childFails("dropping privileges");
            }
        }
        if (options.accounts) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(passwdFile.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(groupFile.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0 ||
                (bindsShadow &&
                 ::mount(shadowFile.c_str(), "/etc/shadow", nullptr, MS_BIND, nullptr) != 0)) {
                childFails("binding the accounts");
            }
        }
        if (options.identity) {
            const auto& who = *options.identity;
            if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.gid) != 0 ||
                ::setuid(who.uid) != 0) {
                childFails("taking on the identity");
            }
        }
        for (const int sig : options.ignored) {
            ::signal(sig, SIG_IGN);
        }
        if (options.fileSizeLimit) {
            const struct rlimit limit { *options.fileSizeLimit, *options.fileSizeLimit };
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                childFails("setrlimit");
            }
        }
        if (::chdir(dir.c_str()) != 0) {
            childFails("chdir");
        }
        if (options.removeDirectory && ::rmdir(dir.c_str()) != 0) {
            childFails("rmdir");
        }
        // The child's PWD is its board, not wherever the tests were started:
        // Wine falls back to $PWD when the working directory is gone.
        ::setenv("PWD", dir.c_str(), 1);
        for (const std::string& entry : emulatorEnvironment) {
            ::putenv(const_cast<char*>(entry.c_str()));
        }
        for (const std::string& entry : options.environment) {
            ::putenv(const_cast<char*>(entry.c_str()));
        }
        if (options.fileLimit) {
            const struct rlimit limit { *options.fileLimit, *options.fileLimit };
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                childFails("setrlimit");
            }
        }
        // Only the three standard descriptors reach the program.
        ::close_range(3, ~0U, 0);
        for (const int fd : options.closed) {
            ::close(fd);
        }
        ::execvp(cargv[0], cargv.data());
        childFails("exec");
    }
    ::close(out[1]);
    ::close(err[1]);
    if (options.whileRunning) {
        options.whileRunning(pid);
    }

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.out = drain(out[0]);
    result.err = drain(err[0]);
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.status = WTERMSIG(status);
    }
    return result;
}

namespace {

// The board is the runner's own (only it and root may write it): an
// unprivileged run gets it for the run, and it goes back after.
class LentBoard {
  public:
    LentBoard(const Scratch& scratch, bool lend) : dir_(scratch.dir()) {
        struct stat info {};
        lent_ = lend && ::geteuid() == 0 && ::lstat(dir_.c_str(), &info) == 0 && info.st_uid == 0 &&
                ::lchown(dir_.c_str(), 65534, 65534) == 0;
        uid_ = info.st_uid;
        gid_ = info.st_gid;
    }
    ~LentBoard() {
        if (lent_ && ::lchown(dir_.c_str(), uid_, gid_) != 0) {
            std::perror("giving the board back");
        }
    }
    LentBoard(const LentBoard&) = delete;
    LentBoard& operator=(const LentBoard&) = delete;

  private:
    fs::path dir_;
    bool lent_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace

RunResult run(const Scratch& scratch, const RunOptions& options) {
    const LentBoard lent(scratch, options.unprivileged);
    RunResult result = options.runOnce(scratch);
    // Under load, Wine now and then fails to start a program at all: status
    // 1 and not a byte on either stream. qxhist itself never ends with a
    // status and no message, so that run never began; it is run again, once,
    // and said so. (Not for runs a test acts on while they go.)
    if (underWine() && result.exited && result.status == 1 && result.out.empty() &&
        result.err.empty() && !options.whileRunning) {
        std::printf("Wine did not start the program (status 1, no output); running it again\n");
        result = options.runOnce(scratch);
    }
    return result;
}

std::chrono::microseconds typicalRunLength(const Scratch& scratch, const RunOptions& options) {
    std::array<std::chrono::microseconds, 5> lengths{};
    for (auto& length : lengths) {
        const auto start = std::chrono::steady_clock::now();
        if (run(scratch, options).status != 0) {
            return {};
        }
        length = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    }
    std::nth_element(lengths.begin(), lengths.begin() + 2, lengths.end());
    return lengths[2];
}

std::string preloading(const std::string& libraries) {
    const std::string runtime = QXHIST_SANITIZER_RUNTIME;
    return "LD_PRELOAD=" + (runtime.empty() ? libraries : runtime + " " + libraries);
}

}  // namespace qxtest
