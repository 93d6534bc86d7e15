/*
 * Checks how a ReportStream lays text and counts into a fixed buffer of chars: right-aligned in
 * their field, never cut to it, and byte for byte. Two tables of cases each write one value to a
 * fresh Screen and compare all the text it then holds with what is expected. The plain tests at
 * the end follow one stream instead, where the size and the full blocks depend on everything
 * written before.
 */
#include "report_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "port.h"  // kScreenCapacity, the report file's buffer
#include "support.h"

namespace qxtest {

namespace {

// A screen's buffer, as the report file holds one.
struct Screen {
    // Members are initialised in the order they are declared, so the buffer has to stay above the
    // stream built on it.
    std::array<char, platform::kScreenCapacity> buffer{};
    ReportStream stream{buffer};
    std::string all() const { return {stream.text().begin(), stream.text().end()}; }
};

struct TextCase {
    const char* name;
    std::string text;
    // The least number of characters written, not a limit: "abc" gets one space in 4 and stays
    // whole in 2.
    std::uint16_t width;
    std::string expected;
};

class FieldsRightAlignAndNeverCut : public ::testing::TestWithParam<TextCase> {};

struct CountCase {
    const char* name;
    Count count;
    std::uint16_t width;
    std::string expected;
};

class CountsAreUnsignedDecimalInTheirField : public ::testing::TestWithParam<CountCase> {};

}  // namespace

TEST_P(FieldsRightAlignAndNeverCut, Case) {
    const TextCase& c = GetParam();
    Screen screen;
    screen.stream.write(c.text, c.width);
    EXPECT_EQ(screen.all(), c.expected);
}

// The padding is the width less the length: "date : " has 7 characters, so a width of 18 puts 11
// spaces before it.
INSTANTIATE_TEST_SUITE_P(
    ReportStream, FieldsRightAlignAndNeverCut,
    ::testing::Values(
        TextCase{
            .name = "a label", .text = "date : ", .width = 18, .expected = "           date : "},
        TextCase{.name = "one wider", .text = "abc", .width = 4, .expected = " abc"},
        TextCase{.name = "as wide", .text = "abc", .width = 3, .expected = "abc"},
        TextCase{.name = "one narrower", .text = "abc", .width = 2, .expected = "abc"},
        TextCase{.name = "no width", .text = "abc", .width = 0, .expected = "abc"},
        TextCase{.name = "nothing, padded", .text = "", .width = 2, .expected = "  "},
        TextCase{.name = "nothing at all", .text = "", .width = 0, .expected = ""}),
    CaseName());

TEST_P(CountsAreUnsignedDecimalInTheirField, Case) {
    const CountCase& c = GetParam();
    Screen screen;
    screen.stream.write(c.count, c.width);
    EXPECT_EQ(screen.all(), c.expected);
}

// 32768 and 65535 would come out as -32768 and -1 if the count passed through a signed 16-bit
// type.
INSTANTIATE_TEST_SUITE_P(
    ReportStream, CountsAreUnsignedDecimalInTheirField,
    ::testing::Values(
        CountCase{.name = "zero", .count = 0, .width = 3, .expected = "  0"},
        CountCase{.name = "one digit", .count = 7, .width = 3, .expected = "  7"},
        CountCase{.name = "four digits", .count = 1234, .width = 6, .expected = "  1234"},
        CountCase{.name = "the largest", .count = 65535, .width = 7, .expected = "  65535"},
        CountCase{.name = "above the signed range, no width",
                  .count = 32768,
                  .width = 0,
                  .expected = "32768"},
        CountCase{.name = "wider than its field", .count = 12345, .width = 3, .expected = "12345"}),
    CaseName());

TEST(ReportStream, WritesFullBlocksAndTheRestOnlyWhenFlushed) {
    Screen screen;
    ReportStream& stream = screen.stream;
    const std::string text(300, 'x');
    stream.write(text);
    EXPECT_EQ(stream.fullBlocks(), 256u);  // two blocks of 128
    // CR and LF bring the size from 300 to 302, short of the 384 that a third block needs.
    stream.endLine();
    EXPECT_EQ(stream.fullBlocks(), 256u);
    // The rest, the last block: what follows the full blocks.
    EXPECT_EQ(screen.all().substr(stream.fullBlocks()), std::string(44, 'x') + "\r\n");
    EXPECT_EQ(screen.all(), text + "\r\n");
    stream.write(std::string(82, 'y'));  // exactly three blocks: no last one
    EXPECT_EQ(stream.fullBlocks(), stream.size());
    EXPECT_EQ(stream.size(), 384u);
}

TEST(ReportStream, KeepsWhatFitsAndCountsTheRest) {
    std::array<char, 4> buffer{};
    ReportStream stream(buffer);
    // size() counts all 6 characters given, text() only the 4 that the buffer holds, so a size
    // above the capacity shows that something was dropped.
    stream.write("abcdef");
    EXPECT_EQ(stream.size(), 6u);
    EXPECT_EQ(std::string(stream.text().begin(), stream.text().end()), "abcd");
}

TEST(ReportStream, BytesPassUntranslated) {
    Screen screen;
    // The length is given because a string built from the literal alone would end at its zero
    // byte, after one character. The newline must come out without a CR, which only endLine()
    // adds.
    const std::string bytes("\x1b\x00\xff\x80\n", 5);
    screen.stream.write(bytes);
    EXPECT_EQ(screen.all(), bytes);
}

}  // namespace qxtest
