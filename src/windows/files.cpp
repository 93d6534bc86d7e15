// Files and errors through the Win32 API.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "dos_errors.h"
#include "port.h"
#include "win32.h"

namespace platform::port {

const Capabilities& capabilities() {
    // Nodes showing the screen hold it open for a moment, and so does this
    // run until the rename. The rename goes by a handle opened write-through
    // (as MoveFileExW's MOVEFILE_WRITE_THROUGH does), so the directory needs
    // no flush. SetEndOfFile
    // fails while any process maps the file, though a node that shares
    // writing lets it be written. The DACL is not carried over; the file
    // attributes are.
    static constexpr Capabilities kWindows{.replaceNeedsReportClosed = true,
                                           .replaceRetryMs = 2000,
                                           .cutMayBeRefused = true,
                                           .carriesOver = true};
    return kWindows;
}

std::span<const Refusal> refusals() {
    // Access denied, or others holding a file so that nobody may change it.
    constexpr Error kDenied = ERROR_ACCESS_DENIED;
    constexpr Error kHeld = ERROR_SHARING_VIOLATION;
    static constexpr Refusal kTable[] = {
        // No temporary file here, or no room beside the report for its whole
        // name: the screen is written over the report instead.
        Refusal::onlyFor(Step::createTemp, {kDenied, ERROR_FILENAME_EXCED_RANGE}),
        Refusal::onlyFor(Step::carryAttribute, {kDenied, kHeld}),
        Refusal::onlyFor(Step::replace, {kDenied, kHeld}),
        Refusal::onlyFor(Step::openForWriting, {kDenied, kHeld}),
    };
    return kTable;
}

std::uint8_t errorNumber(Error error, Io) {
    // A file another process maps cannot be cut: like a node sharing
    // nothing, it holds the file so that it may not be changed.
    if (error == ERROR_USER_MAPPED_FILE) {
        return ERROR_SHARING_VIOLATION;
    }
    // Win32's first codes are DOS's own error numbers: the same as a run on
    // DOS reports.
    return dosErrorNumber(static_cast<std::uint32_t>(error));
}

Error lastError() {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? static_cast<Error>(error) : ERROR_GEN_FAILURE;
}

FileId identify(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool widen(const char* text, wchar_t (&out)[MAX_PATH]) {
    return MultiByteToWideChar(CP_ACP, 0, text, -1, out, MAX_PATH) > 0;
}

Got<Facts> describe(NativeHandle file) {
    // A device (NUL, CON, a pipe) is not a file at all.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == 0) {
        return {{}, lastError()};
    }
    return {{
                .regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
                .readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0,
                .links = info.nNumberOfLinks,
                .id = identify(info),
                .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                .sized = true,
            },
            0};
}

Got<std::uint64_t> size(NativeHandle file) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) == 0) {
        return {{}, lastError()};
    }
    return {static_cast<std::uint64_t>(size.QuadPart), 0};
}

namespace {

// At most 1 GiB a call, which a DWORD holds.
DWORD chunk(std::size_t size) {
    return static_cast<DWORD>(size < 0x40000000 ? size : 0x40000000);
}

}  // namespace

Got<std::size_t> readSome(NativeHandle file, std::span<std::byte> into) {
    DWORD got = 0;
    if (ReadFile(file, into.data(), chunk(into.size()), &got, nullptr) == 0) {
        return {{}, lastError()};
    }
    return {got, 0};
}

// Where a file's holes are is not asked (FSCTL_QUERY_ALLOCATED_RANGES would
// tell): the history is read as it comes.
Got<DataRun> nextData(NativeHandle, std::uint64_t from) {
    return {{from, UINT64_MAX}, 0};
}

Got<std::size_t> writeSome(NativeHandle file, std::span<const char> bytes) {
    DWORD written = 0;
    if (WriteFile(file, bytes.data(), chunk(bytes.size()), &written, nullptr) == 0) {
        return {{}, lastError()};
    }
    return {written, 0};
}

Got<std::size_t> writeSomeAt(NativeHandle file, std::span<const char> bytes, std::uint64_t at) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD written = 0;
    if (WriteFile(file, bytes.data(), chunk(bytes.size()), &written, &where) == 0) {
        return {{}, lastError()};
    }
    return {written, 0};
}

Error truncate(NativeHandle file, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0 ? 0
                                                                                      : lastError();
}

Error sync(NativeHandle file) {
    return FlushFileBuffers(file) != 0 ? 0 : lastError();
}

Error close(NativeHandle file) {
    return CloseHandle(file) != 0 ? 0 : lastError();
}

namespace {

Opened openFile(const char* name, DWORD access, DWORD disposition) {
    wchar_t path[MAX_PATH];
    if (!widen(name, path)) {
        return {File(), ERROR_PATH_NOT_FOUND};
    }
    // Full sharing: the board may go on writing the history, and nodes may
    // open the report meanwhile.
    const HANDLE handle =
        CreateFileW(path, access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {File(), lastError()};
    }
    return {File(handle), 0};
}

}  // namespace

Opened openRead(const Runner&, const char* name, Reading) {
    return openFile(name, GENERIC_READ, OPEN_EXISTING);
}

Opened createKeeping(const Runner&, const char* name) {
    return openFile(name, GENERIC_WRITE, OPEN_ALWAYS);
}

}  // namespace platform::port
