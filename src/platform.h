// The one layer that talks to the operating system: files, the failure exit,
// the keyboard break and the process exit. Every operation here is checked: a
// failure does not return, it ends the run through fail().
//
// platform.cpp holds what every system shares: the failure exit, the read and
// write loops and the policy for replacing the report. platform_posix.cpp and
// platform_windows.cpp provide the primitives in `native` below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace platform {

// Where a checked operation sits, printed after " at " as SSSS:OOOO.
struct Site {
    std::uint16_t segment;
    std::uint16_t offset;
};

// Every checked operation, in the order a run reaches them. The location
// printed for one is its place in this list, so no two can share one.
enum class Check : std::uint16_t {
    probeCreate = 1,  // creating the missing report
    historyOpen,
    historyType,  // the history must be a regular file
    probeClose,
    reportLookup,  // resolving the report's name and directory
    reportOpen,    // the existing report, opened for writing
    reportType,    // it must be a regular file, writable, not the history
    tempCreate,
    tempOwner,  // giving the new file the old one's owner, bits, attributes
    scanSize,
    scanRead,
    recordCutShort,
    reportWrite,
    historyClose,
    streamFlush,
    tempSync,
    tempName,  // naming the finished temporary file
    tempClose,
    replace,  // the rename over the report
    inPlaceWrite,
    inPlaceTrim,
    inPlaceSync,
    inPlaceClose,
    directorySync,
    identity,  // taking on the board's user and group
};

constexpr Site locationOf(Check check) {
    return {0x0000, static_cast<std::uint16_t>(check)};
}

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

// What kind of operation failed. An I/O error maps to a read or write fault;
// a missing name while creating a file means a directory on the way is
// missing.
enum class Io { open, create, read, write, other };

// Maps an operating-system error code onto the run's error numbers.
std::uint8_t errorNumber(int osError, Io kind);

// Ends the run: the temporary report is removed, the message goes to standard
// output and the error number becomes the exit status (255 after a break).
[[noreturn]] void fail(std::uint8_t errorNumber, Check where);
// The same with the operating system's last error.
[[noreturn]] void failWithLastError(Io kind, Check where);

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

// Makes the process fit to run: standard handles that are missing are opened
// on the null device, and the keyboard-break and termination handlers are
// installed (a signal the caller ignores stays ignored).
void startConsole();

// Run by root in a directory that belongs to another user, the run takes on
// that user and the directory's group, so that it can do nothing the board's
// own user could not. Left as root, it follows no link that root does not own.
void actAsBoard();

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
    // Closes the handle; a failure ends the run at the given check.
    void close(Check where);

  private:
    NativeHandle handle_ = invalidHandle();
    static NativeHandle invalidHandle();
};

// Which file a handle reaches, whatever names lead to it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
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
    FileId id() const { return id_; }

  private:
    HistoryFile(File file, FileId id) : file_(std::move(file)), id_(id) {}
    File file_;
    FileId id_;
};

// The largest screen the report can hold, with room to spare.
inline constexpr std::size_t kScreenCapacity = 1024;

// The new report. Normally it is written to a temporary file in the report's
// directory that takes on the old report's owner, group, bits and extended
// attributes, and replace() renames it over the report. Where that would lose
// something the old report had (another hard link, its owner, an attribute)
// or cannot be done (no temporary file in that directory, a rename refused),
// replace() writes the screen over the old report instead. Until replace()
// the old report is untouched. One per run.
class ReportFile {
  public:
    // Closes the probe's handle and chooses the route.
    static ReportFile prepare(const char* name, File probe, FileId history);
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    void write(std::span<const char> bytes, Check where);
    // Puts the finished screen in place, durably.
    void replace();

  private:
    ReportFile(File existing, File temp) : existing_(std::move(existing)), temp_(std::move(temp)) {}
    void writeInPlace();

    File existing_;  // the old report, open for writing
    File temp_;      // the temporary file; not open when writing in place
};

// What each operating system provides to the shared layer. Failures come back
// as false or an invalid handle, with the error in lastError().
namespace native {

struct Facts {
    bool regular = false;
    bool readOnly = false;  // no write permission for anyone
    std::uint32_t links = 1;
    std::uint64_t size = 0;
    FileId id;
};

// What became of an attempt the policy may answer by writing in place.
enum class Outcome { done, refused, failed };

int lastError();
bool facts(NativeHandle handle, Facts& out);
// Bytes moved, 0 at the end of the file, negative on failure.
long readSome(NativeHandle handle, std::byte* data, std::size_t size);
long writeSome(NativeHandle handle, const char* data, std::size_t size);
long writeSomeAt(NativeHandle handle, const char* data, std::size_t size, std::uint64_t offset);
bool truncate(NativeHandle handle, std::uint64_t size);
bool sync(NativeHandle handle);
bool closeHandle(NativeHandle handle);
NativeHandle invalidHandle();

// Opens a file for reading; creates one, keeping what an existing one
// holds. A root that kept its rights fails at `where` on a link it does not
// own.
NativeHandle openRead(const char* name, Check where);
NativeHandle createKeeping(const char* name, Check where);

// Console and process.
NativeHandle standardOutput();
NativeHandle standardError();
void discardTypeAhead();
// From here to the process's end no termination signal or console event runs
// a handler; returns whether a keyboard break was noted.
bool holdTermination();
[[noreturn]] void exitProcess(std::uint8_t status);
// Removes a temporary file that has a name, if there is one.
void discardTemp();

// The report's directory and name, resolved through symbolic links.
void locateReport(const char* name);
// The existing report, opened for writing; invalid when there is none.
NativeHandle openExisting();
// Whether writing in place is allowed (not for a root that kept its rights).
bool mayWriteInPlace();
// Makes `existing` a handle that may write, just before writing in place; it
// may become another handle to the same file. Refused while others hold the
// report in a way that forbids writing.
Outcome openForWriting(NativeHandle& existing);
// A new temporary file beside the report; refused when the directory cannot
// take one.
Outcome createTemp(NativeHandle& out);
// Gives the temporary file what the old report had; refused when something
// cannot be kept.
Outcome carryOver(NativeHandle existing, NativeHandle temp);
// Gives the written temporary file back what writing it took away (set-id
// bits), before it is flushed.
bool settle(NativeHandle temp);
// Gives the finished temporary file a name, ready for replaceReport().
Outcome nameTemp(NativeHandle temp);
// Renames the named temporary file over the report; refused when the
// system will not, which leaves the report as it was and the temporary file
// gone. Where a rename cannot replace a file that is open (Windows, this
// run's own handle included) it closes `existing` first and, when refused,
// hands back a new handle to the same file, or an invalid one.
Outcome replaceReport(NativeHandle& existing);
// Makes the directory's new entry durable (where the system can).
bool syncDirectory();

}  // namespace native

}  // namespace platform
