#include "report_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace

TEST(ReportStream, FieldsRightAlignAndNeverCut) {
    struct Case {
        std::string text;
        std::uint16_t width;
        std::string expected;
    };
    const Case cases[] = {
        {"date : ", 18, "           date : "},
        {"abc", 4, " abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "abc"},
        {"abc", 0, "abc"},
        {"", 2, "  "},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        MemorySink sink;
        ReportStream stream(sink);
        stream.write(c.text, c.width);
        stream.flush();
        EXPECT_EQ(sink.all(), c.expected) << '"' << c.text << "\" in " << c.width;
    }
}

TEST(ReportStream, CountsAreUnsignedDecimalInTheirField) {
    struct Case {
        Count count;
        std::uint16_t width;
        std::string expected;
    };
    const Case cases[] = {
        {0, 3, "  0"},         {7, 3, "  7"},       {1234, 6, "  1234"},
        {65535, 7, "  65535"}, {32768, 0, "32768"}, {12345, 3, "12345"},
    };
    for (const Case& c : cases) {
        MemorySink sink;
        ReportStream stream(sink);
        stream.write(c.count, c.width);
        stream.flush();
        EXPECT_EQ(sink.all(), c.expected) << c.count;
    }
}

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
