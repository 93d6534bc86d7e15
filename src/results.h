// What the port's calls hand back, in as few shapes as the calls need:
//
//   Error      a call that only succeeds or fails (truncate, sync, close,
//              locate, replace...)
//   Got<T>     a call that also hands back a value (describe, size, the reads
//              and writes)
//   Vetted<T>  a call that also judges what it found by the system's own
//              rules, which may deny the run what no failed call did (the
//              opens, findRunner), and may hand on what it saw; port.h's
//              Opened is Vetted<File> with the file's facts
//   Status     a call made of several steps: which one failed
//   Naming     nameTemp(), which also says whether to flush again
//
// A refusal (refusals.h) is no shape of its own: it is how the shared layer
// reads a step's Error, by the port's table, as "not this way here".
#pragma once

#include <cstdint>

#include "checks.h"

namespace platform::port {

// The system's own error code (errno, GetLastError(), a DOS error number);
// 0 is none.
using Error = int;

// The steps of replacing the report, for two uses: a route refusal row
// (refusals.h) names the step whose failure may mean "not this way here"
// (createTemp, carryOwner, listAttributes, carryAttribute, carryBits, nameTemp,
// replace, openForWriting); a Status names the step of a call made of several
// that failed, which for inspect, settle and sync only says where the run
// failed.
enum class Step : std::uint8_t {
    createTemp,      // no temporary file may be made in the directory
    inspect,         // reading what the old report and the new file have
    carryOwner,      // the old report's owner or group cannot be given
    listAttributes,  // the old report's extended attributes cannot be read
    carryAttribute,  // one of them cannot be given to the new file
    carryBits,       // the old report's mode bits
    settle,          // giving back what writing took away
    sync,            // flushing the finished temporary file
    nameTemp,        // giving the finished temporary file a name
    replace,         // the rename over the report
    openForWriting,  // the report, for writing in place
};

// The value, meaningful where error is 0.
template <class T>
struct Got {
    T value{};
    Error error = 0;
};

// What the system's own rules deny the run beyond any failed call (on Linux,
// its trust in names, path_walk.cpp, and in the board's account, runner.cpp):
// the check the run fails at and the run's error number, which the shared
// layer hands to fail() as they are. Each call that may deny says which
// checks its denial may name.
struct Denial {
    Check check = Check::probeCreate;  // unset while number is 0
    std::uint8_t number = 0;           // 0: nothing denied
    explicit operator bool() const { return number != 0; }
};

// Nothing seen: what a Vetted<T> carries where its call looks at nothing
// that the caller would otherwise ask again.
struct NothingSeen {
    constexpr explicit operator bool() const { return false; }
};

// Got<T> with the system's verdict on what it found. A denial may come with
// a value (a history opened, to be checked first, then refused) or with an
// error (an account whose expiry could not be read); the caller says, for
// each call, which it fails on first. `seen` is what the call saw on the
// way (port.h's Opened: the file's facts), nothing and no room where the
// call sees nothing of use.
template <class T, class Seen = NothingSeen>
struct Vetted {
    T value{};
    Error error = 0;
    Denial denied{};
    [[no_unique_address]] Seen seen{};
};

// A failure of a call made of several steps: the step and its error.
struct Status {
    Error error = 0;
    Step step = Step::createTemp;
};

// nameTemp()'s: the error, and whether the file was flushed before it had a
// name and must be flushed again under it (port.h says why).
struct Naming {
    Error error = 0;
    bool flushAgain = false;
};

}  // namespace platform::port
