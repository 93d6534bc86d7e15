// Holes skipped by the scan give exactly what reading their zeros gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "history_record.h"
#include "support.h"
#include "system.h"  // the block the program reads in

namespace qxtest {

namespace {

struct Piece {
    std::uint64_t at;
    std::string bytes;
};

// A file of `size` bytes: the pieces, zeros (holes) everywhere else.
struct Layout {
    std::uint64_t size;
    std::vector<Piece> pieces;  // in order, apart
};

// Each piece must end within `size`: past it, replace() would lengthen the string instead of only
// overwriting zeros.
std::string flat(const Layout& layout) {
    std::string bytes(layout.size, '\0');
    for (const Piece& piece : layout.pieces) {
        bytes.replace(piece.at, piece.bytes.size(), piece.bytes);
    }
    return bytes;
}

// The file read byte by byte, holes and all.
class ReadFile {
  public:
    explicit ReadFile(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const { return bytes_.size(); }
    // Copies what is left, up to the size of the span, and returns 0 at the end. position_ must
    // not be beyond the size, or the unsigned subtraction would wrap.
    std::size_t read(std::span<std::byte> into) {
        const std::size_t n = std::min(into.size(), bytes_.size() - position_);
        std::memcpy(into.data(), bytes_.data() + position_, n);
        position_ += n;
        return n;
    }

  protected:
    std::string bytes_;
    std::size_t position_ = 0;
};

// The same file, which says where its data is, and counts what it reads.
class HoledFile : public ReadFile {
  public:
    explicit HoledFile(const Layout& layout) : ReadFile(flat(layout)), layout_(layout) {}
    std::uint64_t dataFrom(std::uint64_t position) {
        ++holeQueries;
        for (const Piece& piece : layout_.pieces) {
            if (piece.at + piece.bytes.size() > position) {
                position_ = static_cast<std::size_t>(std::max(position, piece.at));
                return position_;
            }
        }
        position_ = static_cast<std::size_t>(std::max(position, layout_.size));
        return position_;
    }
    std::size_t read(std::span<std::byte> into) {
        const std::size_t n = ReadFile::read(into);
        bytesRead += n;
        return n;
    }
    std::uint64_t bytesRead = 0;
    int holeQueries = 0;  // calls of dataFrom()

  private:
    // A reference, so the layout must outlive this object.
    const Layout& layout_;
};

struct Scanned {
    bool complete;
    HistoryRecord last;
};

constexpr std::size_t kScanBlock = platform::kScanBlock;
// A block shorter than a record, so that the holes of the small layouts,
// which one read of the system's block covers, are skipped as well.
constexpr std::size_t kSmallBlock = 10;

template <std::size_t Block = kScanBlock, class Source>
Scanned scan(Source& source) {
    static ScanBuffer<Block> buffer;
    Scanned result{};
    std::memset(buffer.data(), 0x55, buffer.size());  // nothing left from the last scan
    result.complete = scanRecords<Block, true>(source, result.last, buffer);
    return result;
}

void expectSame(const Scanned& skipped, const Scanned& expected) {
    EXPECT_EQ(skipped.complete, expected.complete);
    if (expected.complete) {
        EXPECT_EQ(skipped.last, expected.last) << "kept: " << dateText(skipped.last);
    }
}

void expectSameAsReading(const Layout& layout, HoledFile& holed) {
    ReadFile read(flat(layout));
    const Scanned expected = scan(read);
    expectSame(scan(holed), expected);
    // In small blocks, holes and all.
    HoledFile small(layout);
    expectSame(scan<kSmallBlock>(small), expected);
    if (layout.size > kSmallBlock) {
        EXPECT_GT(small.holeQueries, 0) << "more than a read is left: holes are looked for";
    }
}

const std::string kDay = encode(Day{"12/31/95", {1, 2, 3, 4, 5, 6, 7, 8}});
const std::string kOther = encode(Day{"01/01/96", {9}});
constexpr std::uint64_t kBlock = kScanBlock;

struct HoleCase {
    const char* name;
    Layout layout;
    bool lastIsZero;  // complete, and the record kept is the all-zero day
};

class SkippedHolesGiveWhatReadingGives : public ::testing::TestWithParam<HoleCase> {};

}  // namespace

TEST_P(SkippedHolesGiveWhatReadingGives, Case) {
    const HoleCase& c = GetParam();
    HoledFile holed(c.layout);
    expectSameAsReading(c.layout, holed);
    if (c.lastIsZero) {
        ReadFile read(flat(c.layout));
        const Scanned expected = scan(read);
        EXPECT_TRUE(expected.complete);
        EXPECT_EQ(expected.last, HistoryRecord{});
    }
    // A hole of many blocks is not read: what is read is the data, and the
    // rest of the block it ends in.
    std::uint64_t data = 0;
    for (const Piece& piece : c.layout.pieces) {
        data += piece.bytes.size();
    }
    EXPECT_LE(holed.bytesRead, data + kBlock * (c.layout.pieces.size() + 1));
    // One read takes what is left: there is no hole worth looking for.
    if (c.layout.size <= kBlock) {
        EXPECT_EQ(holed.holeQueries, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scan, SkippedHolesGiveWhatReadingGives,
    ::testing::Values(
        HoleCase{.name = "a hole, then the last day",
                 .layout = {40 * kBlock + 25 * 2, {{40 * kBlock, "abc" + kDay.substr(3) + kDay}}},
                 .lastIsZero = false},
        HoleCase{.name = "a day, then a hole to the end",
                 .layout = {kRecordSize * 100000, {{0, kDay}}},
                 .lastIsZero = true},
        HoleCase{.name = "a day, then a hole that ends in a partial record",
                 .layout = {kRecordSize * 100000 + 7, {{0, kDay}}},
                 .lastIsZero = false},
        HoleCase{
            .name = "nothing but a hole", .layout = {kRecordSize * 50000, {}}, .lastIsZero = true},
        HoleCase{.name = "a hole inside a record",
                 .layout = {kRecordSize * 2, {{0, kDay + "abc"}, {kRecordSize + 10, "xyz"}}},
                 .lastIsZero = false},
        HoleCase{
            .name = "a hole that completes a partial record and no more",
            .layout = {kRecordSize * 3, {{0, kDay + "abcdefghijkl"}, {kRecordSize * 2, kOther}}},
            .lastIsZero = false},
        HoleCase{.name = "a hole completing a record at the end",
                 .layout = {kRecordSize * 2, {{0, kDay + "abcdefghijkl"}}},
                 .lastIsZero = false},
        HoleCase{.name = "a hole of many blocks between partial records",
                 .layout = {kRecordSize * 400000,
                            {{0, kDay + "abcdefg"}, {kRecordSize * 399999 - 3, "xyz" + kOther}}},
                 .lastIsZero = false},
        // A block that ends mid-record where the hole begins: the hole
        // completes that record, then gives whole zero records, then a rest.
        HoleCase{.name = "a block of data up to a hole to the end",
                 .layout = {kRecordSize * 100000, {{0, std::string(kBlock, 'd')}}},
                 .lastIsZero = true},
        HoleCase{.name = "a block of data, a hole, and a day across its end",
                 .layout = {kBlock + 3 + kRecordSize * 1001,
                            {{0, std::string(kBlock, 'd')},
                             {kBlock + 3 + kRecordSize * 1000 + 7, kOther.substr(7)}}},
                 .lastIsZero = false},
        HoleCase{.name = "a hole of many blocks that ends mid-record",
                 .layout = {kRecordSize * 400000 + 12, {{0, kDay}, {kRecordSize * 400000, "tail"}}},
                 .lastIsZero = false}),
    CaseName());

// Layouts at random, over small sizes where every split of a record between
// data and hole comes up.
TEST(Scan, RandomHolesGiveWhatReadingGives) {
    // The seed is fixed and the standard defines the generator's sequence, so a failing round
    // comes up again in the next run.
    std::mt19937 random(20261225);
    for (int round = 0; round < 400; ++round) {
        Layout layout{0, {}};
        const int pieces = static_cast<int>(random() % 5);
        for (int i = 0; i < pieces; ++i) {
            // About one gap in three is under 60 bytes, short enough to begin and end within a
            // record or two; the others can reach almost three blocks.
            layout.size += random() % 3 == 0 ? random() % 60 : random() % (3 * kBlock);
            std::string bytes(1 + random() % 70, '\0');
            for (char& byte : bytes) {
                // Values 1 to 255: no data byte is zero, so data skipped as a hole can't look
                // right by chance.
                byte = static_cast<char>(1 + random() % 255);
            }
            layout.pieces.push_back({layout.size, bytes});
            layout.size += bytes.size();
        }
        layout.size += random() % 80;
        SCOPED_TRACE("round " + std::to_string(round) + ", size " + std::to_string(layout.size));
        HoledFile holed(layout);
        expectSameAsReading(layout, holed);
    }
}

}  // namespace qxtest
