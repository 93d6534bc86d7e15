// The report found on Windows: its full path, from which the temporary
// file's directory is taken, and the report opened with only the access
// each step needs, so that board nodes sharing reading are not turned away.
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

Opened openExisting(Target& report) {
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
    // The same file, whatever its name leads to by now; reading too, so that
    // the old screen can be written back where a node keeps it from being cut
    // shorter.
    const HANDLE writer = ReOpenFile(report.get(), GENERIC_READ | GENERIC_WRITE, kShareAll, 0);
    if (writer == INVALID_HANDLE_VALUE) {
        return lastError();
    }
    report = File(writer);
    return 0;
}

}  // namespace platform::port
