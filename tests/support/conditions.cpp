/*
 * Answers what the machine and build permit, and gives tests a match on the program's error text
 * and a bounded poll. The emulation and strace answers are fixed at compile time, while the
 * account answer comes from a probe made on the first call and kept for the process.
 */
#include "conditions.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string_view>
#include <thread>

namespace qxtest {

std::string accountsUnavailable() {
    // Tried once, in a child: a private mount namespace whose mounts do not
    // reach the machine's (a chroot's / is no mount point, and cannot be).
    static const std::string why = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The errno of the call that failed travels back as the exit status; _exit leaves the
            // parent's buffered output and exit handlers alone.
            const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            ::_exit(ok ? 0 : errno);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        const int error = WIFEXITED(status) ? WEXITSTATUS(status) : EINVAL;
        return error == 0 ? std::string()
                          : std::string(
                                "runs cannot be given accounts of their own here: a "
                                "private mount namespace failed (") +
                                std::strerror(error) + "; it needs root, and / a mount point)";
    }();
    return why;
}

bool isFailureMessage(const std::string& out, int errorNumber) {
    char number[4];
    // Pads to three digits, so 5 is looked for as 005.
    std::snprintf(number, sizeof number, "%03d", errorNumber);
    return std::regex_match(out, std::regex(std::string("Runtime error ") + number +
                                            " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n"));
}

bool underWine() {
    return std::string_view(QXHIST_EMULATION) == "wine";
}

bool underQemu() {
    return std::string_view(QXHIST_EMULATION) == "qemu";
}

std::string strace() {
    return QXHIST_STRACE;
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        // The predicate runs before the clock is read, so one that already holds succeeds even
        // with a zero limit.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace qxtest
