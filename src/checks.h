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
// names one failure point. Taking on the board's user (runner,
// accountExpired) is a create: it looks up the working directory, where the
// run would make its files.
// clang-format off
#define QXHIST_CHECKS(row) \
    row(probeCreate,    1,  create, "opening the screen, or creating it empty, at the start")            \
    row(historyOpen,    2,  other,  "opening HISTORY.DAT")                                               \
    row(historyType,    3,  other,  "checking that HISTORY.DAT is a regular file")                       \
    row(probeClose,     4,  write,  "closing the screen's first handle")                                 \
    row(reportLookup,   5,  other,  "finding the screen's file and its directory")                       \
    row(reportOpen,     6,  other,  "opening the old screen")                                            \
    row(reportType,     7,  other,  "checking that the old screen is a writable regular file")           \
    row(tempCreate,     8,  create, "creating the new screen's temporary file")                          \
    row(tempOwner,      9,  other,  "giving the temporary file the old screen's owner and modes")        \
    row(scanSize,       10, other,  "taking the size of HISTORY.DAT")                                    \
    row(scanRead,       11, read,   "reading HISTORY.DAT")                                               \
    row(recordCutShort, 12, other,  "HISTORY.DAT ends in a partial record")                              \
    row(reportWrite,    13, write,  "writing the new screen")                                            \
    row(historyClose,   14, write,  "closing HISTORY.DAT")                                               \
    row(streamFlush,    15, write,  "writing the new screen's last block")                               \
    row(tempSync,       16, write,  "flushing the new screen to disk")                                   \
    row(tempName,       17, write,  "naming the finished temporary file")                                \
    row(tempClose,      18, write,  "closing the temporary file")                                        \
    row(replace,        19, write,  "renaming the new screen over the old")                              \
    row(inPlaceWrite,   20, write,  "writing the new screen over the old one")                           \
    row(inPlaceTrim,    21, write,  "cutting the screen to the new one's length")                        \
    row(inPlaceSync,    22, write,  "flushing the screen written over the old one")                      \
    row(inPlaceClose,   23, write,  "closing the screen written over the old one")                       \
    row(directorySync,  24, write,  "flushing the directory after the rename")                           \
    row(runner,         25, create, "a root run taking on the board's user and groups")                  \
    row(noRoute,        26, other,  "no way is allowed to put the new screen there")                     \
    row(tempSettle,     27, other,  "giving back the set-id bits that writing cleared")                  \
    row(replaceBarred,  28, other,  "the rename refused, and no writing over the old screen allowed")    \
    row(reportReopen,   29, other,  "opening the old screen to write over it")                           \
    row(historyLinked,  30, other,  "HISTORY.DAT may have been put under its name by another user")      \
    row(tempCreateLate, 31, create, "creating the temporary file once the screen is complete")           \
    row(tempWrite,      32, write,  "writing the whole new screen to the temporary file")                \
    row(reportLinked,   33, other,  "the screen has a second name another user could have given it")     \
    row(accountExpired, 34, create, "a root run: the board's account has expired")                       \
    row(historyHidden,  35, other,  "HISTORY.DAT is a file that others who may write here may not read") \
    row(tempSyncNamed,  36, write,  "flushing the new screen again once it has its hidden name")         \
    row(inPlaceUndone,  37, write,  "Windows: the cut refused, and the old screen written back")         \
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
