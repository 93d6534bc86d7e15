// Replacing the report on Windows: a hidden temporary file beside it, marked
// for deletion until it is renamed over the report with MoveFileExW. A
// screen that board nodes hold open is replaced once they let go; when they
// do not, the shared policy writes it over the report if they share writing.
#include <cwchar>

#include "handler_state.h"
#include "port.h"
#include "win32.h"

namespace platform::port {
namespace {

// The existing report, with only what its facts and the copied attributes
// need. Holding write access for the whole run would turn away every node
// that opens the screen sharing reading only; writing in place asks for it
// later.
Opened openReport(const Target& report) {
    const HANDLE handle =
        CreateFileW(report.reportPath, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {File(), lastError()};
    }
    return {File(handle), 0};
}

}  // namespace

Error locate(const Runner&, const char* name, Target& report) {
    // A full path: the temporary file goes in the report's directory.
    wchar_t relative[MAX_PATH];
    wchar_t* base = nullptr;
    if (!widen(name, relative)) {
        return ERROR_PATH_NOT_FOUND;
    }
    const DWORD length = GetFullPathNameW(relative, MAX_PATH, report.reportPath, &base);
    if (length == 0) {
        return lastError();
    }
    if (length >= MAX_PATH || base == nullptr) {
        return ERROR_PATH_NOT_FOUND;
    }
    report.dirLength = static_cast<DWORD>(base - report.reportPath);
    return 0;
}

Opened openExisting(const Target& report) {
    Opened opened = openReport(report);
    if (opened.error == ERROR_FILE_NOT_FOUND) {
        opened.error = 0;  // none yet
    }
    return opened;
}

Opened reopenExisting(const Target& report) {
    return openReport(report);
}

Error openForWriting(File& report) {
    // The same file, whatever its name leads to by now.
    const HANDLE writer = ReOpenFile(report.get(), GENERIC_WRITE, kShareAll, 0);
    if (writer == INVALID_HANDLE_VALUE) {
        return lastError();
    }
    report = File(writer);
    return 0;
}

Opened createTemp(Target& report, TempWhen) {
    const DWORD pid = GetCurrentProcessId();
    const DWORD stamp = GetTickCount();
    for (DWORD attempt = 0;; ++attempt) {
        HANDLE handle = INVALID_HANDLE_VALUE;
        DWORD error = ERROR_SUCCESS;
        {
            const TempLock lock;
            // A hidden name beside the report: ".QX-HIST.ANS.<pid>-<stamp>".
            // A name cut short to fit would lose the stamp that keeps it
            // apart from another run's, or from one a killed run left.
            const int length = std::swprintf(
                g_tempPath, MAX_PATH, L"%.*ls.%ls.%lx-%lx", static_cast<int>(report.dirLength),
                report.reportPath, report.reportPath + report.dirLength,
                static_cast<unsigned long>(pid), static_cast<unsigned long>(stamp + attempt));
            if (length < 0 || length >= MAX_PATH) {
                return {File(), ERROR_FILENAME_EXCED_RANGE};
            }
            // Shared for deletion only, so that a failure can remove it.
            handle = CreateFileW(g_tempPath, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            error = GetLastError();
            if (handle != INVALID_HANDLE_VALUE) {
                g_tempLive = true;
                // Where the file system cannot mark it, removeTemp() still
                // deletes it on every failure and console event.
                markForDeletion(handle, true);
            }
        }
        if (handle != INVALID_HANDLE_VALUE) {
            return {File(handle), 0};
        }
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100) {
            return {File(), error != ERROR_SUCCESS ? static_cast<Error>(error) : ERROR_GEN_FAILURE};
        }
    }
}

Status carryOver(NativeHandle existing, NativeHandle temp, Target&) {
    // The old report's attributes (hidden, archive, ...) go to the new one;
    // it cannot be read-only, or the run would have stopped already.
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(existing, FileBasicInfo, &basic, sizeof basic) == 0) {
        return {lastError(), Step::inspect};
    }
    FILE_BASIC_INFO attributes{};  // times left as they are
    attributes.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (attributes.FileAttributes == 0) {
        attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (SetFileInformationByHandle(temp, FileBasicInfo, &attributes, sizeof attributes) == 0) {
        return {lastError(), Step::keepAttribute};
    }
    return {};
}

Status commit(NativeHandle temp, Target&) {
    // Writing takes nothing away here: flushing is all.
    if (FlushFileBuffers(temp) == 0) {
        return {lastError(), Step::sync};
    }
    return {};
}

Naming nameTemp(NativeHandle temp, Target&) {
    // It has had its name from the start; a handle of our own keeps it open
    // past the run's close, so that it can stay marked between attempts to
    // rename it.
    const HANDLE process = GetCurrentProcess();
    const TempLock lock;
    if (DuplicateHandle(process, temp, process, &g_tempKeep, 0, FALSE, DUPLICATE_SAME_ACCESS) ==
        0) {
        g_tempKeep = INVALID_HANDLE_VALUE;
        return {lastError()};
    }
    return {};
}

Error replace(Target& report) {
    const TempLock lock;
    // Unmarked only while the rename is tried.
    markForDeletion(g_tempKeep, false);
    if (MoveFileExW(g_tempPath, report.reportPath,
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        g_tempLive = false;
        CloseHandle(g_tempKeep);
        g_tempKeep = INVALID_HANDLE_VALUE;
        return 0;
    }
    const Error error = lastError();
    markForDeletion(g_tempKeep, true);
    return error;
}

Error syncDirectory(Target&) {
    return 0;  // not asked for: see capabilities()
}

}  // namespace platform::port
