// One day of the board's statistics, as stored in HISTORY.DAT, and the scan
// that finds the last day in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "system.h"  // kScanBlock: how much of the history one read asks for

namespace platform {
class HistoryFile;
}

// A daily count, unsigned, stored little-endian.
using Count = std::uint16_t;

inline constexpr std::size_t kRecordSize = 25;
inline constexpr std::size_t kDateCapacity = 8;

struct HistoryRecord {
    std::uint8_t dateLength = 0;
    std::array<char, kDateCapacity> date{};
    Count calls = 0;
    Count newusers = 0;
    Count posts = 0;
    Count email = 0;
    Count uploads = 0;
    Count downloads = 0;
    Count uploadKb = 0;
    Count downloadKb = 0;

    friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

// Decodes one stored record.
HistoryRecord decodeRecord(std::span<const std::byte, kRecordSize> bytes);

// The date as it is shown: the characters in use, never more than the 8
// stored, copied as they are.
std::string_view dateText(const HistoryRecord& record);

// Keeps the last complete record of `bytes` in `last` (unchanged when there is
// none) and moves the incomplete rest to the front; returns its length.
std::size_t takeLastRecord(std::span<std::byte> bytes, HistoryRecord& last);

using platform::kScanBlock;

// Room for one block behind the partial record carried over from the last.
using ScanBuffer = std::array<std::byte, kRecordSize - 1 + kScanBlock>;

// The scan itself, over anything with size() (taken afresh before each block)
// and read(span) (fills what it can, 0 at the end). Leaves the last complete
// record in `last`; false when the history ends in a partial record.
template <class Source>
bool scanRecords(Source& source, HistoryRecord& last, ScanBuffer& buffer) {
    std::uint64_t position = 0;
    std::size_t carried = 0;
    while (position < source.size()) {
        const std::size_t got = source.read(std::span(buffer).subspan(carried, kScanBlock));
        if (got == 0) {
            return false;  // the file shrank below its size of a moment ago
        }
        position += got;
        carried = takeLastRecord(std::span(buffer).first(carried + got), last);
    }
    return carried == 0;
}

// Reads the whole history, leaving its last complete record in `last`. A file
// that ends in a partial record ends the run with error 100.
void scanHistory(platform::HistoryFile& file, HistoryRecord& last);
