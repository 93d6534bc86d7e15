// Windows, through the Win32 API. Its error codes 2 to 5 mean what the run's
// numbers mean and pass through; the console tells Ctrl-C from Ctrl-Break.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>

#include "platform.h"

namespace platform {
namespace {

// The console control handler runs on a thread of its own: the temporary
// file's state changes under this lock, and the handler takes it too.
SRWLOCK g_tempLock = SRWLOCK_INIT;
wchar_t g_tempPath[MAX_PATH];
wchar_t g_reportPath[MAX_PATH];
bool g_tempLive = false;
volatile LONG g_breakNoted = 0;

class TempLock {
  public:
    TempLock() { AcquireSRWLockExclusive(&g_tempLock); }
    ~TempLock() { ReleaseSRWLockExclusive(&g_tempLock); }
    TempLock(const TempLock&) = delete;
    TempLock& operator=(const TempLock&) = delete;
};

// Caller holds the lock.
void removeTemp() {
    if (g_tempLive) {
        DeleteFileW(g_tempPath);
        g_tempLive = false;
    }
}

void writeAll(HANDLE handle, const char* text, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (WriteFile(handle, text, size, &written, nullptr) == 0 || written == 0) {
            return;  // nowhere left to report to
        }
        text += written;
        size -= written;
    }
}

[[noreturn]] void endWithBreak() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0) {
        FlushConsoleInputBuffer(input);
    }
    static constexpr char kMark[] = "^C\r\n";
    writeAll(GetStdHandle(STD_ERROR_HANDLE), kMark, sizeof kMark - 1);
    ExitProcess(255);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&g_breakNoted, 1);
        return TRUE;
    }
    // Ctrl-C, the console closing, logoff, shutdown: end at once.
    AcquireSRWLockExclusive(&g_tempLock);
    removeTemp();
    ExitProcess(255);
}

[[noreturn]] void failWithLastError(Io kind, Site where) {
    fail(errorNumber(static_cast<int>(GetLastError()), kind), where);
}

// The fixed ASCII names, widened.
bool widen(const char* text, wchar_t (&out)[MAX_PATH]) {
    return MultiByteToWideChar(CP_ACP, 0, text, -1, out, MAX_PATH) > 0;
}

HANDLE openFile(const wchar_t* path, DWORD access, DWORD disposition) {
    // Full sharing: the board may go on writing the history, and other nodes
    // may have the report open while it is replaced.
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::uint8_t errorNumber(int osError, Io) {
    const auto code = static_cast<DWORD>(osError);
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_ACCESS_DENIED:
            return static_cast<std::uint8_t>(code);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return kDiskFull;
        default:
            break;
    }
    // ERROR_WRITE_PROTECT (19) to ERROR_GEN_FAILURE (31): the device errors.
    if (code >= ERROR_WRITE_PROTECT && code <= ERROR_GEN_FAILURE) {
        return static_cast<std::uint8_t>(kWriteProtected + (code - ERROR_WRITE_PROTECT));
    }
    return kGeneralFailure;
}

void fail(std::uint8_t number, Site where) {
    AcquireSRWLockExclusive(&g_tempLock);  // held until the process ends
    removeTemp();
    if (g_breakNoted != 0) {
        endWithBreak();
    }
    char buffer[kFailureMessageSize];
    const std::span<const char> message = formatFailure(number, where, buffer);
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), message.data(), static_cast<DWORD>(message.size()));
    ExitProcess(number);
}

void startConsole() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void endRun() {
    AcquireSRWLockExclusive(&g_tempLock);
    if (g_breakNoted != 0) {
        endWithBreak();
    }
    ExitProcess(0);
}

// --- File ------------------------------------------------------------------

NativeHandle File::invalidHandle() {
    return INVALID_HANDLE_VALUE;
}

bool File::isOpen() const {
    return handle_ != INVALID_HANDLE_VALUE;
}

NativeHandle File::release() {
    const NativeHandle handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (isOpen()) {
            CloseHandle(handle_);
        }
        handle_ = other.release();
    }
    return *this;
}

File::~File() {
    if (isOpen()) {
        CloseHandle(handle_);
    }
}

void File::close(Site where) {
    if (CloseHandle(release()) == 0) {
        failWithLastError(Io::write, where);
    }
}

// --- The run's files ----------------------------------------------------------

File probeReportFile(const char* name) {
    wchar_t path[MAX_PATH];
    if (!widen(name, path)) {
        fail(kPathNotFound, site::probeCreate);
    }
    const HANDLE probe = openFile(path, GENERIC_READ, OPEN_EXISTING);
    if (probe != INVALID_HANDLE_VALUE) {
        return File(probe);
    }
    // Missing or unreadable: make sure the report exists, keeping what an
    // existing one holds.
    const HANDLE created = openFile(path, GENERIC_WRITE, OPEN_ALWAYS);
    if (created == INVALID_HANDLE_VALUE) {
        failWithLastError(Io::open, site::probeCreate);
    }
    return File(created);
}

HistoryFile HistoryFile::open(const char* name) {
    wchar_t path[MAX_PATH];
    if (!widen(name, path)) {
        fail(kPathNotFound, site::historyOpen);
    }
    const HANDLE handle = openFile(path, GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        failWithLastError(Io::open, site::historyOpen);
    }
    File file(handle);
    // A device (NUL, CON, a pipe) is not a history.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        fail(kAccessDenied, site::historyType);
    }
    return HistoryFile(std::move(file));
}

std::uint64_t HistoryFile::size() {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file_.get(), &size) == 0) {
        failWithLastError(Io::other, site::scanSize);
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t HistoryFile::read(std::span<std::byte> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        DWORD got = 0;
        const auto want = static_cast<DWORD>(buffer.size() - done);
        if (ReadFile(file_.get(), buffer.data() + done, want, &got, nullptr) == 0) {
            failWithLastError(Io::read, site::scanRead);
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

void HistoryFile::close() {
    file_.close(site::historyClose);
}

ReportFile ReportFile::create(const char* name, File probe) {
    probe.close(site::probeClose);
    // Full paths: ReplaceFileW needs them, and the temporary file goes in the
    // report's directory.
    wchar_t relative[MAX_PATH];
    wchar_t* base = nullptr;
    if (!widen(name, relative)) {
        fail(kPathNotFound, site::reportLookup);
    }
    const DWORD length = GetFullPathNameW(relative, MAX_PATH, g_reportPath, &base);
    if (length == 0) {
        failWithLastError(Io::other, site::reportLookup);
    }
    if (length >= MAX_PATH || base == nullptr) {
        fail(kPathNotFound, site::reportLookup);
    }
    const int dirLength = static_cast<int>(base - g_reportPath);

    // An existing report must be a file we may write (not read-only, not a
    // device): otherwise the run fails and leaves it alone.
    const bool exists = GetFileAttributesW(g_reportPath) != INVALID_FILE_ATTRIBUTES;
    if (exists) {
        const HANDLE handle = openFile(g_reportPath, GENERIC_WRITE, OPEN_EXISTING);
        if (handle == INVALID_HANDLE_VALUE) {
            failWithLastError(Io::open, site::reportOpen);
        }
        File existing(handle);
        if (GetFileType(handle) != FILE_TYPE_DISK) {
            fail(kAccessDenied, site::reportType);
        }
        existing.close(site::reportClose);
    }

    // The temporary file, created new beside the report.
    const DWORD pid = GetCurrentProcessId();
    const DWORD stamp = GetTickCount();
    for (DWORD attempt = 0;; ++attempt) {
        if (std::swprintf(g_tempPath, MAX_PATH, L"%.*ls.%ls.%lx-%lx", dirLength, g_reportPath, base,
                          static_cast<unsigned long>(pid),
                          static_cast<unsigned long>(stamp + attempt)) < 0) {
            fail(kPathNotFound, site::tempCreate);
        }
        HANDLE handle = INVALID_HANDLE_VALUE;
        {
            const TempLock lock;
            // Shared for deletion, so that a failure can remove it while open.
            handle = CreateFileW(g_tempPath, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            g_tempLive = handle != INVALID_HANDLE_VALUE;
        }
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100) {
                continue;
            }
            failWithLastError(Io::open, site::tempCreate);
        }
        return ReportFile(File(handle));
    }
}

ReportFile::ReportFile(ReportFile&& other) noexcept : file_(std::move(other.file_)) {
    other.owner_ = false;
}

ReportFile::~ReportFile() {
    if (owner_) {
        const TempLock lock;
        removeTemp();
    }
}

void ReportFile::write(std::span<const char> bytes, Site where) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                      nullptr) == 0) {
            failWithLastError(Io::write, where);
        }
        if (written == 0) {
            fail(kDiskFull, where);
        }
        bytes = bytes.subspan(written);
    }
}

void ReportFile::commit() {
    if (FlushFileBuffers(file_.get()) == 0) {
        failWithLastError(Io::write, site::streamSync);
    }
    file_.close(site::streamClose);
    const TempLock lock;
    // One rename over the old report. ReplaceFileW would carry the old
    // report's security descriptor over, but it moves the old file away
    // before the new one arrives (under Wine, at least), and a node reading
    // the screen at that moment finds none.
    const bool replaced = MoveFileExW(g_tempPath, g_reportPath,
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!replaced) {
        const DWORD error = GetLastError();
        ReleaseSRWLockExclusive(&g_tempLock);  // fail() takes it again
        fail(errorNumber(static_cast<int>(error), Io::write), site::streamRename);
    }
    g_tempLive = false;
}

}  // namespace platform
