/*
 * Checks the two numbers that keep the report's right-hand column straight: the width of a printed
 * count and how far the label after it gives way. A table pins both around each change in digit
 * count, and a loop checks the width for all 16-bit values.
 */
#include "column_alignment.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The width is the digits plus two and the shift is the digits minus one, so 100 gives 5 and 2.
struct BoundaryCase {
    Count count;
    std::uint16_t width;
    std::uint16_t shift;
};

class WidthsAndShiftsAtEveryDigitBoundary : public ::testing::TestWithParam<BoundaryCase> {};

}  // namespace

TEST_P(WidthsAndShiftsAtEveryDigitBoundary, Case) {
    const BoundaryCase& c = GetParam();
    // Width minus shift is 3 in each row; a change to one function alone would move the labels.
    EXPECT_EQ(valueWidth(c.count), c.width);
    EXPECT_EQ(labelShift(c.count), c.shift);
}

INSTANTIATE_TEST_SUITE_P(ColumnAlignment, WidthsAndShiftsAtEveryDigitBoundary,
                         ::testing::Values(BoundaryCase{.count = 0, .width = 3, .shift = 0},
                                           BoundaryCase{.count = 9, .width = 3, .shift = 0},
                                           BoundaryCase{.count = 10, .width = 4, .shift = 1},
                                           BoundaryCase{.count = 99, .width = 4, .shift = 1},
                                           BoundaryCase{.count = 100, .width = 5, .shift = 2},
                                           BoundaryCase{.count = 999, .width = 5, .shift = 2},
                                           BoundaryCase{.count = 1000, .width = 6, .shift = 3},
                                           BoundaryCase{.count = 9999, .width = 6, .shift = 3},
                                           BoundaryCase{.count = 10000, .width = 7, .shift = 4},
                                           BoundaryCase{.count = 32767, .width = 7, .shift = 4},
                                           BoundaryCase{.count = 32768, .width = 7, .shift = 4},
                                           BoundaryCase{.count = 65535, .width = 7, .shift = 4}),
                         [](const ::testing::TestParamInfo<BoundaryCase>& info) {
                             return "Count" + std::to_string(info.param.count);
                         });

// Over the whole range the field is the digits plus two blanks. That the
// right-hand column then stays straight is checked on the screen itself
// (ActivityReport.RightColumnStaysStraightForAnyLeftCount).
TEST(ColumnAlignment, EveryCountsFieldIsItsDigitsPlusTwoBlanks) {
    // The counter is wider than Count: a 16-bit one would wrap from 65535 to 0 and the loop would
    // not end.
    for (unsigned value = 0; value <= 65535; ++value) {
        const auto count = static_cast<Count>(value);
        const auto digits = std::to_string(value).size();
        // ASSERT stops at the first wrong value instead of reporting up to 65536 of them.
        ASSERT_EQ(valueWidth(count), digits + 2) << value;
    }
}
