// The scan over a scripted file: its sizes and reads as a file that grows,
// shrinks or fails while it is read would give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "checks.h"
#include "history_record.h"
#include "support.h"
#include "system.h"  // the block the program reads in

namespace qxtest {

using platform::Check;

namespace {

// A checked operation that failed: the run would end here.
struct Failed {
    Check where;
};

// When the file changes, or a call fails: once the scan has made that many
// reads (0: before the first), or that many size tests.
struct Moment {
    enum class After { never, reads, sizes } after = After::never;
    int count = 0;
};
constexpr Moment kNever{};
constexpr Moment afterReads(int n) {
    return {Moment::After::reads, n};
}
constexpr Moment afterSizes(int n) {
    return {Moment::After::sizes, n};
}

struct Script {
    std::string contents{};     // the file as the scan starts
    Moment change = kNever;     // from then on the file holds `changed`
    std::string changed{};      //
    Moment sizeFails = kNever;  // the size tests from then on fail
    bool sizeFailsOnce = false;
    int failingRead = 0;  // that read (1: the first) fails
};

// The file as the scan sees it through size() and read().
class ScriptedFile {
  public:
    explicit ScriptedFile(const Script& script) : script_(script), bytes_(script.contents) {}

    std::uint64_t size() {
        if (due(script_.sizeFails) && !(script_.sizeFailsOnce && sizeFailed_)) {
            sizeFailed_ = true;
            throw Failed{Check::scanSize};
        }
        ++sizes_;
        const std::uint64_t size = bytes_.size();
        settle();
        return size;
    }

    std::size_t read(std::span<std::byte> into) {
        ++reads_;
        if (reads_ == script_.failingRead) {
            throw Failed{Check::scanRead};
        }
        const std::size_t n =
            position_ < bytes_.size() ? std::min(into.size(), bytes_.size() - position_) : 0;
        std::memcpy(into.data(), bytes_.data() + position_, n);
        position_ += n;
        settle();
        return n;
    }

    int reads() const { return reads_; }

  private:
    bool due(Moment moment) const {
        switch (moment.after) {
            case Moment::After::reads:
                return reads_ >= moment.count;
            case Moment::After::sizes:
                return sizes_ >= moment.count;
            case Moment::After::never:
                break;
        }
        return false;
    }
    void settle() {
        if (!changed_ && due(script_.change)) {
            changed_ = true;
            bytes_ = script_.changed;
        }
    }

    const Script& script_;
    std::string bytes_;
    std::size_t position_ = 0;
    int reads_ = 0;
    int sizes_ = 0;
    bool changed_ = false;
    bool sizeFailed_ = false;
};

enum class Outcome { complete, cutShort, failed };

struct ScanCase {
    const char* name;
    Script script;
    Outcome outcome;
    std::string lastDate{};            // complete: the date of the record kept ("" all zero)
    Check where = Check::probeCreate;  // failed: where
};

// `n` days dated by their number, so that the one kept tells where it was.
std::string days(int from, int n) {
    std::string bytes;
    for (int i = from; i < from + n; ++i) {
        bytes += encode(Day{std::to_string(i), {static_cast<std::uint16_t>(i)}});
    }
    return bytes;
}

// As many records as a block has bytes: 25 whole blocks.
constexpr std::size_t kScanBlock = platform::kScanBlock;
constexpr int kBlockAligned = static_cast<int>(kScanBlock);

class ScanGivesThePinnedOutcome : public ::testing::TestWithParam<ScanCase> {};

ScanBuffer<kScanBlock> g_buffer;

}  // namespace

TEST_P(ScanGivesThePinnedOutcome, Case) {
    const ScanCase& c = GetParam();
    ScriptedFile file(c.script);
    HistoryRecord last{};
    std::optional<Check> failedAt;
    bool complete = false;
    try {
        complete = scanRecords<kScanBlock, platform::kFindsHoles>(file, last, g_buffer);
    } catch (const Failed& failed) {
        failedAt = failed.where;
    }
    switch (c.outcome) {
        case Outcome::complete:
            ASSERT_FALSE(failedAt) << "failed at " << static_cast<int>(*failedAt);
            EXPECT_TRUE(complete);
            EXPECT_EQ(dateText(last), c.lastDate);
            break;
        case Outcome::cutShort:
            ASSERT_FALSE(failedAt) << "failed at " << static_cast<int>(*failedAt);
            EXPECT_FALSE(complete);
            break;
        case Outcome::failed:
            ASSERT_TRUE(failedAt) << "no failure";
            EXPECT_EQ(*failedAt, c.where);
            break;
    }
    if (c.script.contents.empty() && c.script.change.after == Moment::After::never) {
        EXPECT_EQ(file.reads(), 0) << "an empty history needs no read";
    }
}

// 2.3 blocks, the last day numbered 12000.
const std::string kLong = days(0, 12001);
// 25 blocks exactly, the last day 131071.
const std::string kAligned = days(0, kBlockAligned);

INSTANTIATE_TEST_SUITE_P(
    Scan, ScanGivesThePinnedOutcome,
    ::testing::Values(
        // A steady file.
        ScanCase{.name = "empty", .script = {}, .outcome = Outcome::complete, .lastDate = ""},
        ScanCase{.name = "one record",
                 .script = {.contents = days(7, 1)},
                 .outcome = Outcome::complete,
                 .lastDate = "7"},
        ScanCase{.name = "several blocks",
                 .script = {.contents = kLong},
                 .outcome = Outcome::complete,
                 .lastDate = "12000"},
        ScanCase{.name = "ending on a block boundary",
                 .script = {.contents = kAligned},
                 .outcome = Outcome::complete,
                 .lastDate = "131071"},
        ScanCase{.name = "a record and a fragment",
                 .script = {.contents = days(1, 1) + "0123456789ab"},
                 .outcome = Outcome::cutShort},
        ScanCase{.name = "several blocks and a fragment",
                 .script = {.contents = kLong + "xyz"},
                 .outcome = Outcome::cutShort},
        ScanCase{.name = "a fragment alone",
                 .script = {.contents = "abc"},
                 .outcome = Outcome::cutShort},
        // A file that grows while it is read.
        ScanCase{.name = "grows after the first block",
                 .script = {.contents = kLong,
                            .change = afterReads(1),
                            .changed = kLong + days(50000, 3000)},
                 .outcome = Outcome::complete,
                 .lastDate = "52999"},
        ScanCase{.name = "grows after the last, short block",
                 .script = {.contents = kLong,
                            .change = afterReads(3),
                            .changed = kLong + days(50000, 2)},
                 .outcome = Outcome::complete,
                 .lastDate = "50001"},
        ScanCase{.name = "grows on a block boundary",
                 .script = {.contents = kAligned,
                            .change = afterReads(25),
                            .changed = kAligned + days(7, 1)},
                 .outcome = Outcome::complete,
                 .lastDate = "7"},
        ScanCase{.name = "grows by a fragment",
                 .script = {.contents = kLong, .change = afterReads(1), .changed = kLong + "xy"},
                 .outcome = Outcome::cutShort},
        ScanCase{.name = "empty, then written",
                 .script = {.contents = "", .change = afterSizes(1), .changed = days(3, 1)},
                 .outcome = Outcome::complete,
                 .lastDate = ""},
        // Days written just after the second size test. The scan used to take
        // the size before every block, the second after the first block, and
        // read on to them. It now takes the second at the short last block,
        // where it finds the end: the days come after the end was found, as
        // if written a moment after the scan, and the next run reports them.
        ScanCase{.name = "grows after the second size test",
                 .script = {.contents = kLong,
                            .change = afterSizes(2),
                            .changed = kLong + days(50000, 2)},
                 .outcome = Outcome::complete,
                 .lastDate = "12000"},
        // A file that shrinks while it is read.
        ScanCase{.name = "shrinks to whole records ahead",
                 .script = {.contents = kLong, .change = afterReads(1), .changed = days(0, 7000)},
                 .outcome = Outcome::complete,
                 .lastDate = "6999"},
        ScanCase{.name = "shrinks behind the position, mid-record",
                 .script = {.contents = kLong, .change = afterReads(2), .changed = days(0, 1000)},
                 .outcome = Outcome::cutShort},
        ScanCase{.name = "shrinks behind the position, on a record",
                 .script = {.contents = kAligned, .change = afterReads(25), .changed = days(0, 10)},
                 .outcome = Outcome::complete,
                 .lastDate = "131071"},
        ScanCase{
            .name = "shrinks to a fragment ahead",
            .script = {.contents = kLong, .change = afterReads(1), .changed = days(0, 7000) + "q"},
            .outcome = Outcome::cutShort},
        // Failures, at the location of the call that failed.
        ScanCase{.name = "size fails at the start",
                 .script = {.contents = kLong, .sizeFails = afterSizes(0)},
                 .outcome = Outcome::failed,
                 .where = Check::scanSize},
        ScanCase{.name = "size fails from the first block on",
                 .script = {.contents = kLong, .sizeFails = afterReads(1)},
                 .outcome = Outcome::failed,
                 .where = Check::scanSize},
        ScanCase{.name = "size fails once, after the first block",
                 .script = {.contents = kLong, .sizeFails = afterReads(1), .sizeFailsOnce = true},
                 .outcome = Outcome::failed,
                 .where = Check::scanSize},
        // The third size test used to come before the third block; a full
        // block no longer needs one, and the scan makes two in all.
        ScanCase{.name = "the third size test fails",
                 .script = {.contents = kLong, .sizeFails = afterSizes(2), .sizeFailsOnce = true},
                 .outcome = Outcome::complete,
                 .lastDate = "12000"},
        ScanCase{.name = "size of an empty file fails",
                 .script = {.contents = "", .sizeFails = afterSizes(0)},
                 .outcome = Outcome::failed,
                 .where = Check::scanSize},
        ScanCase{.name = "first read fails",
                 .script = {.contents = kLong, .failingRead = 1},
                 .outcome = Outcome::failed,
                 .where = Check::scanRead},
        ScanCase{.name = "the short read fails",
                 .script = {.contents = kLong, .failingRead = 3},
                 .outcome = Outcome::failed,
                 .where = Check::scanRead},
        // A file ending on a block boundary used to end at the size test after
        // its last block; its end is now found by a read that comes back
        // empty, and that read is checked like any other.
        ScanCase{.name = "a read past a block boundary end fails",
                 .script = {.contents = kAligned, .failingRead = 26},
                 .outcome = Outcome::failed,
                 .where = Check::scanRead},
        ScanCase{.name = "a read of a partial record fails",
                 .script = {.contents = days(1, 1) + "0123", .failingRead = 1},
                 .outcome = Outcome::failed,
                 .where = Check::scanRead}),
    CaseName());

}  // namespace qxtest
