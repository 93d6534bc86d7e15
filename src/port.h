// The port: everything a system provides to the shared layer, and nothing
// more. Each system's folder implements every call below; the shared layer
// (failure.cpp, files.cpp, replacement.cpp) is the only caller, and it alone
// decides what a failure means and ends the run. No call here ends the run
// except exitProcess.
//
// Errors. A call that can fail returns the system's own error code (errno,
// GetLastError(), a DOS error number) beside its result, 0 for success: the
// code of the system call that failed, unchanged, unless its comment below
// names another. A port hands back codes of its own choosing only where no
// system call failed: a name too long for its buffer (ENAMETOOLONG,
// ERROR_PATH_NOT_FOUND), a link the run may not follow (EACCES), too many
// links (ELOOP), an owner without an account (EACCES). Each port turns its
// codes into the run's error numbers with errorNumber(), and says with its
// refusal table which failures mean "take the other route".
//
// State. What one run's steps share travels in objects: the Runner from
// takeOnBoard(), and the report's Location from locate(), which each later
// step of the replacement takes. Only what a signal or console handler, or
// fail() from anywhere, must reach is file-scope, declared in one place in
// each port (its handler_state.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "checks.h"
#include "file.h"
#include "location.h"  // the system's port::Location
#include "runner.h"
#include "system.h"  // NativeHandle, FileId, kScanBlock

namespace platform::port {

template <class T>
struct Got {
    T value{};
    Error error = 0;
};

struct Opened {
    File file;  // not open on failure, or when there was nothing to open
    Error error = 0;
    // The failure came on the way to the file (a link the run may not follow,
    // a walk that failed), not from the file itself.
    bool onTheWay = false;
    // The file has a second name where others could have put one: a file
    // of theirs, or one they may not read, under the run's name.
    bool planted = false;
    // Those who could have put the file under its name may not read it, so
    // that showing it would publish it.
    bool hidden = false;
};

// --- What the system can do ---------------------------------------------------

struct Capabilities {
    // A rename replaces an existing file in one step. Without it the screen
    // is always written over the old report.
    bool atomicReplace = false;
    // A file someone holds open, this run included, cannot be renamed over:
    // the report is closed before the rename, and opened again (and checked
    // to be the same file) when it must be written in place after all.
    bool replaceNeedsReportClosed = false;
    // How long a rename held up by others (a node showing the screen) is
    // tried again before the screen is written in place; 0 for no retry.
    std::uint32_t replaceRetryMs = 0;
    // A new directory entry needs the directory flushed to last.
    bool syncsDirectory = false;
    // What a new file must be given to stand for the old report: an owner
    // and a group, extended attributes (ACLs among them), the system's file
    // attributes (hidden, archive). With none, carryOver() is not called.
    bool owners = false;
    bool extendedAttributes = false;
    bool fileAttributes = false;
    // How FileId tells files apart: by device and index, where one file can
    // have several names (hard links), or by its canonical name, where it
    // cannot.
    enum class Identity : std::uint8_t { deviceAndIndex, canonicalName } identity{};
};
const Capabilities& capabilities();

// --- Errors ----------------------------------------------------------------

// The run's error number for a system error in an operation of that kind.
std::uint8_t errorNumber(Error error, Io kind);

// The steps of the replacement whose failure may mean "not this way here".
enum class Step : std::uint8_t {
    createTemp,      // no temporary file may be made in the directory
    inspect,         // reading what the old report and the new file have
    keepOwner,       // the old report's owner or group cannot be given
    listAttributes,  // the old report's extended attributes cannot be read
    keepAttribute,   // one of them cannot be given to the new file
    keepBits,        // the old report's mode bits
    settle,          // giving back what writing took away
    sync,            // flushing the finished temporary file
    nameTemp,        // giving the finished temporary file a name
    replace,         // the rename over the report
    openForWriting,  // the report, for writing in place
};

// One row of a port's refusal table, at most one per step: a failure of
// `step` with one of `errors` (or, with `allBut`, with any error but those)
// means the route is refused rather than failed. A failure no row matches is
// a failure.
struct Refusal {
    Step step;
    std::array<Error, 4> errors;  // 0 ends the list early
    bool allBut = false;
};
std::span<const Refusal> refusals();

// A failure of a call made of several steps: the step and its error.
struct Status {
    Error error = 0;
    Step step = Step::createTemp;
};

// --- Console and process ------------------------------------------------------

// Standard handles that are missing are opened on the null device; the
// keyboard-break and termination handlers are installed (what the caller
// ignores stays ignored).
void startConsole();
// Who the run acts as: run by root in a directory of another user's, it
// takes on that user and the user's own groups. Fails with the error of the
// step that failed (an owner with no account: the code for access denied).
struct Boarding {
    Runner value{};
    Error error = 0;
    // The failure is the owner's account itself: expired (access denied), or
    // its expiry date could not be read.
    bool accountRefused = false;
};
Boarding takeOnBoard();
// Not owned: the run never closes them.
NativeHandle standardOutput();
NativeHandle standardError();
void discardTypeAhead();
// From here to the process's end no termination signal or console event
// runs a handler; returns whether a keyboard break was noted.
bool holdTermination();
// Removes the temporary file if it has a name, at any moment.
void discardTemp();
[[noreturn]] void exitProcess(std::uint8_t status);
// A clock and a pause, for retrying a rename others hold up.
std::uint64_t milliseconds();
void pause(std::uint32_t ms);

// --- Files -------------------------------------------------------------------

struct Facts {
    bool regular = false;   // not a directory, device or pipe
    bool readOnly = false;  // nobody may write it
    std::uint32_t links = 1;
    FileId id;
};
// Of an open file; `name` is how the run opened it, for systems that know a
// file's attributes or identity by name only.
Got<Facts> describe(NativeHandle file, const char* name);
Got<std::uint64_t> size(NativeHandle file);
// Bytes moved, 0 at the end of the file (or a full disk, writing).
Got<std::size_t> readSome(NativeHandle file, std::span<std::byte> into);
// A run of data: from `start` up to `end`, where a hole or the file's end
// comes.
struct DataRun {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};
// Moves the file's offset to where the data at or after `from` begins, and
// says where it ends. Where only a hole is left: the file's end (never before
// `from`), with nothing after it. Where the system cannot tell holes from
// data: {from, UINT64_MAX}, with no system call.
Got<DataRun> nextData(NativeHandle file, std::uint64_t from);
Got<std::size_t> writeSome(NativeHandle file, std::span<const char> bytes);
Got<std::size_t> writeSomeAt(NativeHandle file, std::span<const char> bytes, std::uint64_t at);
Error truncate(NativeHandle file, std::uint64_t size);
Error sync(NativeHandle file);
// Releases the handle whatever the outcome; the error says whether what was
// written is safe.
Error close(NativeHandle file);

// Opens a file to read; a missing file is an error. Every name on the way is
// believed by its place: in a directory only the runner and root may write,
// all; in one others may write that is sticky, a symbolic link of the
// runner's, the directory owner's or root's; in one others may write that is
// not sticky, no link at all (root's alone, with one name, for a root that
// kept its rights). A link refused fails with an access-denied error, on the
// way. Anything but a regular file comes back unopened, for its type to be
// refused.
Opened openRead(const Runner& runner, const char* name);
// Opens a file to write, creating it when missing; never empties it.
Opened createKeeping(const Runner& runner, const char* name);

// --- Replacing the report ---------------------------------------------------------
// In the order the shared layer calls them. Each takes the Location that
// locate() filled.

// Resolves the report's name (a link is followed to the file it names, by
// the rule of openRead) and the directory that holds it.
Error locate(const Runner& runner, const char* name, Location& report);
// The existing report, opened with what describe() and carryOver() need;
// nothing open and no error when there is none.
Opened openExisting(const Location& report);
// A new, empty temporary file in the report's directory, that no reader can
// find by the report's name. Refusal: Step::createTemp. Where the only kind
// the system can make has a name, it may open nothing and return no error
// (where its system.h sets kTempMayBeDeferred): the shared layer then calls
// it again once the screen is complete, with termination held, so that the
// named file lives for a moment only.
Opened createTemp(Location& report);
// Gives the temporary file what the old report had: owner and group, extended
// attributes, mode bits, or the system's file attributes. On failure, the
// step that failed. Refusals: keepOwner, listAttributes, keepAttribute.
Status carryOver(NativeHandle existing, NativeHandle temp, Location& report);
// Makes the written temporary file complete and durable: gives back what
// writing took away (settle), then flushes it (sync).
Status commit(NativeHandle temp, Location& report);
// Gives the finished temporary file the name replace() moves. Termination is
// held. Refusal: Step::nameTemp, which leaves no name behind.
Error nameTemp(NativeHandle temp, Location& report);
// One attempt to rename the named temporary file over the report. On a
// refusal the temporary file stays, to try again or discard.
// Refusal: Step::replace.
Error replace(Location& report);
// Makes the report's new entry durable (capabilities().syncsDirectory).
Error syncDirectory(Location& report);
// The report again, by its name, with the access openExisting() gave it
// (capabilities().replaceNeedsReportClosed).
Opened reopenExisting(const Location& report);
// Makes `report` a handle that may write, just before writing in place; it
// may put another handle to the same file in its place. Refusal:
// Step::openForWriting (others hold the report so that nobody may write).
Error openForWriting(File& report);

}  // namespace platform::port
