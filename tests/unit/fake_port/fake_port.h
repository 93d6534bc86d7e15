// A port that stands in for the operating system, as a virtual file system
// stands in for a disk: it holds the report, its temporary file and the
// console in memory, fails the calls a test names, and logs every call the
// shared layer makes, in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "port.h"

namespace fake {

// The fake system's error codes.
inline constexpr platform::port::Error kRefused = 1001;  // each step's table says "refused"
inline constexpr platform::port::Error kBroken = 1002;   // an I/O error
inline constexpr platform::port::Error kGone = 1003;     // no such file
// Not an error: a write that moves nothing, as on a full disk.
inline constexpr platform::port::Error kNothingMoved = 1004;

// Handles the fake hands out.
inline constexpr platform::NativeHandle kProbe = 40;
inline constexpr platform::NativeHandle kReport = 20;
inline constexpr platform::NativeHandle kReopened = 21;
inline constexpr platform::NativeHandle kWriter = 22;
inline constexpr platform::NativeHandle kTemp = 30;

// How the run ended: thrown by exitProcess, so that a test sees the end.
struct Ended {
    std::uint8_t status;
};

struct System {
    // As Linux's, unless a test says otherwise.
    platform::port::Capabilities can{
        .replaceNeedsReportClosed = false,
        .replaceRetryMs = 0,
        .syncsDirectory = true,
        .carriesOver = true,
    };
    bool reportExists = true;
    // The report sits where others could have given it its second name.
    bool reportPlanted = false;
    // No unnamed temporary files: createTemp() before the scan makes nothing,
    // and the policy asks again once the screen is complete.
    bool namedLater = false;
    // The temporary file is unnamed until nameTemp() (Linux's O_TMPFILE), so
    // that it is flushed again once named; Windows names it from the start.
    bool unnamedTemp = true;
    platform::port::Facts reportFacts{.regular = true, .readOnly = false, .links = 1, .id = {7}};
    // The file the report's name leads to when it is opened again.
    platform::FileId reopenedId{7};
    std::string report = "the old screen, longer than any new one";
    std::string temp;
    std::size_t writerRead = 0;  // where a read of the report written in place is
    bool tempNamed = false;
    bool breakNoted = false;
    // Calls to fail, with the error and how many times (-1: every time).
    struct Fault {
        platform::port::Error error;
        int times = -1;
        int after = 0;  // calls that go through first
    };
    std::map<std::string, Fault> faults;
    // The step carryOver() or commit() fails at, when faulted.
    platform::port::Step failingStep = platform::port::Step::carryOwner;

    std::uint64_t clock = 0;
    std::vector<std::string> calls;
    std::string out;
    std::string err;
    bool ended = false;
};

// The one the fake port serves; each test sets it up afresh.
System& system();

}  // namespace fake
