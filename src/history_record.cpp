/*
 * Decodes stored records and keeps the last one as the history passes through a buffer.
 * takeLastRecord decodes just the final complete record and leaves the partial one at the front,
 * where the next bytes are appended. takeZeros does the same for a run of zeros, completing the
 * partial record through takeLastRecord first.
 */
#include "history_record.h"

#include <algorithm>
#include <cstring>

namespace {

Count countAt(std::span<const std::byte, kRecordSize> bytes, std::size_t offset) {
    // Low byte first: 0x34, 0x12 gives 0x1234.
    return static_cast<Count>(std::to_integer<unsigned>(bytes[offset]) |
                              std::to_integer<unsigned>(bytes[offset + 1]) << 8);
}

}  // namespace

HistoryRecord decodeRecord(std::span<const std::byte, kRecordSize> bytes) {
    HistoryRecord record;
    record.dateLength = std::to_integer<std::uint8_t>(bytes[0]);
    std::memcpy(record.date.data(), bytes.data() + 1, kDateCapacity);
    record.calls = countAt(bytes, 9);
    record.newusers = countAt(bytes, 11);
    record.posts = countAt(bytes, 13);
    record.email = countAt(bytes, 15);
    record.uploads = countAt(bytes, 17);
    record.downloads = countAt(bytes, 19);
    record.uploadKb = countAt(bytes, 21);
    record.downloadKb = countAt(bytes, 23);
    return record;
}

std::string_view dateText(const HistoryRecord& record) {
    // The stored length byte may exceed 8, so it is capped; the view points into `record`, which
    // must outlive it.
    return {record.date.data(), std::min<std::size_t>(record.dateLength, kDateCapacity)};
}

std::size_t takeLastRecord(std::span<std::byte> bytes, HistoryRecord& last) {
    const std::size_t complete = bytes.size() / kRecordSize;
    const std::size_t rest = bytes.size() % kRecordSize;
    if (complete > 0) {
        last = decodeRecord(bytes.subspan((complete - 1) * kRecordSize).first<kRecordSize>());
    }
    // With no complete record, the rest is already at the front.
    if (complete > 0 && rest > 0) {
        std::memmove(bytes.data(), bytes.data() + complete * kRecordSize, rest);
    }
    return rest;
}

// `carried` must be below kRecordSize, or the subtraction wraps. With 10 carried and 50 zeros, 15
// complete the record, 25 make an empty day and 10 remain.
std::size_t takeZeros(std::span<std::byte> buffer, std::size_t carried, std::uint64_t zeros,
                      HistoryRecord& last) {
    // The partial record first, completed with zeros where they reach.
    const auto head =
        static_cast<std::size_t>(std::min<std::uint64_t>(zeros, kRecordSize - carried));
    std::memset(buffer.data() + carried, 0, head);
    carried = takeLastRecord(std::span(buffer).first(carried + head), last);
    zeros -= head;
    if (zeros == 0) {
        return carried;
    }
    // Then whole records of zeros, which decode as the empty day, and the rest.
    if (zeros >= kRecordSize) {
        last = HistoryRecord{};
    }
    const auto rest = static_cast<std::size_t>(zeros % kRecordSize);
    // Nothing is carried here, so the front may be overwritten.
    std::memset(buffer.data(), 0, rest);
    return rest;
}
