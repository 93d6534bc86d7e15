// The Windows port's only file-scope state: what the console control
// handler, which runs on a thread of its own, and fail() from anywhere in the
// run must reach. Everything else travels in the Runner and the Target.
// Defined in console.cpp.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform::port {

// The temporary file, all the port knows of it (the shared layer's TempFile
// holds the run's handle to it). Its states:
//   live      made under `path`, a hidden name beside the report, and
//             marked for deletion (markForDeletion()), so that the system
//             removes it however the process ends
//   named     also held by `keep`, a handle that asks for deleting only and
//             shares everything (nameTemp()), so that nodes are not turned
//             away; still marked, unmarked only for each attempt to rename
//   renamed   renamed over the report by `keep`, which is closed: not live
//   discarded removed by removeTemp(), on a refusal, a failure or a console
//             event: not live
// Changed only under `lock`, which the handler takes too; from
// holdTermination() on the main thread keeps it to the exit (lockHeld), so
// the handler then waits for the process to end.
struct TempState {
    SRWLOCK lock = SRWLOCK_INIT;
    bool lockHeld = false;  // by the main thread, for good; only it reads this
    wchar_t path[MAX_PATH] = {};
    bool live = false;
    HANDLE keep = INVALID_HANDLE_VALUE;
};
extern TempState g_temp;
// A Ctrl-Break, noted by the handler, acted on at the run's end.
extern volatile LONG g_breakNoted;

// Takes the lock unless the main thread already keeps it for good.
class TempLock {
  public:
    TempLock() : taken_(!g_temp.lockHeld) {
        if (taken_) {
            AcquireSRWLockExclusive(&g_temp.lock);
        }
    }
    ~TempLock() {
        if (taken_) {
            ReleaseSRWLockExclusive(&g_temp.lock);
        }
    }
    TempLock(const TempLock&) = delete;
    TempLock& operator=(const TempLock&) = delete;

  private:
    bool taken_;
};

// The temporary file is marked for deletion while it is incomplete, so that
// the system removes it when its last handle closes, however the process
// ends: a kill from the Task Manager or a service's stop leaves nothing. Only
// while it is renamed, for the moment its held handle is opened, and between
// its creation and its marking is the mark off: a kill then leaves it under
// its hidden name, complete or (just created) empty.
// (FILE_FLAG_DELETE_ON_CLOSE would leave no moment unmarked after the
// creation, but only FileDispositionInfoEx can undo it, which Windows before
// 10 1709 and Wine lack.)
bool markForDeletion(HANDLE handle, bool doomed);
// Removes the temporary file; the caller holds the lock.
void removeTemp();

}  // namespace platform::port
