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

// The temporary file's state changes under this lock, the handler takes it
// too, and from holdTermination() on the main thread keeps it to the exit,
// so the handler then waits for the process to end.
extern SRWLOCK g_tempLock;
extern bool g_lockHeld;  // by the main thread, for good; only it reads this
// The temporary file while it exists, for the handler to remove.
extern wchar_t g_tempPath[MAX_PATH];
extern bool g_tempLive;
// Once named, the temporary file is kept open here, by a handle that asks
// for deleting only and shares everything, so that it stays marked between
// attempts to rename it, and renames it.
extern HANDLE g_tempKeep;
// A Ctrl-Break, noted by the handler, acted on at the run's end.
extern volatile LONG g_breakNoted;

// Takes the lock unless the main thread already keeps it for good.
class TempLock {
  public:
    TempLock() : taken_(!g_lockHeld) {
        if (taken_) {
            AcquireSRWLockExclusive(&g_tempLock);
        }
    }
    ~TempLock() {
        if (taken_) {
            ReleaseSRWLockExclusive(&g_tempLock);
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
