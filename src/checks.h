// What a failed run reports: the checked operations, the location printed for
// each after " at ", and the run's error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Where a checked operation sits, printed after " at " as SSSS:OOOO.
struct Location {
    std::uint16_t segment;
    std::uint16_t offset;
};

// Every checked operation, with the number printed for it. Sysops note these
// numbers, so they are fixed: a new operation takes the next free number, and
// none is ever renumbered or reused. Each number names one failure point.
enum class Check : std::uint16_t {
    probeCreate = 1,      // opening, or creating, the report at the start
    historyOpen = 2,      //
    historyType = 3,      // the history must be a regular file
    probeClose = 4,       //
    reportLookup = 5,     // resolving the report's name and directory
    reportOpen = 6,       // the existing report, opened
    reportType = 7,       // it must be a regular file, writable, not the history
    tempCreate = 8,       // the temporary file beside the report
    tempOwner = 9,        // giving it the old report's owner, bits, attributes
    scanSize = 10,        //
    scanRead = 11,        //
    recordCutShort = 12,  // the history ends in a partial record
    reportWrite = 13,     //
    historyClose = 14,    //
    streamFlush = 15,     // the screen's last block
    tempSync = 16,        //
    tempName = 17,        // naming the finished temporary file
    tempClose = 18,       //
    replace = 19,         // the rename over the report
    inPlaceWrite = 20,    //
    inPlaceTrim = 21,     //
    inPlaceSync = 22,     //
    inPlaceClose = 23,    //
    directorySync = 24,   // after the rename: the new screen is in place
    identity = 25,        // a root run taking on the board's user and groups
    noRoute = 26,         // neither a rename nor a write in place is allowed
    tempSettle = 27,      // giving back the set-id bits that writing cleared
    replaceBarred = 28,   // the rename refused, and no write in place allowed
    reportReopen = 29,    // the report, opened again to be written in place
    historyLinked = 30,   // the history may have been put under its name by another
    tempCreateLate = 31,  // the named temporary file, made once the screen is complete
    tempWrite = 32,       // the whole screen, written to that file
    reportLinked = 33,    // the report has a second name where others could have given it
    accountExpired = 34,  // a root run: the board's account has expired
    historyHidden = 35,   // the history is a file its possible renamers may not read
    inPlaceUndone = 37,   // the cut refused (a view of the report mapped): the old one written back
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

// What kind of operation failed. An I/O error maps to a read or write fault;
// a missing name while creating a file means a directory on the way is
// missing.
enum class Io { open, create, read, write, other };

// The kind of operation each check is.
constexpr Io ioOf(Check check) {
    switch (check) {
        case Check::probeCreate:
        case Check::tempCreate:
        case Check::tempCreateLate:
        // Taking on the board's user looks up the working directory, where
        // the run would make its files.
        case Check::identity:
        case Check::accountExpired:
            return Io::create;
        case Check::historyOpen:
        case Check::reportOpen:
        case Check::reportReopen:
            return Io::open;
        case Check::scanRead:
            return Io::read;
        case Check::probeClose:
        case Check::reportWrite:
        case Check::historyClose:
        case Check::streamFlush:
        case Check::tempSync:
        case Check::tempName:
        case Check::tempClose:
        case Check::replace:
        case Check::inPlaceWrite:
        case Check::inPlaceTrim:
        case Check::inPlaceSync:
        case Check::inPlaceClose:
        case Check::directorySync:
        case Check::tempWrite:
        case Check::inPlaceUndone:
            return Io::write;
        case Check::historyType:
        case Check::reportLookup:
        case Check::reportType:
        case Check::tempOwner:
        case Check::scanSize:
        case Check::recordCutShort:
        case Check::noRoute:
        case Check::tempSettle:
        case Check::replaceBarred:
        case Check::historyLinked:
        case Check::reportLinked:
        case Check::historyHidden:
            return Io::other;
    }
    return Io::other;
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
