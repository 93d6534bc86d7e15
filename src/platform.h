// The one layer that talks to the operating system: files, the failure exit,
// the keyboard break and the process exit. Every operation here is checked: a
// failure does not return, it ends the run through fail().
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

namespace platform {

// Where a checked operation sits, printed after " at " as SSSS:OOOO.
struct Site {
    std::uint16_t segment;
    std::uint16_t offset;
};

// One fixed, distinct location per checked operation.
namespace site {
inline constexpr Site probeCreate{0x0000, 0x0047};
inline constexpr Site historyOpen{0x0000, 0x0062};
inline constexpr Site historyType{0x0000, 0x006E};
inline constexpr Site probeClose{0x0000, 0x0079};
inline constexpr Site reportLookup{0x0000, 0x0084};
inline constexpr Site reportOpen{0x0000, 0x0091};
inline constexpr Site reportType{0x0000, 0x009C};
inline constexpr Site reportClose{0x0000, 0x00A7};
inline constexpr Site tempCreate{0x0000, 0x00B3};
inline constexpr Site tempMode{0x0000, 0x00BE};
inline constexpr Site historyClose{0x0000, 0x00F2};
inline constexpr Site scanSize{0x0001, 0x0012};
inline constexpr Site scanRead{0x0001, 0x0031};
inline constexpr Site recordCutShort{0x0001, 0x003D};
inline constexpr Site reportWrite{0x0002, 0x0128};
inline constexpr Site streamFlush{0x0003, 0x0019};
inline constexpr Site streamSync{0x0003, 0x0027};
inline constexpr Site streamClose{0x0003, 0x0035};
inline constexpr Site streamRename{0x0003, 0x0043};

inline constexpr Site all[] = {
    probeCreate, historyOpen, historyType, probeClose,   reportLookup, reportOpen, reportType,
    reportClose, tempCreate,  tempMode,    historyClose, scanSize,     scanRead,   recordCutShort,
    reportWrite, streamFlush, streamSync,  streamClose,  streamRename,
};

constexpr bool allDistinct() {
    for (std::size_t i = 0; i < std::size(all); ++i) {
        for (std::size_t j = i + 1; j < std::size(all); ++j) {
            if (all[i].segment == all[j].segment && all[i].offset == all[j].offset) {
                return false;
            }
        }
    }
    return true;
}
static_assert(allDistinct(), "every checked operation needs its own location");
}  // namespace site

// Error numbers of the run, beyond those the operating system hands back.
inline constexpr std::uint8_t kFileNotFound = 2;
inline constexpr std::uint8_t kPathNotFound = 3;
inline constexpr std::uint8_t kTooManyOpenFiles = 4;
inline constexpr std::uint8_t kAccessDenied = 5;
inline constexpr std::uint8_t kRecordCutShort = 100;
inline constexpr std::uint8_t kDiskFull = 101;
inline constexpr std::uint8_t kWriteProtected = 150;
inline constexpr std::uint8_t kDriveNotReady = 152;
inline constexpr std::uint8_t kWriteFault = 160;
inline constexpr std::uint8_t kReadFault = 161;
inline constexpr std::uint8_t kGeneralFailure = 162;

// What kind of operation failed; an I/O error maps to a read or write fault.
enum class Io { open, read, write, other };

// Maps an operating-system error code onto the run's error numbers.
std::uint8_t errorNumber(int osError, Io kind);

// Ends the run: the temporary report is removed, the message goes to standard
// output and the error number becomes the exit status (255 after a break).
[[noreturn]] void fail(std::uint8_t errorNumber, Site where);

// The failure message, "Runtime error NNN at SSSS:OOOO." and CR LF.
inline constexpr std::size_t kFailureMessageSize = sizeof "Runtime error 000 at 0000:0000.\r\n" - 1;
constexpr std::span<const char> formatFailure(std::uint8_t errorNumber, Site where,
                                              std::span<char, kFailureMessageSize> out) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t n = 0;
    const auto put = [&](const char* text) {
        while (*text != '\0') {
            out[n++] = *text++;
        }
    };
    const auto putHex = [&](std::uint16_t word) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            out[n++] = kHex[(word >> shift) & 0xF];
        }
    };
    put("Runtime error ");
    out[n++] = static_cast<char>('0' + errorNumber / 100);
    out[n++] = static_cast<char>('0' + errorNumber / 10 % 10);
    out[n++] = static_cast<char>('0' + errorNumber % 10);
    put(" at ");
    putHex(where.segment);
    out[n++] = ':';
    putHex(where.offset);
    put(".\r\n");
    return out.first(n);
}

// Installs the keyboard-break and termination handlers.
void startConsole();

// Ends a complete run: status 0, or 255 when a keyboard break was noted.
[[noreturn]] void endRun();

#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// An open file handle, closed when it goes out of scope unless closed first.
class File {
  public:
    File() = default;
    explicit File(NativeHandle handle) : handle_(handle) {}
    File(File&& other) noexcept : handle_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    NativeHandle get() const { return handle_; }
    bool isOpen() const;
    NativeHandle release();
    // Closes the handle; a failure ends the run with the given site.
    void close(Site where);

  private:
    NativeHandle handle_ = invalidHandle();
    static NativeHandle invalidHandle();
};

// Opens the report for reading, or creates it when that fails. The handle is
// kept until the report is opened for writing.
File probeReportFile(const char* name);

// The history, opened read-only; it must be a regular file.
class HistoryFile {
  public:
    static HistoryFile open(const char* name);
    // The file's size now, taken afresh each call.
    std::uint64_t size();
    // Fills as much of the buffer as the file still holds; 0 at its end.
    std::size_t read(std::span<std::byte> buffer);
    void close();

  private:
    explicit HistoryFile(File file) : file_(std::move(file)) {}
    File file_;
};

// The new report, written to a temporary file beside the one it replaces and
// renamed over it only by commit(). Until then the old report is untouched; a
// failure or a termination signal removes the temporary file. One per run.
class ReportFile {
  public:
    static ReportFile create(const char* name, File probe);
    ReportFile(ReportFile&& other) noexcept;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ReportFile& operator=(ReportFile&&) = delete;
    ~ReportFile();

    void write(std::span<const char> bytes, Site where);
    // Flushes to stable storage, closes and renames over the report.
    void commit();

  private:
    explicit ReportFile(File file) : file_(std::move(file)) {}
    File file_;
    bool owner_ = true;
};

}  // namespace platform
