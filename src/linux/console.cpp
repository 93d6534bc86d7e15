// Console, signals and the process: the keyboard break, termination, and the
// standard descriptors a caller may have closed.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "handler_state.h"
#include "linux.h"
#include "port.h"

namespace platform::port {

TempState g_temp;
volatile sig_atomic_t g_breakNoted = 0;
EarlySignals g_early;
bool g_terminationHeld = false;
bool g_interruptsHeld = false;

namespace {

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP};

void removeTemp() {
    if (g_temp.named != 0) {
        ::unlinkat(g_temp.directory, g_temp.name, 0);
        g_temp.named = 0;
    }
}

// True where the handlers are still going in: the signal is counted, to be
// acted on once installHandlers() knows whether the caller ignored it.
bool countedEarly(int sig) {
    if (g_early.counting == 0) {
        return false;
    }
    volatile sig_atomic_t& count = g_early.count[sig == SIGINT ? 0 : sig == SIGTERM ? 1 : 2];
    count = count + 1;
    return true;
}

extern "C" void onTerminate(int sig) {
    if (countedEarly(sig)) {
        return;
    }
    removeTemp();
    ::_exit(255);
}

extern "C" void onInterrupt(int sig) {
    if (countedEarly(sig)) {
        return;
    }
    if (g_breakNoted != 0) {
        onTerminate(SIGINT);  // a second break ends the run at once
    }
    g_breakNoted = 1;
}

}  // namespace

void openMissingStandardHandles() {
    // A caller that closed a standard descriptor must not have the report
    // opened in its place, where the failure message would land. One poll
    // that waits for nothing asks after all three: a closed one answers
    // POLLNVAL. Where poll itself fails (a descriptor limit below 3), each is
    // asked on its own.
    struct pollfd standard[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    const bool polled = ::poll(standard, 3, 0) >= 0;
    for (const struct pollfd& handle : standard) {
        const bool closed = polled ? (handle.revents & POLLNVAL) != 0
                                   : ::fcntl(handle.fd, F_GETFD) < 0 && errno == EBADF;
        if (closed) {
            openFile("/dev/null", O_RDWR);  // takes the lowest free number: this one
        }
    }
}

void installHandlers() {
    // Each handler is set by the call that returns the old action, and the
    // caller's SIG_IGN put back where it had one (nohup and `&` stay in
    // force). A signal that lands in between is only counted (countedEarly),
    // then dropped where the caller ignored it and acted on where not.
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction old[3]{};
    g_early.counting = 1;
    for (int i = 0; i < 3; ++i) {
        action.sa_handler = kHandled[i] == SIGINT ? onInterrupt : onTerminate;
        sigaction(kHandled[i], &action, &old[i]);
    }
    for (int i = 0; i < 3; ++i) {
        if (old[i].sa_handler == SIG_IGN) {
            sigaction(kHandled[i], &old[i], nullptr);
        }
    }
    g_early.counting = 0;
    if (g_early.count[0] + g_early.count[1] + g_early.count[2] != 0) {
        const SignalGuard guard;        // as the handlers themselves run: one at a time
        for (int i = 2; i >= 0; --i) {  // termination first: it ends the run
            if (old[i].sa_handler == SIG_IGN) {
                continue;
            }
            for (sig_atomic_t n = g_early.count[i]; n > 0; --n) {
                (kHandled[i] == SIGINT ? onInterrupt : onTerminate)(kHandled[i]);
            }
        }
    }
    // A closed standard output must not kill the run while it reports, and a
    // file-size limit must show as a failed write (disk full), not a death.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

NativeHandle standardOutput() {
    return STDOUT_FILENO;
}

NativeHandle standardError() {
    return STDERR_FILENO;
}

void discardTypeAhead() {
    if (::isatty(STDIN_FILENO) == 1) {
        ::tcflush(STDIN_FILENO, TCIFLUSH);
    }
}

void holdTermination() {
    if (g_terminationHeld) {
        return;  // nothing unblocks them again: one hold lasts to the exit
    }
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    g_terminationHeld = true;
    g_interruptsHeld = sigismember(&before, SIGINT) == 1;
}

bool breakNoted() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // An interrupt that came after the block is a break all the same, unless
    // the caller had it blocked before the run began: then it was not ours.
    return g_breakNoted != 0 || (!g_interruptsHeld && sigismember(&pending, SIGINT) == 1);
}

void discardTemp() {
    const SignalGuard guard;
    removeTemp();
}

void exitProcess(std::uint8_t status) {
    ::_exit(status);
}

std::uint64_t milliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

void pause(std::uint32_t ms) {
    struct timespec wait {
        static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000
    };
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

}  // namespace platform::port
