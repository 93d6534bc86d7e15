// One day of the board's statistics, as stored in HISTORY.DAT, and the scan
// that finds the last day in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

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

// Room for one read of `Block` bytes behind the partial record carried over
// from the last. How much one read asks for is the system's to say.
template <std::size_t Block>
using ScanBuffer = std::array<std::byte, kRecordSize - 1 + Block>;

// Takes `zeros` zero bytes after the `carried` bytes at the front of
// `buffer` (a scan buffer, at least one record long), with the result of
// reading them: the last complete record in `last`, the incomplete rest
// (zeros) moved to the front; returns its length.
std::size_t takeZeros(std::span<std::byte> buffer, std::size_t carried, std::uint64_t zeros,
                      HistoryRecord& last);

// The scan itself, in reads of `Block` bytes, over anything with size() and
// read(span) (what one read gives, 0 at the end). A source that knows its
// holes also has dataFrom(position): where the data at or after `position`
// begins, its offset moved there; it is asked when `SkipsHoles`, where the
// system can find holes. Leaves the last complete record in `last`; false
// when the history ends in a partial record.
//
// The size is taken where it can decide something: before the first read, so
// that an empty history is not read, and whenever a read comes back short or
// empty. A full block says nothing about the end; a file that shrinks behind
// it gives an empty read next, and one that grows gives its new records.
// Holes are looked for only where more is left than one read takes: a hole
// read gives the zeros that skipping it gives, and one read costs no more.
template <std::size_t Block, bool SkipsHoles, class Source>
bool scanRecords(Source& source, HistoryRecord& last, ScanBuffer<Block>& buffer) {
    static_assert(Block > 0, "a read must ask for something");
    std::uint64_t size = source.size();
    if (size == 0) {
        return true;
    }
    std::uint64_t position = 0;
    std::size_t carried = 0;
    for (;;) {
        if constexpr (SkipsHoles && requires { source.dataFrom(position); }) {
            if (size > position && size - position > Block) {
                const std::uint64_t data = source.dataFrom(position);
                carried = takeZeros(buffer, carried, data - position, last);
                position = data;
            }
        }
        const std::size_t got = source.read(std::span(buffer).subspan(carried, Block));
        position += got;
        carried = takeLastRecord(std::span(buffer).first(carried + got), last);
        if (got < Block) {
            size = source.size();
            if (position >= size) {
                return carried == 0;
            }
            if (got == 0) {
                return false;  // the size promises more than a read can get
            }
        }
    }
}
