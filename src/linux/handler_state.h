// The Linux port's only file-scope state: what the signal handlers, and
// fail() from anywhere in the run, must reach. Everything else travels in the
// Runner and the Target. Defined in console.cpp.
#pragma once

#include <limits.h>
#include <signal.h>

namespace platform::port {

// The temporary file, all the port knows of it (the shared layer's TempFile
// holds its handle). Its states:
//   deferred  no unnamed files on this file system: nothing made before the
//             screen is complete, then made under its name (named)
//   unnamed   made by O_TMPFILE (unnamed): nothing to remove, whatever ends
//             the run, SIGKILL included
//   named     linked under, or created with, `name` in `directory` (named):
//             a handler or a failure removes it
//   renamed   renamed over the report (named is 0 again): nothing to remove
//   discarded removed by discardTemp() or a handler (named is 0 again)
// A handler removes it, so `name` and `named` change only with every signal
// blocked (SignalGuard) or termination held: a handler never sees a file
// that exists but is not recorded.
struct TempState {
    char name[NAME_MAX + 1] = {};
    int directory = -1;               // the report's directory; the Target owns it
    volatile sig_atomic_t named = 0;  // it has `name`, to remove
    bool unnamed = false;             // made by O_TMPFILE, not yet named
    unsigned long stamp = 0;          // the name's stamp, taken once per run
};
extern TempState g_temp;
// A first SIGINT, noted by its handler, acted on at the run's end.
extern volatile sig_atomic_t g_breakNoted;
// While installHandlers() puts the handlers in, a handler cannot tell yet
// whether the caller ignored its signal (each old action comes back from the
// call that sets the new one): it only counts the signal, and
// installHandlers() acts on the counts once it knows. By kHandled's order.
struct EarlySignals {
    volatile sig_atomic_t counting = 0;
    volatile sig_atomic_t count[3] = {};
};
extern EarlySignals g_early;
// Termination is held to the process's end: every signal is blocked, for
// good, so a hold or a SignalGuard asked for later has nothing left to do.
extern bool g_terminationHeld;
// The caller started the run with SIGINT blocked: a pending one is then not
// a break of ours. Taken from the mask the hold replaces, which is the
// caller's (the run's own blocks are all undone by then).
extern bool g_interruptsHeld;

// Blocks every signal for the life of the guard, where they are not blocked
// for good already.
class SignalGuard {
  public:
    SignalGuard() : blocks_(!g_terminationHeld) {
        if (blocks_) {
            sigset_t all;
            sigfillset(&all);
            sigprocmask(SIG_BLOCK, &all, &saved_);
        }
    }
    ~SignalGuard() {
        if (blocks_) {
            sigprocmask(SIG_SETMASK, &saved_, nullptr);
        }
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    bool blocks_;
    sigset_t saved_;
};

}  // namespace platform::port
