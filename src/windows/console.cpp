// Console and process on Windows: Ctrl-C ends the run at once, Ctrl-Break is
// noted for its end.
#include "handler_state.h"
#include "port.h"

namespace platform::port {

TempState g_temp;
volatile LONG g_breakNoted = 0;

bool markForDeletion(HANDLE handle, bool doomed) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = doomed ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

void removeTemp() {
    if (!g_temp.live) {
        return;
    }
    if (g_temp.keep != INVALID_HANDLE_VALUE) {
        markForDeletion(g_temp.keep, true);
        CloseHandle(g_temp.keep);
        g_temp.keep = INVALID_HANDLE_VALUE;
    }
    // Already gone when it was marked and closed; otherwise it goes now, or
    // when the run's own handle to it closes at the exit.
    DeleteFileW(g_temp.path);
    g_temp.live = false;
}

namespace {

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&g_breakNoted, 1);
        return TRUE;
    }
    // Ctrl-C, the console closing, logoff, shutdown: end at once. Once the
    // main thread holds the lock this waits for its exit.
    AcquireSRWLockExclusive(&g_temp.lock);
    removeTemp();
    ExitProcess(255);
}

}  // namespace

void openMissingStandardHandles() {
    // Nothing to do: a file the run opens never takes a missing standard
    // handle's place, and writes to it just fail.
}

void installHandlers() {
    // A Ctrl-C that the parent disabled for this process stays disabled: the
    // system does not call the handler for it.
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

Vetted<Runner> findRunner() {
    return {};  // no root that could be turned against the board's files
}

NativeHandle standardOutput() {
    return GetStdHandle(STD_OUTPUT_HANDLE);
}

NativeHandle standardError() {
    return GetStdHandle(STD_ERROR_HANDLE);
}

void discardTypeAhead() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode) != 0) {
        FlushConsoleInputBuffer(input);
    }
}

void holdTermination() {
    if (!g_temp.lockHeld) {
        AcquireSRWLockExclusive(&g_temp.lock);  // kept until the process ends
        g_temp.lockHeld = true;
    }
}

bool breakNoted() {
    return InterlockedCompareExchange(&g_breakNoted, 0, 0) != 0;
}

void discardTemp() {
    const TempLock lock;
    removeTemp();
}

void exitProcess(std::uint8_t status) {
    ExitProcess(status);
}

std::uint64_t milliseconds() {
    return GetTickCount64();
}

void pause(std::uint32_t ms) {
    Sleep(ms);
}

}  // namespace platform::port
