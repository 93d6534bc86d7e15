// What the run sees of the operating system: the failure exit, the console,
// the history and the report. Every operation here is checked: a failure does
// not return, it ends the run through fail(). What each system provides to
// build these is the port (port.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "checks.h"
#include "file.h"
#include "location.h"
#include "runner.h"

namespace platform {

// Ends the run: the temporary report is removed, the message goes to standard
// output and the error number becomes the exit status (255 after a break).
[[noreturn]] void fail(std::uint8_t errorNumber, Check where);

// Makes the process fit to run: standard handles that are missing are opened
// on the null device, and the keyboard-break and termination handlers are
// installed (a signal the caller ignores stays ignored).
void startConsole();

// Run by root in a directory that belongs to another user, the run takes on
// that user and the user's own groups, so that it can do nothing the board's
// own user could not.
Runner actAsBoard();

// Ends a complete run: status 0, or 255 when a keyboard break was noted.
[[noreturn]] void endRun();

// Opens the report for reading, or creates it when that fails. The handle is
// kept until the report is opened for writing.
File probeReportFile(const Runner& runner, const char* name);

// The history, opened read-only; it must be a regular file.
class HistoryFile {
  public:
    static HistoryFile open(const Runner& runner, const char* name);
    // The file's size now, taken afresh each call.
    std::uint64_t size();
    // Fills as much of the buffer as the file still holds; 0 at its end.
    std::size_t read(std::span<std::byte> buffer);
    // Where the data at or after `position` begins, the file's offset moved
    // there: what lies between is a hole, zeros that need not be read. Where
    // only a hole is left, the file's end; where the system cannot tell,
    // `position`. Asks the system only once the data it last found is read.
    std::uint64_t dataFrom(std::uint64_t position);
    void close();
    FileId id() const { return id_; }

  private:
    HistoryFile(File file, FileId id) : file_(std::move(file)), id_(id) {}
    File file_;
    FileId id_;
    std::uint64_t dataEnd_ = 0;  // where the data found last ends
};

// The largest screen the report can hold, with room to spare.
inline constexpr std::size_t kScreenCapacity = 1024;

// The new report. The screen is gathered here whole; replace() then either
// renames a temporary file over the old report (one that takes on the old
// report's owner, group, bits and attributes) or, where that would lose
// something the old report had or cannot be done, writes the screen over the
// old report. Until replace() the old report is untouched. One per run.
class ReportFile {
  public:
    // Closes the probe's handle and chooses the route.
    ReportFile(const Runner& runner, const char* name, File probe, FileId history);
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    void write(std::span<const char> bytes, Check where);
    // Puts the finished screen in place, durably.
    void replace();

  private:
    void chooseRoute(FileId history);
    bool makeTemp(Check where);
    void renameIntoPlace();
    port::Error replaceRetrying();
    void writeInPlace();
    bool mayWriteInPlace() const { return existing_.isOpen() && !runner_.keepsRootRights; }

    Runner runner_;
    const char* name_;
    port::Location location_;
    File existing_;                 // the old report; not open when there was none
    bool existingPlanted_ = false;  // its second name may have been given by others
    FileId existingId_;
    File temp_;               // the temporary file; not open when writing in place
    bool tempLater_ = false;  // the temporary file is made once the screen is complete
    std::array<char, kScreenCapacity> screen_{};
    std::size_t screenSize_ = 0;
};

}  // namespace platform
