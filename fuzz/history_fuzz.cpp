// Arbitrary history bytes through the scan and the report. The first input
// byte sets how much each read returns, so that records straddle reads; the
// scan is made again skipping the runs of zeros as holes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "activity_report.h"
#include "history_record.h"
#include "port.h"  // kScreenCapacity, the report file's buffer
#include "report_stream.h"
#include "system.h"  // the block the program reads in

namespace {

class MemorySource {
  public:
    MemorySource(std::span<const std::uint8_t> bytes, std::size_t chunk)
        : bytes_(bytes), chunk_(chunk) {}
    std::uint64_t size() const { return bytes_.size(); }
    std::size_t read(std::span<std::byte> out) {
        const std::size_t n =
            std::min<std::size_t>({out.size(), chunk_, bytes_.size() - position_});
        std::memcpy(out.data(), bytes_.data() + position_, n);
        position_ += n;
        return n;
    }

  protected:
    std::span<const std::uint8_t> bytes_;
    std::size_t chunk_;
    std::size_t position_ = 0;
};

// The same bytes, where every run of at least 20 zero bytes is a hole the
// scan may skip.
class HoledSource : public MemorySource {
  public:
    using MemorySource::MemorySource;
    std::uint64_t dataFrom(std::uint64_t position) {
        std::uint64_t end = position;
        while (end < bytes_.size() && bytes_[end] == 0) {
            ++end;
        }
        if (end - position < 20 && end < bytes_.size()) {
            return position;
        }
        position_ = static_cast<std::size_t>(end);
        return end;
    }
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The screen without its colour sequences.
std::string visible(const std::string& screen) {
    std::string text;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b') {
            i = screen.find('m', i);
            check(i != std::string::npos);
            continue;
        }
        text += screen[i];
    }
    return text;
}

constexpr std::size_t kScanBlock = platform::kScanBlock;

ScanBuffer<kScanBlock> g_buffer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = 1 + data[0] * 37u;
    const std::span<const std::uint8_t> history(data + 1, size - 1);

    MemorySource source(history, chunk);
    HistoryRecord last;
    const bool complete = scanRecords<kScanBlock, true>(source, last, g_buffer);
    check(complete == (history.size() % kRecordSize == 0));
    // Skipping the zeros gives what reading them gives.
    HoledSource holed(history, chunk);
    HistoryRecord lastSkipping;
    check(scanRecords<kScanBlock, true>(holed, lastSkipping, g_buffer) == complete);
    check(!complete || lastSkipping == last);
    if (!complete) {
        return 0;
    }
    if (!history.empty()) {
        const auto* tail =
            reinterpret_cast<const std::byte*>(history.data() + history.size() - kRecordSize);
        check(last == decodeRecord(std::span<const std::byte, kRecordSize>(tail, kRecordSize)));
    } else {
        check(last == HistoryRecord{});
    }

    std::array<char, platform::kScreenCapacity> screen{};
    ReportStream stream(screen);
    writeActivityReport(stream, last);
    check(stream.size() <= screen.size());

    // Nine lines, each ending in CR LF, nothing after the last. The date shows
    // byte for byte, a byte a terminal acts on as '?', so no other control
    // byte than the colours' ESC and the line ends is in the screen.
    const std::string raw(stream.text().begin(), stream.text().end());
    const std::string_view date = dateText(last);
    const std::string_view prefix = "\x1b[32m           date : \x1b[0m\x1b[1;32m";
    check(raw.compare(0, prefix.size(), prefix) == 0);
    for (std::size_t i = 0; i < date.size(); ++i) {
        const auto byte = static_cast<unsigned char>(date[i]);
        check(raw[prefix.size() + i] == (byte < 0x20 || byte == 0x7F ? '?' : date[i]));
    }
    const std::string text = visible(raw);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool lineEnd = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ||
                             (text[i] == '\n' && i > 0 && text[i - 1] == '\r');
        check((byte >= 0x20 && byte != 0x7F) || lineEnd);
    }
    std::size_t lines = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = text.substr(start, end - start);
        ++lines;
        // Statistics lines: every right-hand label ends in column 31.
        if (lines >= 4 && lines <= 7) {
            check(line.size() > 31 && line[29] == ':' && line[30] == ' ');
        }
    }
    check(lines == 9);
    check(start == text.size());
    return 0;
}
