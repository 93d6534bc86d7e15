/*
 * Holds the reading of history records to bytes that encode() makes from Day values written out in
 * the tests. A Day is encoded to a string, bytesOf() copies it into a byte buffer, and the buffer
 * goes either to decodeRecord() as one record or to takeLastRecord() as a block that may end in
 * the middle of one. The second is checked on both its results: the record it keeps and the bytes
 * it leaves at the front of the buffer.
 */
#include "history_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support.h"

namespace qxtest {

namespace {

std::vector<std::byte> bytesOf(const std::string& text) {
    std::vector<std::byte> bytes(text.size());
    // An empty vector's data() may be null, and memcpy() must not be given a null pointer even for
    // no bytes; the case "nothing" comes through here.
    if (!text.empty()) {
        std::memcpy(bytes.data(), text.data(), text.size());
    }
    return bytes;
}

}  // namespace

TEST(HistoryRecord, DecodesEveryFieldLittleEndian) {
    // The values tell different mistakes apart: 0x0102 read high byte first would be 0x0201, 255
    // and 256 lie on either side of the byte border, and 0x8000 and up would turn negative as
    // signed 16-bit numbers.
    const Day day{"01/02/96", {1, 0x0102, 255, 256, 0x7FFF, 0x8000, 65534, 65535}};
    const auto bytes = bytesOf(encode(day));
    const HistoryRecord record =
        decodeRecord(std::span<const std::byte, kRecordSize>(bytes.data(), kRecordSize));
    EXPECT_EQ(record.dateLength, 8);
    EXPECT_EQ(dateText(record), "01/02/96");
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.newusers, 0x0102);
    EXPECT_EQ(record.posts, 255);
    EXPECT_EQ(record.email, 256);
    EXPECT_EQ(record.uploads, 0x7FFF);
    EXPECT_EQ(record.downloads, 0x8000);
    EXPECT_EQ(record.uploadKb, 65534);
    EXPECT_EQ(record.downloadKb, 65535);
}

namespace {

struct TakeLastCase {
    const char* name;
    std::string bytes;
    std::string lastDate;  // empty: `last` left as it was
    std::string rest;
};

class TakeLastRecordKeepsTheLastCompleteOneAndTheRest
    : public ::testing::TestWithParam<TakeLastCase> {};

const Day kFirst{"01/01/96", {1}};
const Day kSecond{"01/02/96", {2}};

}  // namespace

TEST_P(TakeLastRecordKeepsTheLastCompleteOneAndTheRest, Case) {
    const TakeLastCase& c = GetParam();
    auto bytes = bytesOf(c.bytes);
    // Starts out empty, so that a call which finds no complete record leaves a date that reads as
    // "".
    HistoryRecord last{};
    const std::size_t rest = takeLastRecord(bytes, last);
    EXPECT_EQ(dateText(last), c.lastDate);
    // Stops the test on a mismatch, because the next line reads that many bytes from the buffer.
    ASSERT_EQ(rest, c.rest.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), rest), c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    HistoryRecord, TakeLastRecordKeepsTheLastCompleteOneAndTheRest,
    ::testing::Values(TakeLastCase{.name = "nothing", .bytes = "", .lastDate = "", .rest = ""},
                      TakeLastCase{.name = "a partial record",
                                   .bytes = "0123456789",
                                   .lastDate = "",
                                   .rest = "0123456789"},
                      TakeLastCase{.name = "one record",
                                   .bytes = encode(kFirst),
                                   .lastDate = "01/01/96",
                                   .rest = ""},
                      TakeLastCase{.name = "two records",
                                   .bytes = encode({kFirst, kSecond}),
                                   .lastDate = "01/02/96",
                                   .rest = ""},
                      TakeLastCase{.name = "a record and a short rest",
                                   .bytes = encode(kFirst) + "abc",
                                   .lastDate = "01/01/96",
                                   .rest = "abc"},
                      TakeLastCase{.name = "two records and a rest one byte short",
                                   .bytes = encode({kFirst, kSecond}) + std::string(24, 'z'),
                                   .lastDate = "01/02/96",
                                   .rest = std::string(24, 'z')}),
    CaseName());

}  // namespace qxtest
