// The port: everything a system provides to the shared layer, and nothing
// more. Each system's folder (src/linux, src/windows, src/dos) implements it;
// the shared layer (run.cpp, history_file.cpp, report_file.cpp,
// rename_route.cpp) is the only caller, and it alone decides what a failure
// means and ends the run (fail(), run.h), a denial included: no call here
// ends the run except exitProcess.
//
// What a system's folder provides:
// - system.h (picked by src/system.h), in namespace platform: NativeHandle,
//   an open file's handle, and kInvalidHandle, none; File, the handle owned
//   (owned_handle.h), with port::close declared beside it; FileId, what
//   tells two files apart (== on two ids); kSystem, what the system can do
//   (system_traits.h says each field; src/system.h names them kScanBlock,
//   kFindsHoles, kRenameRoute, kTempMayBeDeferred and kCutMayBeRefused).
// - target.h (picked by src/target.h): port::Target, what the steps of
//   replacing the report share, filled by locate().
// - every function below, those of the rename route only where kRenameRoute.
// The checks after the includes hold each system to it.
//
// Errors. A call that can fail returns the system's own error code (errno,
// GetLastError(), a DOS error number) beside its result, in one of the
// shapes of results.h, 0 for success: the code of the system call that
// failed, unchanged, unless its comment below names another. A port hands
// back codes of its own choosing only where no system call failed: a name
// too long for its buffer (ENAMETOOLONG, ERROR_PATH_NOT_FOUND), a link the
// run may not follow (EACCES), too many links (ELOOP), an owner without an
// account (EACCES). Each port turns its codes into the run's error numbers
// with errorNumber(), and says with its refusal table which failures mean
// "take the other route".
//
// State. What one run's steps share travels in objects: the Runner from
// findRunner(), and the report's Target from locate(), which each later
// step of the replacement takes. Only what a signal or console handler, or
// fail() from anywhere, must reach is file-scope, declared in one place in
// each port (its handler_state.h).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "capabilities.h"
#include "checks.h"
#include "refusals.h"
#include "results.h"
#include "runner.h"
#include "system.h"  // the system's types
#include "target.h"  // the system's port::Target

namespace platform {

static_assert(std::is_trivially_copyable_v<NativeHandle> && std::equality_comparable<NativeHandle>,
              "system.h: NativeHandle, a handle passed by value and compared");
static_assert(std::is_same_v<decltype(kInvalidHandle), const NativeHandle>,
              "system.h: kInvalidHandle, the NativeHandle of no file");
static_assert(std::is_same_v<File, OwnedHandle<NativeHandle, kInvalidHandle, port::close>>,
              "system.h: File, a NativeHandle owned and closed by port::close");
static_assert(std::is_default_constructible_v<FileId> && std::equality_comparable<FileId>,
              "system.h: FileId, made empty and compared");
static_assert(std::is_same_v<decltype(kSystem), const SystemTraits>,
              "system.h: kSystem, what the system can do (system_traits.h)");
static_assert(kScanBlock > 0,
              "system.h: kSystem.scanBlock, the bytes one read of the history asks for");
static_assert(kRenameRoute || !kTempMayBeDeferred,
              "system.h: kSystem.tempMayBeDeferred, only with the rename route");
static_assert(std::is_default_constructible_v<port::Target>,
              "target.h: port::Target, made empty and filled by locate()");

// The largest screen, with room to spare: no write to the report is longer.
inline constexpr std::size_t kScreenCapacity = 1024;

}  // namespace platform

namespace platform::port {

// What describe() tells of a file.
struct Facts {
    bool regular = false;   // not a directory, device or pipe
    bool readOnly = false;  // nobody may write it
    std::uint32_t links = 1;
    FileId id;
    // Where the same call tells them: the size (sized), so that the scan's
    // first size test needs no call; owner, group and mode bits, for carryOver().
    std::uint64_t size = 0;
    bool sized = false;
    std::uint32_t owner = 0, group = 0, mode = 0;
};

// What an open saw of the file, where the system looks as it opens
// (kOpensDescribed); elsewhere nothing, at no cost.
struct NotDescribed : NothingSeen {
    Facts operator*() const { return {}; }
};
using SeenFacts = std::conditional_t<kOpensDescribed, std::optional<Facts>, NotDescribed>;

// An open's result: the file, not open on failure or when there was nothing
// to open; the error; what the system denies of it; and what the system saw
// of the file as it opened it, where it looked, so that the caller need not
// describe() it again.
using Opened = Vetted<File, SeenFacts>;

// --- What the system can do ---------------------------------------------------

const Capabilities& capabilities();  // its answers: capabilities.h

// --- Errors ----------------------------------------------------------------

// The run's error number for a system error in an operation of that kind.
std::uint8_t errorNumber(Error error, Io kind);

// The failures that refuse a route rather than fail the run (refusals.h).
std::span<const Refusal> refusals();

// --- Console and process ------------------------------------------------------

// First of all, standard handles a caller closed are opened on the null
// device, so that no file the run opens takes their number; then the
// keyboard-break and termination handlers are installed (what the caller
// ignores stays ignored).
void openMissingStandardHandles();
void installHandlers();
// Who the run acts as: run by root in a directory of another user's, it
// takes on that user and the user's own groups. Fails with the error of the
// step that failed (an owner with no account: the code for access denied).
// Denial: accountExpired, where the owner's account has expired or its
// expiry date could not be read, beside that error.
Vetted<Runner> findRunner();
NativeHandle standardOutput();  // neither is owned: the run never closes them
NativeHandle standardError();
void discardTypeAhead();
// From here to the process's end no termination signal or console event
// runs a handler; breakNoted(), asked after, says whether a break was noted.
void holdTermination();
bool breakNoted();
// Removes the temporary file if it has a name, at any moment.
void discardTemp();
[[noreturn]] void exitProcess(std::uint8_t status);
// A clock and a pause, for retrying a rename others hold up.
std::uint64_t milliseconds();
void pause(std::uint32_t ms);

// --- Files -------------------------------------------------------------------

// By handle, so that each call is about the file the run opened and checked: a
// system that knows a file's attributes or identity by name only keeps the
// name the run opened it by in its NativeHandle.
Got<Facts> describe(NativeHandle file);
Got<std::uint64_t> size(NativeHandle file);
// Bytes moved, 0 at the end of the file (or a full disk, writing).
Got<std::size_t> readSome(NativeHandle file, std::span<std::byte> into);
// A run of data: from `start` up to `end`, where a hole or the file's end comes.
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
// close(NativeHandle) is declared with the owned handle, in system.h.

// Opens a file to read; a missing file is an error. Every name on the way is
// believed by its place: in a directory only the runner and root may write,
// all; in one others may write that is sticky, a symbolic link of the
// runner's, the directory owner's or root's; in one others may write that is
// not sticky, no link at all (root's alone, with one name, for a root that
// kept its rights). A link refused fails with an access-denied error, on the
// way. Anything but a regular file comes back unopened, for its type to be
// refused. What the file is read for names the checks a denial may name:
// the history's, historyLinked and historyHidden, which its caller fails on
// once the file is opened and checked; the probe's, probeCreate, for a
// failure on the way, numbered as an open's, before anything is created.
enum class Reading : std::uint8_t { history, probe };
Opened openRead(const Runner& runner, const char* name, Reading what);
// Opens a file to write, creating it when missing; never empties it.
Opened createKeeping(const Runner& runner, const char* name);

// --- Replacing the report ---------------------------------------------------------
// In the order the shared layer calls them. Each takes the Target that
// locate() filled.

// Resolves the report's name (a link is followed to the file it names, by
// the rule of openRead) and the directory that holds it.
Error locate(const Runner& runner, const char* name, Target& report);
// The existing report, opened with what describe() and carryOver() need;
// nothing open and no error when there is none; it is handed over, once.
// Denial: reportLinked, which its caller fails on once the report is checked.
Opened openExisting(Target& report);
// When the temporary file is asked for: before the scan, or again once the
// screen is complete, with termination held, after the first answer was
// "later".
enum class TempWhen : std::uint8_t { beforeScan, screenComplete };
// A new, empty temporary file in the report's directory, that no reader can
// find by the report's name. Refusal: Step::createTemp. Where the only kind
// the system can make has a name, it may answer "later" before the scan:
// open nothing and return no error (where its system.h sets
// kTempMayBeDeferred), so that the named file lives for a moment only.
Opened createTemp(Target& report, TempWhen when);
// Gives the temporary file what the old report had (owner and group, extended
// attributes, mode bits, or the system's file attributes); `was`, describe()'s
// answer at the check before the scan, or null after it (looked at again). On
// failure, the step that failed. Refusals: carryOwner, listAttributes, carryAttribute.
Status carryOver(NativeHandle existing, const Facts* was, NativeHandle temp, Target& report);
// Makes the written temporary file complete and durable: gives back what
// writing took away (settle), then flushes it (sync).
Status commit(NativeHandle temp, Target& report);
// Gives the finished temporary file the name replace() moves. Termination is
// held. Refusal: Step::nameTemp, which leaves no name behind. A file flushed
// while it had no name is flushed again by the caller once named: some file
// systems (Btrfs in Linux 6.1) log nothing of a file without a name, so that
// the rename would otherwise land with the size they last committed, 0.
Naming nameTemp(NativeHandle temp, Target& report);
// One attempt to rename the named temporary file over the report. On a
// refusal the temporary file stays, to try again or discard.
// Refusal: Step::replace.
Error replace(Target& report);
// Makes the report's new entry durable (capabilities().syncsDirectory).
Error syncDirectory(Target& report);
// The report again, by its name, with the access openExisting() gave it
// (capabilities().replaceNeedsReportClosed).
Opened reopenExisting(const Target& report);
// Makes `report` a handle that may write, just before writing in place; it
// may put another handle to the same file in its place. Refusal:
// Step::openForWriting (others hold the report so that nobody may write).
Error openForWriting(File& report);

}  // namespace platform::port
