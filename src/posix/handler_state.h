// The POSIX port's only file-scope state: what the signal handlers, and
// fail() from anywhere in the run, must reach. Everything else travels in the
// Runner and the Target. Defined in console.cpp.
#pragma once

#include <limits.h>
#include <signal.h>

namespace platform::port {

// The named temporary file, if any: a handler or a failure removes it, so it
// is set and cleared only with every signal blocked (SignalGuard), and a
// handler never sees a file that exists but is not recorded.
// Its name in the report's directory, and that directory's handle (the
// Target owns it).
extern char g_tempName[NAME_MAX + 1];
extern int g_tempDirectory;
extern volatile sig_atomic_t g_tempNamed;
// A first SIGINT, noted by its handler, acted on at the run's end.
extern volatile sig_atomic_t g_breakNoted;
// The caller started the run with SIGINT blocked: a pending one is then not
// a break of ours. Set once at start, read when termination is held.
extern bool g_interruptsHeld;

// Blocks every signal for the life of the guard.
class SignalGuard {
  public:
    SignalGuard() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalGuard() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    sigset_t saved_;
};

}  // namespace platform::port
