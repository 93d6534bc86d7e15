/*
 * Checks the screen written for one history record. A test day is encoded to bytes, decoded to a
 * record and written through a ReportStream into memory, so most cases exercise the decoder as
 * well as the writer. Comparisons are made on the raw bytes where colours and line ends matter,
 * and on the visible lines where text and columns do. Two fixed screens pin the exact output,
 * while tables and loops vary the counts and the date.
 */
#include "activity_report.h"

#include <gtest/gtest.h>

#include <string>

#include "platform.h"
#include "support.h"

namespace {

// Joins the blocks in order, so the result does not depend on where the stream splits its output.
struct MemorySink final : ReportSink {
    std::string bytes;
    void writeBlock(std::span<const char> block) override {
        bytes.append(block.data(), block.size());
    }
};

// The fixed-size span is not checked against the string, so the bytes encode() gives must number
// at least kRecordSize.
HistoryRecord recordOf(const qxtest::Day& day) {
    const std::string bytes = qxtest::encode(day);
    return decodeRecord(std::span<const std::byte, kRecordSize>(
        reinterpret_cast<const std::byte*>(bytes.data()), kRecordSize));
}

std::string screenOf(const HistoryRecord& record) {
    MemorySink sink;
    ReportStream stream(sink);
    writeActivityReport(stream, record);
    // Hands the sink what the stream still holds; the bytes are complete only after this.
    stream.flush();
    return sink.bytes;
}

// The column (counted from 1) in which `label` ends on the visible line.
std::size_t endColumn(const std::string& line, const std::string& label) {
    const std::size_t at = line.find(label);
    // A zero-based start plus the length is the one-based column of the last character: "# ULs : "
    // found at 23 ends in column 31. Zero is no real column, so it stands for a missing label.
    return at == std::string::npos ? 0 : at + label.size();
}

}  // namespace

// Covers the colour sequences and line ends, which the comparison of visible lines cannot see.
TEST(ActivityReport, WorkedExampleByteForByte) {
    EXPECT_EQ(screenOf(recordOf(qxtest::workedExampleDay())), qxtest::workedExampleScreen());
}

TEST(ActivityReport, WorkedExampleAsShown) {
    // The empty third and ninth lines hold nothing but colour sequences on the raw screen.
    const std::vector<std::string> expected{
        "           date : 01/02/96",
        "  = t o d a y s   a c t i v i t y =",
        "",
        "   calls :   7         # ULs :   2",
        "newusers :   0         # DLs :   15",
        "   posts :   12        UL kb :   340",
        "   email :   3         DL kb :   1234",
        "by morvane of dunmoral",
        "",
    };
    EXPECT_EQ(qxtest::visibleLines(screenOf(recordOf(qxtest::workedExampleDay()))), expected);
}

TEST(ActivityReport, AllZeroRecordShowsEmptyDateAndZeros) {
    // Starts from a zeroed record directly, without encoding and decoding one.
    const std::string screen = screenOf(HistoryRecord{});
    EXPECT_EQ(screen, qxtest::allZeroScreen());
    EXPECT_EQ(screen.substr(0, screen.find("\r\n") + 2),
              "\x1b[32m           date : \x1b[0m\x1b[1;32m\r\n");
    const auto lines = qxtest::visibleLines(screen);
    // Stops the test here if lines are missing, since the indexing below would go past the end.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[3], "   calls :   0         # ULs :   0");
    EXPECT_EQ(lines[4], "newusers :   0         # DLs :   0");
    EXPECT_EQ(lines[5], "   posts :   0         UL kb :   0");
    EXPECT_EQ(lines[6], "   email :   0         DL kb :   0");
}

// Whatever the left count, every right-hand label ends in column 31, and every
// count is printed whole behind two blanks.
namespace {

class RightColumnStaysStraightForAnyLeftCount : public ::testing::TestWithParam<unsigned> {};

}  // namespace

TEST_P(RightColumnStaysStraightForAnyLeftCount, Case) {
    const unsigned left = GetParam();
    const std::string rightLabels[] = {"# ULs : ", "# DLs : ", "UL kb : ", "DL kb : "};
    const auto count = static_cast<std::uint16_t>(left);
    // The left count under test fills all four left-hand fields, while the right-hand ones stay
    // fixed. 32768 would come out negative if a count were treated as signed.
    const qxtest::Day day{"12/31/99", {count, count, count, count, 65535, 1, 32768, 10000}};
    const auto lines = qxtest::visibleLines(screenOf(recordOf(day)));
    ASSERT_EQ(lines.size(), 9u);
    const std::string shown = "  " + std::to_string(left);
    for (int i = 0; i < 4; ++i) {
        // The four count lines follow the date, the heading and an empty line, so they start at
        // index 3.
        const std::string& line = lines[3 + static_cast<std::size_t>(i)];
        EXPECT_EQ(endColumn(line, rightLabels[i]), 31u) << line;
        // The left labels are all 11 characters long. For 65535 the field takes indexes 11 to 17,
        // five blanks follow, and the right label starts at 23 and ends in column 31.
        EXPECT_EQ(line.substr(11, shown.size()), shown) << line;
    }
    // Compares all that follows the right label, so trailing characters would fail too.
    EXPECT_EQ(lines[3].substr(31), "  65535");
    EXPECT_EQ(lines[6].substr(31), "  10000");
}

// Takes values on both sides of each change in digit count, and of 32768, where the top bit of a
// 16-bit count is first set.
INSTANTIATE_TEST_SUITE_P(ActivityReport, RightColumnStaysStraightForAnyLeftCount,
                         ::testing::Values(0u, 9u, 10u, 99u, 100u, 999u, 1000u, 9999u, 10000u,
                                           32767u, 32768u, 65535u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "Left" + std::to_string(info.param);
                         });

namespace {

struct DateCase {
    const char* name;
    qxtest::Day day;
    std::string shown;
};

class DateShowsOnlyItsCharactersInUse : public ::testing::TestWithParam<DateCase> {};

}  // namespace

TEST_P(DateShowsOnlyItsCharactersInUse, Case) {
    const DateCase& c = GetParam();
    const std::string screen = screenOf(recordOf(c.day));
    // Cut at the first CR LF of the raw screen: a line end let through from the date would shorten
    // this line and fail the case.
    const std::string firstLine = screen.substr(0, screen.find("\r\n"));
    EXPECT_EQ(firstLine, "\x1b[32m           date : \x1b[0m\x1b[1;32m" + c.shown);
}

// The third member of a day is its stored length. In the case of length 9 the counts 0x4141 put
// the letter A right behind the date, so reading too far would show. The date with a zero byte is
// built with an explicit size, because the zero would end a plain literal.
INSTANTIATE_TEST_SUITE_P(
    ActivityReport, DateShowsOnlyItsCharactersInUse,
    ::testing::Values(
        DateCase{.name = "five of eight", .day = {"1/2/96xx", {}, 5}, .shown = "1/2/9"},
        DateCase{.name = "six", .day = {"1/2/96", {}, 6}, .shown = "1/2/96"},
        // A damaged length shows the 8 stored characters, nothing beyond.
        DateCase{.name = "length 9", .day = {"01/02/96", {0x4141, 0x4141}, 9}, .shown = "01/02/96"},
        DateCase{.name = "length 255", .day = {"01/02/96", {}, 255}, .shown = "01/02/96"},
        // Bytes a terminal acts on become '?', one for one; bytes from 0x80
        // up are CP437 letters and box characters and stay as they are.
        DateCase{.name = "controls and high bytes",
                 .day = {std::string("\xb0\x1b\x00z", 4), {}, 4},
                 .shown = "\xb0??z"},
        DateCase{
            .name = "line ends, ESC, BEL", .day = {"1\r\n\x1b[2J\a", {}, 8}, .shown = "1???[2J?"},
        DateCase{.name = "DEL and the edges",
                 .day = {"\x1f \x7f~\x80\x9b\xff\x01", {}, 8},
                 .shown = "? ?~\x80\x9b\xff?"}),
    qxtest::CaseName());

// Every byte value as a whole date: the first line shows it, or '?' for one a
// terminal acts on, and every other line is as for a plain date.
TEST(ActivityReport, EveryDateByteShowsAsOneCharacter) {
    const std::array<std::uint16_t, 8> counts{1, 2, 3, 4, 5, 6, 7, 8};
    const auto plain = qxtest::visibleLines(screenOf(recordOf({"01/02/96", counts})));
    ASSERT_EQ(plain.size(), 9u);
    for (unsigned value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        // 33 of the 256 values are expected as '?': 0x00 to 0x1F and 0x7F.
        const bool control = value < 0x20 || value == 0x7F;
        const std::string screen = screenOf(recordOf({std::string(8, byte), counts}));
        auto lines = qxtest::visibleLines(screen);
        ASSERT_EQ(lines.size(), 9u) << "byte " << value;
        EXPECT_EQ(lines[0], "           date : " + std::string(8, control ? '?' : byte))
            << "byte " << value;
        // With the date line already checked, putting the plain one in its place lets a single
        // comparison cover the other eight lines.
        lines[0] = plain[0];
        EXPECT_EQ(lines, plain) << "byte " << value;
    }
}

// The new screen is also kept whole in memory, for writing it over the old
// report; the widest one must fit.
TEST(ActivityReport, TheWidestScreenFitsTheReportsCopy) {
    // A full date and five digits in each count. Wider left counts take their room from the gap
    // behind them, so the right-hand counts and the date decide the length.
    const qxtest::Day widest{"88/88/88", {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535}};
    EXPECT_LE(screenOf(recordOf(widest)).size(), platform::kScreenCapacity);
}
