// The run's start and its two ends, shared by every system: the process made
// fit to run, the runner taken on, the failure exit with its message, and the
// exit of a complete run. Every checked operation that fails ends the run
// here; what each system provides to do this is the port (port.h).
#pragma once

#include <cstdint>
#include <span>

#include "checks.h"
#include "port.h"
#include "runner.h"

namespace platform {

// Makes the process fit to run, first of all: standard handles a caller
// closed are opened on the null device, so that no file the run opens takes
// their number.
inline void openMissingStandardHandles() {
    port::openMissingStandardHandles();
}
// Then the keyboard-break and termination handlers are installed (a signal
// the caller ignores stays ignored).
inline void installHandlers() {
    port::installHandlers();
}

// Run by root in a directory that belongs to another user, the run takes on
// that user and the user's own groups, so that it can do nothing the board's
// own user could not.
Runner findRunner();

// Ends the run: the temporary report is removed, the message goes to standard
// output and the error number becomes the exit status (255 after a break).
[[noreturn]] void fail(std::uint8_t errorNumber, Check where);

// fail() with the run's number for a system error, in an operation of the
// kind the check is (ioOf).
[[noreturn]] void failWith(port::Error error, Check where);
// The same, for a call of another kind than its check's, whose number must
// be that call's (the probe's open, failing on the way before any creating).
[[noreturn]] void failWith(port::Error error, Io kind, Check where);

// The facts of an open file that must be a regular one, so that the run
// never reads or writes a directory, FIFO or device as if it were the file;
// anything else, or a failure to tell, ends the run at `where`.
// The facts the open already gave are taken as they are.
port::Facts describeRegular(const port::Opened& opened, Check where);

// Closes the file; a failure ends the run at `where`.
void closeOrFail(File& file, Check where);

// Ends a complete run: status 0, or 255 when a keyboard break was noted.
[[noreturn]] void endRun();

// To the console, which may be closed or gone: what it does not take is
// dropped, since there is nowhere left to report to.
void tell(NativeHandle console, std::span<const char> text);

}  // namespace platform
