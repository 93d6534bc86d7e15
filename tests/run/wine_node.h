// A board node under Wine: one of the suite's own Windows programs
// (tests/windows), run in the board's directory on the suite's wineserver
// while the tests run qxhist.exe. It reads its standard input until it ends,
// which is how the test tells it to stop.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace qxtest {

class WineNode {
  public:
    // PROGRAM (hold_file, reopen_screen) with its arguments, in `dir`.
    WineNode(const std::filesystem::path& dir, const std::string& program,
             const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            return;
        }
        const std::string path = std::string(QXHIST_WINE_HELPERS) + "/" + program + ".exe";
        std::vector<const char*> argv{QXHIST_WRAPPER, path.c_str()};
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            // Not the test's own: a wineserver it starts would hold it.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::close_range(3, ~0U, 0);
            if (::chdir(dir.c_str()) != 0) {
                ::_exit(127);
            }
            ::setenv("WINEPREFIX", QXHIST_WINE_PREFIX, 1);
            ::setenv("WINEDEBUG", "-all", 1);
            ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
            ::execv(QXHIST_WRAPPER, const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~WineNode() { stop(); }
    WineNode(const WineNode&) = delete;
    WineNode& operator=(const WineNode&) = delete;

    // The next line it prints ("ready" once it has the file), without the
    // CR of a Windows program's text mode; empty when none comes in time.
    std::string nextLine(std::chrono::seconds limit) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_ >= 0 && !line.ends_with('\n')) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char c;
            if (::read(output_, &c, 1) != 1) {
                break;
            }
            line += c;
        }
        while (line.ends_with('\n') || line.ends_with('\r')) {
            line.pop_back();
        }
        return line;
    }

    // Ends its input and returns what it printed last, once it has ended.
    std::string finish(std::chrono::seconds limit = std::chrono::seconds(30)) {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        std::string last;
        for (std::string line; !(line = nextLine(limit)).empty();) {
            last = line;
        }
        stop();
        return last;
    }

    // Lets go of the file and waits for the process to end.
    void stop() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        if (output_ >= 0) {
            ::close(output_);
            output_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            const bool ended = waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                       std::chrono::seconds(30));
            if (!ended) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

}  // namespace qxtest
