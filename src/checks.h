// What a failed run reports: the checked operations, the location printed for
// each after " at ", and the run's error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace platform {

// Where a checked operation sits, printed after " at " as SSSS:OOOO.
struct Location {
    std::uint16_t segment;
    std::uint16_t offset;
};

// Every checked operation, one row each: its name, the number printed for
// it, the kind of operation it is (ioOf, below) and what it checks. Sysops
// note these numbers, so they are fixed: a new operation is a new row at the
// end with the next number, and none is ever renumbered or reused. Each number
// names one failure point. Taking on the board's user (identity,
// accountExpired) is a create: it looks up the working directory, where the
// run would make its files.
// clang-format off
#define QXHIST_CHECKS(row) \
    row(probeCreate,    1,  create, "opening, or creating, the report at the start")         \
    row(historyOpen,    2,  other,  "opening the history")                                   \
    row(historyType,    3,  other,  "the history must be a regular file")                    \
    row(probeClose,     4,  write,  "closing the report's first handle")                     \
    row(reportLookup,   5,  other,  "resolving the report's name and directory")             \
    row(reportOpen,     6,  other,  "opening the existing report")                           \
    row(reportType,     7,  other,  "it must be a regular file, writable, not the history")  \
    row(tempCreate,     8,  create, "the temporary file beside the report")                  \
    row(tempOwner,      9,  other,  "giving it the old report's owner, bits, attributes")    \
    row(scanSize,       10, other,  "taking the history's size in the scan")                 \
    row(scanRead,       11, read,   "reading the history")                                   \
    row(recordCutShort, 12, other,  "the history ends in a partial record")                  \
    row(reportWrite,    13, write,  "writing the screen's full blocks")                      \
    row(historyClose,   14, write,  "closing the history")                                   \
    row(streamFlush,    15, write,  "the screen's last block")                               \
    row(tempSync,       16, write,  "flushing the temporary file")                           \
    row(tempName,       17, write,  "naming the finished temporary file")                    \
    row(tempClose,      18, write,  "closing the temporary file")                            \
    row(replace,        19, write,  "the rename over the report")                            \
    row(inPlaceWrite,   20, write,  "writing the screen over the old report")                \
    row(inPlaceTrim,    21, write,  "cutting the report to the screen's length")             \
    row(inPlaceSync,    22, write,  "flushing the report written in place")                  \
    row(inPlaceClose,   23, write,  "closing the report written in place")                   \
    row(directorySync,  24, write,  "after the rename: the new screen is in place")          \
    row(identity,       25, create, "a root run taking on the board's user and groups")      \
    row(noRoute,        26, other,  "neither a rename nor a write in place is allowed")      \
    row(tempSettle,     27, other,  "giving back the set-id bits that writing cleared")      \
    row(replaceBarred,  28, other,  "the rename refused, and no write in place allowed")     \
    row(reportReopen,   29, other,  "the report, opened again to be written in place")       \
    row(historyLinked,  30, other,  "the history may have been put there by another")        \
    row(tempCreateLate, 31, create, "the named temporary file, once the screen is complete") \
    row(tempWrite,      32, write,  "the whole screen, written to that file")                \
    row(reportLinked,   33, other,  "a second name of the report's others could have given") \
    row(accountExpired, 34, create, "a root run: the board's account has expired")           \
    row(historyHidden,  35, other,  "the history is one its possible renamers may not read") \
    row(tempSyncNamed,  36, write,  "the temporary file, flushed again once named")          \
    row(inPlaceUndone,  37, write,  "the cut refused, and the old screen written back")      \
    /* the next row goes above this line, which ends the table */

// clang-format on

enum class Check : std::uint16_t {
#define QXHIST_CHECK_NAMED(name, number, kind, what) name = number,
    QXHIST_CHECKS(QXHIST_CHECK_NAMED)
#undef QXHIST_CHECK_NAMED
};

constexpr Location locationOf(Check check) {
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

// What kind of operation failed, where that changes the error's number: an
// I/O error maps to a read or write fault; a missing name while creating a
// file means a directory on the way is missing. Any other operation, an open
// that creates nothing among them, is `other`.
enum class Io : std::uint8_t { create, read, write, other };

namespace checks {

// The kinds of the rows, in order: the row of check N is at N - 1.
inline constexpr Io kKinds[] = {
#define QXHIST_CHECK_KIND(name, number, kind, what) Io::kind,
    QXHIST_CHECKS(QXHIST_CHECK_KIND)
#undef QXHIST_CHECK_KIND
};

// Whether the rows' numbers run on from 1, so that a check's number finds its
// row.
constexpr bool numberedInOrder() {
    const std::uint16_t numbers[] = {
#define QXHIST_CHECK_NUMBER(name, number, kind, what) number,
        QXHIST_CHECKS(QXHIST_CHECK_NUMBER)
#undef QXHIST_CHECK_NUMBER
    };
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        if (numbers[i] != i + 1) {
            return false;
        }
    }
    return true;
}
static_assert(numberedInOrder(), "QXHIST_CHECKS: the rows' numbers run on from 1, one a row");

}  // namespace checks

// The kind of operation each check is, from its row.
constexpr Io ioOf(Check check) {
    const auto row = static_cast<std::size_t>(check) - 1;
    return row < std::size(checks::kKinds) ? checks::kKinds[row] : Io::other;
}

// The failure message, "Runtime error NNN at SSSS:OOOO." and CR LF.
inline constexpr std::size_t kFailureMessageSize = sizeof "Runtime error 000 at 0000:0000.\r\n" - 1;
constexpr std::span<const char> formatFailure(std::uint8_t errorNumber, Location where,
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

}  // namespace platform
