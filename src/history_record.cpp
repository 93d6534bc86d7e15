#include "history_record.h"

#include <algorithm>
#include <cstring>

#include "platform.h"

namespace {

Count countAt(std::span<const std::byte, kRecordSize> bytes, std::size_t offset) {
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
    return {record.date.data(), std::min<std::size_t>(record.dateLength, kDateCapacity)};
}

std::size_t takeLastRecord(std::span<std::byte> bytes, HistoryRecord& last) {
    const std::size_t complete = bytes.size() / kRecordSize;
    const std::size_t rest = bytes.size() % kRecordSize;
    if (complete > 0) {
        last = decodeRecord(bytes.subspan((complete - 1) * kRecordSize).first<kRecordSize>());
    }
    std::memmove(bytes.data(), bytes.data() + complete * kRecordSize, rest);
    return rest;
}

void scanHistory(platform::HistoryFile& file, HistoryRecord& last) {
    // Room for one block behind the partial record carried over from the last.
    static std::array<std::byte, kRecordSize - 1 + kScanBlock> buffer;
    std::uint64_t position = 0;
    std::size_t carried = 0;
    while (position < file.size()) {
        const std::size_t got = file.read(std::span(buffer).subspan(carried, kScanBlock));
        if (got == 0) {
            // The file shrank below its size of a moment ago.
            platform::fail(platform::kRecordCutShort, platform::site::recordCutShort);
        }
        position += got;
        carried = takeLastRecord(std::span(buffer).first(carried + got), last);
    }
    if (carried != 0) {
        platform::fail(platform::kRecordCutShort, platform::site::recordCutShort);
    }
}
