// The temporary file beside the report on Windows: made under a hidden name
// and marked for deletion until it is renamed over the report by a handle of
// its own. A screen that board nodes hold open is replaced once they let go;
// when they do not, the shared policy writes it over the report if they
// share writing.
#include <cwchar>

#include "handler_state.h"
#include "port.h"
#include "unique_name.h"
#include "win32.h"

namespace platform::port {

Opened createTemp(Target& report, TempWhen) {
    const DWORD pid = GetCurrentProcessId();
    const DWORD stamp = GetTickCount();
    return firstFreeName(
        [&](unsigned long attempt) -> Opened {
            const TempLock lock;
            // A hidden name beside the report: ".QX-HIST.ANS.<pid>-<stamp>".
            // A name cut short to fit would lose the stamp that keeps it
            // apart from another run's, or from one a killed run left.
            const int length = std::swprintf(
                g_temp.path, MAX_PATH, L"%.*ls.%ls.%lx-%lx", static_cast<int>(report.dirLength),
                report.reportPath, report.reportPath + report.dirLength,
                static_cast<unsigned long>(pid), static_cast<unsigned long>(stamp + attempt));
            if (length < 0 || length >= MAX_PATH) {
                return {File(), ERROR_FILENAME_EXCED_RANGE};
            }
            // Shared for deletion only, so that a failure can remove it.
            const HANDLE handle =
                CreateFileW(g_temp.path, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE) {
                return {File(), lastError()};
            }
            g_temp.live = true;
            // Where the file system cannot mark it, removeTemp() still
            // deletes it on every failure and console event.
            markForDeletion(handle, true);
            return {File(handle), 0};
        },
        [](const Opened& opened) {
            return opened.error == ERROR_FILE_EXISTS || opened.error == ERROR_ALREADY_EXISTS;
        });
}

Status carryOver(NativeHandle existing, const Facts*, NativeHandle temp, Target&) {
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
        return {lastError(), Step::carryAttribute};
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
    // It has had its name from the start. The rename goes by a handle of its
    // own that asks for deleting only and shares everything, since Windows
    // checks a node's open against every open handle's access and sharing:
    // the run's handle (write access, sharing deletion only) would turn
    // every node away once the file has the report's name. Open by name, it
    // must be the same file; the mark is off for the moment of the open,
    // which a file pending deletion refuses.
    const TempLock lock;
    markForDeletion(temp, false);
    // Written through, as MoveFileExW's MOVEFILE_WRITE_THROUGH opens the file
    // it renames: the rename is on the disk when it returns.
    g_temp.keep = CreateFileW(g_temp.path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH, nullptr);
    Error error = g_temp.keep == INVALID_HANDLE_VALUE ? lastError() : 0;
    BY_HANDLE_FILE_INFORMATION ours{};
    BY_HANDLE_FILE_INFORMATION named{};
    if (error == 0 && (GetFileInformationByHandle(temp, &ours) == 0 ||
                       GetFileInformationByHandle(g_temp.keep, &named) == 0)) {
        error = lastError();
    }
    if (error == 0 && !(identify(ours) == identify(named))) {
        error = ERROR_ACCESS_DENIED;  // another file under its name
    }
    markForDeletion(temp, true);
    if (error != 0 && g_temp.keep != INVALID_HANDLE_VALUE) {
        CloseHandle(g_temp.keep);
        g_temp.keep = INVALID_HANDLE_VALUE;
    }
    return {error};
}

Error replace(Target& report) {
    // By the held handle, unmarked only for the attempt, and closed the
    // moment it succeeds: from then on nothing of the run's is open on the
    // new screen. (MoveFileExW would open a handle of its own, and Wine's
    // also opens the old report for writing first.)
    struct {
        FILE_RENAME_INFO info;
        wchar_t room[MAX_PATH];
    } rename{};
    // A plain name: renamed within its own directory.
    const wchar_t* name = report.reportPath + report.dirLength;
    const std::size_t length = std::wcslen(name);
    rename.info.ReplaceIfExists = TRUE;
    rename.info.RootDirectory = nullptr;
    rename.info.FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    std::wmemcpy(rename.info.FileName, name, length + 1);
    const TempLock lock;
    markForDeletion(g_temp.keep, false);
    if (SetFileInformationByHandle(g_temp.keep, FileRenameInfo, &rename, sizeof rename) != 0) {
        CloseHandle(g_temp.keep);
        g_temp.keep = INVALID_HANDLE_VALUE;
        g_temp.live = false;
        return 0;
    }
    const Error error = lastError();
    markForDeletion(g_temp.keep, true);
    return error;
}

Error syncDirectory(Target&) {
    return 0;  // not asked for: see capabilities()
}

}  // namespace platform::port
