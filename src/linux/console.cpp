// Console, signals and the process: the keyboard break, termination, and the
// standard descriptors a caller may have closed.
#include <fcntl.h>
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
bool g_interruptsHeld = false;

namespace {

void removeTemp() {
    if (g_temp.named != 0) {
        ::unlinkat(g_temp.directory, g_temp.name, 0);
        g_temp.named = 0;
    }
}

extern "C" void onTerminate(int) {
    removeTemp();
    ::_exit(255);
}

extern "C" void onInterrupt(int) {
    if (g_breakNoted != 0) {
        onTerminate(SIGINT);  // a second break ends the run at once
    }
    g_breakNoted = 1;
}

}  // namespace

void openMissingStandardHandles() {
    // A caller that closed a standard descriptor must not have the report
    // opened in its place, where the failure message would land.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            openFile("/dev/null", O_RDWR);  // takes the lowest free number: fd
        }
    }
}

void installHandlers() {
    sigset_t held;
    sigemptyset(&held);
    sigprocmask(SIG_BLOCK, nullptr, &held);
    g_interruptsHeld = sigismember(&held, SIGINT) == 1;
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const auto install = [&](int sig, void (*handler)(int)) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) {  // nohup and `&` stay in force
            action.sa_handler = handler;
            sigaction(sig, &action, nullptr);
        }
    };
    install(SIGINT, onInterrupt);
    install(SIGTERM, onTerminate);
    install(SIGHUP, onTerminate);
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
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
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
