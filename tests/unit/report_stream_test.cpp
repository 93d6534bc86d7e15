#include "report_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

struct MemorySink final : ReportSink {
    std::vector<std::string> blocks;
    void writeBlock(std::span<const char> block) override {
        blocks.emplace_back(block.data(), block.size());
    }
    std::string all() const {
        std::string bytes;
        for (const auto& block : blocks) {
            bytes += block;
        }
        return bytes;
    }
};

struct TextCase {
    const char* name;
    std::string text;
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
    MemorySink sink;
    ReportStream stream(sink);
    stream.write(c.text, c.width);
    stream.flush();
    EXPECT_EQ(sink.all(), c.expected);
}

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
    qxtest::CaseName());

TEST_P(CountsAreUnsignedDecimalInTheirField, Case) {
    const CountCase& c = GetParam();
    MemorySink sink;
    ReportStream stream(sink);
    stream.write(c.count, c.width);
    stream.flush();
    EXPECT_EQ(sink.all(), c.expected);
}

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
    qxtest::CaseName());

TEST(ReportStream, WritesFullBlocksAndTheRestOnlyWhenFlushed) {
    MemorySink sink;
    ReportStream stream(sink);
    const std::string text(300, 'x');
    stream.write(text);
    stream.endLine();
    ASSERT_EQ(sink.blocks.size(), 2u);
    EXPECT_EQ(sink.blocks[0].size(), 128u);
    EXPECT_EQ(sink.blocks[1].size(), 128u);

    stream.flush();
    ASSERT_EQ(sink.blocks.size(), 3u);
    EXPECT_EQ(sink.blocks[2], std::string(44, 'x') + "\r\n");
    EXPECT_EQ(sink.all(), text + "\r\n");
    stream.flush();  // nothing left: no empty block
    EXPECT_EQ(sink.blocks.size(), 3u);
}

TEST(ReportStream, BytesPassUntranslated) {
    MemorySink sink;
    ReportStream stream(sink);
    const std::string bytes("\x1b\x00\xff\x80\n", 5);
    stream.write(bytes);
    stream.flush();
    EXPECT_EQ(sink.all(), bytes);
}
