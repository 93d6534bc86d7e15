// Windows, through the Win32 API: the primitives the shared layer builds on.
// The console tells Ctrl-C from Ctrl-Break; a screen that board nodes hold
// open is replaced when they allow it, or written over when they share writing.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>

#include "platform.h"

namespace platform {
namespace {

// The console control handler runs on a thread of its own. The temporary
// file's state changes under this lock, the handler takes it too, and from
// holdTermination() on the main thread keeps it to the exit, so the handler
// then waits for the process to end.
SRWLOCK g_tempLock = SRWLOCK_INIT;
bool g_lockHeld = false;  // by the main thread, for good; only it reads this
wchar_t g_reportPath[MAX_PATH];
wchar_t g_tempPath[MAX_PATH];
DWORD g_dirLength = 0;  // of g_reportPath, its last backslash included
bool g_tempLive = false;
// Once named, the temporary file is kept open here so that it can be marked
// for deletion again between attempts to rename it.
HANDLE g_tempKeep = INVALID_HANDLE_VALUE;
FileId g_existingId;  // the report as the run found it
volatile LONG g_breakNoted = 0;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
// while it is renamed is the mark taken off. (FILE_FLAG_DELETE_ON_CLOSE would
// leave no moment unmarked after the creation, but only FileDispositionInfoEx
// can undo it, which Windows before 10 1709 and Wine lack.)
bool markForDeletion(HANDLE handle, bool doomed) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = doomed ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Caller holds the lock.
void removeTemp() {
    if (!g_tempLive) {
        return;
    }
    if (g_tempKeep != INVALID_HANDLE_VALUE) {
        markForDeletion(g_tempKeep, true);
        CloseHandle(g_tempKeep);
        g_tempKeep = INVALID_HANDLE_VALUE;
    }
    // Already gone when it was marked and closed; otherwise it goes now, or
    // when the run's own handle to it closes at the exit.
    DeleteFileW(g_tempPath);
    g_tempLive = false;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&g_breakNoted, 1);
        return TRUE;
    }
    // Ctrl-C, the console closing, logoff, shutdown: end at once. Once the
    // main thread holds the lock this waits for its exit.
    AcquireSRWLockExclusive(&g_tempLock);
    removeTemp();
    ExitProcess(255);
}

// The fixed ASCII names, widened.
bool widen(const char* text, wchar_t (&out)[MAX_PATH]) {
    return MultiByteToWideChar(CP_ACP, 0, text, -1, out, MAX_PATH) > 0;
}

HANDLE openFile(const char* name, DWORD access, DWORD disposition) {
    wchar_t path[MAX_PATH];
    if (!widen(name, path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Full sharing: the board may go on writing the history, and nodes may
    // open the report meanwhile.
    return CreateFileW(path, access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// The existing report, with only what the facts and the copied attributes
// need. Holding write access for the whole run would turn away every node
// that opens the screen sharing reading only; writing in place asks for it
// later.
HANDLE openReport() {
    return CreateFileW(g_reportPath, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileId identify(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool refusedByOthers(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

}  // namespace

std::uint8_t errorNumber(int osError, Io) {
    const auto code = static_cast<DWORD>(osError);
    // The run has its own number for a full disk.
    if (code == ERROR_HANDLE_DISK_FULL || code == ERROR_DISK_FULL) {
        return kDiskFull;
    }
    // Win32's first codes are DOS's own error numbers: the same in a run on
    // DOS. Only DOS's critical errors (write-protected disk to general
    // failure) moved to 150 and on.
    if ((code >= 1 && code < ERROR_WRITE_PROTECT) || (code >= 32 && code <= 88)) {
        return static_cast<std::uint8_t>(code);
    }
    if (code >= ERROR_WRITE_PROTECT && code <= ERROR_GEN_FAILURE) {
        return static_cast<std::uint8_t>(kWriteProtected + (code - ERROR_WRITE_PROTECT));
    }
    return kGeneralFailure;
}

void startConsole() {
    // A missing standard handle needs nothing here: a file the run opens
    // never takes its place, and writes to it just fail. A Ctrl-C that the
    // parent disabled for this process stays disabled: the system does not
    // call the handler for it.
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void actAsBoard() {
    // Windows has no root that could be turned against the board's files.
}

namespace native {

int lastError() {
    return static_cast<int>(GetLastError());
}

bool facts(NativeHandle handle, Facts& out) {
    // A device (NUL, CON, a pipe) is not a file at all.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        out = Facts{};
        out.regular = false;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
        return false;
    }
    out.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    out.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    out.links = info.nNumberOfLinks;
    out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.id = identify(info);
    return true;
}

long readSome(NativeHandle handle, std::byte* data, std::size_t size) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(size < 0x40000000 ? size : 0x40000000);
    if (ReadFile(handle, data, want, &got, nullptr) == 0) {
        return -1;
    }
    return static_cast<long>(got);
}

long writeSome(NativeHandle handle, const char* data, std::size_t size) {
    DWORD written = 0;
    const auto want = static_cast<DWORD>(size < 0x40000000 ? size : 0x40000000);
    if (WriteFile(handle, data, want, &written, nullptr) == 0) {
        return -1;
    }
    return static_cast<long>(written);
}

long writeSomeAt(NativeHandle handle, const char* data, std::size_t size, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const auto want = static_cast<DWORD>(size < 0x40000000 ? size : 0x40000000);
    if (WriteFile(handle, data, want, &written, &at) == 0) {
        return -1;
    }
    return static_cast<long>(written);
}

bool truncate(NativeHandle handle, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool sync(NativeHandle handle) {
    return FlushFileBuffers(handle) != 0;
}

bool closeHandle(NativeHandle handle) {
    return CloseHandle(handle) != 0;
}

NativeHandle invalidHandle() {
    return INVALID_HANDLE_VALUE;
}

NativeHandle openRead(const char* name, Check) {
    return openFile(name, GENERIC_READ, OPEN_EXISTING);
}

NativeHandle createKeeping(const char* name, Check) {
    return openFile(name, GENERIC_WRITE, OPEN_ALWAYS);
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

bool holdTermination() {
    if (!g_lockHeld) {
        AcquireSRWLockExclusive(&g_tempLock);  // kept until the process ends
        g_lockHeld = true;
    }
    return InterlockedCompareExchange(&g_breakNoted, 0, 0) != 0;
}

void exitProcess(std::uint8_t status) {
    ExitProcess(status);
}

void discardTemp() {
    const TempLock lock;
    removeTemp();
}

void locateReport(const char* name) {
    // A full path: the temporary file goes in the report's directory.
    wchar_t relative[MAX_PATH];
    wchar_t* base = nullptr;
    if (!widen(name, relative)) {
        fail(kPathNotFound, Check::reportLookup);
    }
    const DWORD length = GetFullPathNameW(relative, MAX_PATH, g_reportPath, &base);
    if (length == 0) {
        failWithLastError(Io::other, Check::reportLookup);
    }
    if (length >= MAX_PATH || base == nullptr) {
        fail(kPathNotFound, Check::reportLookup);
    }
    g_dirLength = static_cast<DWORD>(base - g_reportPath);
}

NativeHandle openExisting() {
    const HANDLE handle = openReport();
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
        failWithLastError(Io::open, Check::reportOpen);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0) {
        g_existingId = identify(info);
    }
    return handle;
}

Outcome openForWriting(NativeHandle& existing) {
    // The same file, whatever its name leads to by now.
    const HANDLE writer = ReOpenFile(existing, GENERIC_WRITE, kShareAll, 0);
    if (writer == INVALID_HANDLE_VALUE) {
        return refusedByOthers(GetLastError()) ? Outcome::refused : Outcome::failed;
    }
    CloseHandle(existing);
    existing = writer;
    return Outcome::done;
}

bool mayWriteInPlace() {
    return true;
}

Outcome createTemp(NativeHandle& out) {
    const DWORD pid = GetCurrentProcessId();
    const DWORD stamp = GetTickCount();
    for (DWORD attempt = 0;; ++attempt) {
        // A hidden name beside the report: ".QX-HIST.ANS.<pid>-<stamp>".
        if (std::swprintf(g_tempPath, MAX_PATH, L"%.*ls.%ls.%lx-%lx", static_cast<int>(g_dirLength),
                          g_reportPath, g_reportPath + g_dirLength, static_cast<unsigned long>(pid),
                          static_cast<unsigned long>(stamp + attempt)) < 0) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return Outcome::failed;
        }
        DWORD error = ERROR_SUCCESS;
        {
            const TempLock lock;
            // Shared for deletion only, so that a failure can remove it.
            out = CreateFileW(g_tempPath, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            error = GetLastError();
            if (out != INVALID_HANDLE_VALUE) {
                g_tempLive = true;
                // Where the file system cannot mark it, removeTemp() still
                // deletes it on every failure and console event.
                markForDeletion(out, true);
            }
        }
        if (out != INVALID_HANDLE_VALUE) {
            return Outcome::done;
        }
        if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < 100) {
            continue;
        }
        SetLastError(error);
        return error == ERROR_ACCESS_DENIED ? Outcome::refused : Outcome::failed;
    }
}

Outcome carryOver(NativeHandle existing, NativeHandle temp) {
    // The old report's attributes (hidden, archive, ...) go to the new one;
    // it cannot be read-only, or the run would have stopped already.
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(existing, FileBasicInfo, &basic, sizeof basic) == 0) {
        return Outcome::failed;
    }
    FILE_BASIC_INFO attributes{};  // times left as they are
    attributes.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (attributes.FileAttributes == 0) {
        attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (SetFileInformationByHandle(temp, FileBasicInfo, &attributes, sizeof attributes) == 0) {
        return refusedByOthers(GetLastError()) ? Outcome::refused : Outcome::failed;
    }
    return Outcome::done;
}

bool settle(NativeHandle) {
    return true;  // writing takes nothing away here
}

Outcome nameTemp(NativeHandle temp) {
    // It has had its name from the start; a handle of our own keeps it open
    // past the run's close, so that it can stay marked between attempts to
    // rename it.
    const HANDLE process = GetCurrentProcess();
    const TempLock lock;
    if (DuplicateHandle(process, temp, process, &g_tempKeep, 0, FALSE, DUPLICATE_SAME_ACCESS) ==
        0) {
        g_tempKeep = INVALID_HANDLE_VALUE;
        return Outcome::failed;
    }
    return Outcome::done;
}

Outcome replaceReport(NativeHandle& existing) {
    // A rename cannot replace a file that anyone has open, this run
    // included. A node showing the screen may hold it for a moment: retry
    // for about two seconds, then let the caller write in place.
    if (existing != INVALID_HANDLE_VALUE) {
        CloseHandle(existing);
        existing = INVALID_HANDLE_VALUE;
    }
    const TempLock lock;
    const ULONGLONG start = GetTickCount64();
    DWORD pause = 10;
    for (;;) {
        // Unmarked only while the rename is tried.
        markForDeletion(g_tempKeep, false);
        if (MoveFileExW(g_tempPath, g_reportPath,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            g_tempLive = false;
            CloseHandle(g_tempKeep);
            g_tempKeep = INVALID_HANDLE_VALUE;
            return Outcome::done;
        }
        const DWORD error = GetLastError();
        markForDeletion(g_tempKeep, true);
        if (!refusedByOthers(error)) {
            removeTemp();
            SetLastError(error);
            return Outcome::failed;
        }
        if (GetTickCount64() - start >= 2000) {
            break;
        }
        Sleep(pause);
        pause = pause < 160 ? pause * 2 : 200;
    }
    removeTemp();
    // The report again, for writing in place; only if it is still the file
    // the run looked at.
    existing = openReport();
    BY_HANDLE_FILE_INFORMATION info{};
    if (existing != INVALID_HANDLE_VALUE &&
        (GetFileInformationByHandle(existing, &info) == 0 || identify(info) != g_existingId)) {
        CloseHandle(existing);
        existing = INVALID_HANDLE_VALUE;
    }
    return Outcome::refused;
}

bool syncDirectory() {
    // MOVEFILE_WRITE_THROUGH returned only once the rename was on the disk.
    return true;
}

}  // namespace native
}  // namespace platform
